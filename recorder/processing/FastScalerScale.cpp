#include "processing/FastScalerScale.h"

#include "platform/AlignedMemory.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VISTREL_HAVE_X86 1
#endif

namespace {

inline const uint8_t* Row(const uint8_t* data, int stride, unsigned int row) {
	return data + ptrdiff_t(stride) * ptrdiff_t(row);
}
inline uint8_t* Row(uint8_t* data, int stride, unsigned int row) {
	return data + ptrdiff_t(stride) * ptrdiff_t(row);
}

inline size_t AlignedRowSize(unsigned int width) {
	return (size_t(width) * 4 + 15) & ~size_t(15);
}

// One 16-byte aligned block, freed when the call ends.
class AlignedBlock {
private:
	void* m_data;
public:
	explicit AlignedBlock(size_t size) {
		m_data = Platform::AlignedAlloc(size, 16);
		if(m_data == nullptr)
			throw std::bad_alloc();
	}
	~AlignedBlock() { Platform::AlignedFree(m_data); }
	AlignedBlock(const AlignedBlock&) = delete;
	AlignedBlock& operator=(const AlignedBlock&) = delete;
	uint8_t* Get() const { return static_cast<uint8_t*>(m_data); }
};

// ---- Mipmap stage ----

// The rows of one block row, the missing ones replaced by the last input row.
inline void BlockRows(const uint8_t* in_data, int in_stride, unsigned int in_height, unsigned int first, unsigned int count, const uint8_t** rows) {
	for(unsigned int k = 0; k < count; ++k)
		rows[k] = Row(in_data, in_stride, std::min(first + k, in_height - 1));
}

// One output pixel whose block may reach past the right edge: missing columns repeat the last one.
inline void MipMapEdgePixel(const uint8_t* const* rows, unsigned int block_rows, unsigned int first_column, unsigned int block_columns, unsigned int in_width, uint32_t round, unsigned int shift, uint8_t* out) {
	uint32_t s0 = round, s1 = round, s2 = round, s3 = round;
	for(unsigned int k = 0; k < block_rows; ++k) {
		for(unsigned int l = 0; l < block_columns; ++l) {
			const uint8_t* p = rows[k] + 4 * size_t(std::min(first_column + l, in_width - 1));
			s0 += p[0];
			s1 += p[1];
			s2 += p[2];
			s3 += p[3];
		}
	}
	out[0] = uint8_t(s0 >> shift);
	out[1] = uint8_t(s1 >> shift);
	out[2] = uint8_t(s2 >> shift);
	out[3] = uint8_t(s3 >> shift);
}

// MX and MY are the factors of the unrolled cases; -1 takes the factor from the arguments.
template<int MX, int MY>
void MipMapPortable(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride, unsigned int mx_arg, unsigned int my_arg) {
	const unsigned int mx = (MX >= 0)? unsigned(MX) : mx_arg, my = (MY >= 0)? unsigned(MY) : my_arg;
	const unsigned int block_columns = 1u << mx, block_rows = 1u << my, shift = mx + my;
	const uint32_t round = (shift == 0)? 0 : 1u << (shift - 1);
	const unsigned int out_width = ((in_width - 1) >> mx) + 1, out_height = ((in_height - 1) >> my) + 1;
	const unsigned int full_width = in_width >> mx;
	const uint8_t* rows[(MY >= 0)? (1 << MY) : 256];
	for(unsigned int y = 0; y < out_height; ++y) {
		BlockRows(in_data, in_stride, in_height, y << my, block_rows, rows);
		uint8_t* out = Row(out_data, out_stride, y);
		for(unsigned int x = 0; x < full_width; ++x) {
			uint32_t s0 = round, s1 = round, s2 = round, s3 = round;
			for(unsigned int k = 0; k < block_rows; ++k) {
				const uint8_t* p = rows[k] + (size_t(x) << (mx + 2));
				for(unsigned int l = 0; l < block_columns; ++l) {
					s0 += p[4 * l];
					s1 += p[4 * l + 1];
					s2 += p[4 * l + 2];
					s3 += p[4 * l + 3];
				}
			}
			out[4 * x] = uint8_t(s0 >> shift);
			out[4 * x + 1] = uint8_t(s1 >> shift);
			out[4 * x + 2] = uint8_t(s2 >> shift);
			out[4 * x + 3] = uint8_t(s3 >> shift);
		}
		for(unsigned int x = full_width; x < out_width; ++x)
			MipMapEdgePixel(rows, block_rows, x << mx, block_columns, in_width, round, shift, out + 4 * x);
	}
}

typedef void (*MipMapKernel)(unsigned int, unsigned int, const uint8_t*, int, uint8_t*, int, unsigned int, unsigned int);

// The unrolled kernel for factors up to 3 each, else the general one.
template<template<int, int> class Kernels>
MipMapKernel PickMipMapKernel(unsigned int mx, unsigned int my) {
	static const MipMapKernel TABLE[4][4] = {
		{Kernels<0, 0>::Run, Kernels<0, 1>::Run, Kernels<0, 2>::Run, Kernels<0, 3>::Run},
		{Kernels<1, 0>::Run, Kernels<1, 1>::Run, Kernels<1, 2>::Run, Kernels<1, 3>::Run},
		{Kernels<2, 0>::Run, Kernels<2, 1>::Run, Kernels<2, 2>::Run, Kernels<2, 3>::Run},
		{Kernels<3, 0>::Run, Kernels<3, 1>::Run, Kernels<3, 2>::Run, Kernels<3, 3>::Run},
	};
	if(mx <= 3 && my <= 3)
		return TABLE[mx][my];
	return Kernels<-1, -1>::Run;
}

template<int MX, int MY>
struct MipMapPortableKernel {
	static void Run(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my) {
		MipMapPortable<MX, MY>(in_width, in_height, in_data, in_stride, out_data, out_stride, mx, my);
	}
};

// ---- Bilinear stage ----

// Source position of output sample j in 1/256 of a pixel of the reduced image.
inline int64_t SourcePosition(unsigned int in_size, unsigned int out_size, unsigned int m, unsigned int j) {
	uint64_t d = uint64_t(out_size) << m;
	return int64_t((uint64_t(in_size) * (256 * uint64_t(j) + 128) + d / 2) / d) - 128;
}

// Per output column: byte offset of the left source pixel and the right weight (repeated for the
// four channels). With a reduced width of 1 the horizontal pass does not use the table.
struct ColumnTable {
	int32_t* offset;
	uint16_t* weight;
};

// `weight_form` turns the weight 0..256 into the form the horizontal kernel multiplies with.
void MakeColumnTable(unsigned int in_width, unsigned int out_width, unsigned int mx, unsigned int reduced_width, uint16_t (*weight_form)(unsigned int), ColumnTable table) {
	for(unsigned int j = 0; j < out_width; ++j) {
		int64_t p = SourcePosition(in_width, out_width, mx, j);
		int64_t index = p >> 8;
		uint16_t t;
		if(index < 0) {
			index = 0;
			t = 0;
		} else if(index > int64_t(reduced_width) - 2) {
			index = std::max<int64_t>(int64_t(reduced_width) - 2, 0);
			t = (reduced_width >= 2)? 256 : 0;
		} else {
			t = uint16_t(p & 255);
		}
		table.offset[j] = int32_t(index * 4);
		for(unsigned int c = 0; c < 4; ++c)
			table.weight[4 * j + c] = weight_form(t);
	}
}

// The source rows of one output row; `lower` equals `upper` when one row alone gives the result.
struct RowChoice {
	unsigned int upper, lower, weight;
};

inline RowChoice ChooseRows(unsigned int in_height, unsigned int out_height, unsigned int my, unsigned int reduced_height, unsigned int i) {
	int64_t p = SourcePosition(in_height, out_height, my, i);
	int64_t index = p >> 8;
	if(index < 0)
		return {0, 0, 0};
	if(index > int64_t(reduced_height) - 2)
		return {reduced_height - 1, reduced_height - 1, 0};
	unsigned int weight = unsigned(p & 255);
	if(weight == 0)
		return {unsigned(index), unsigned(index), 0};
	return {unsigned(index), unsigned(index) + 1, weight};
}

// A reduced width of 1: every output column is source pixel 0.
void HorizontalSinglePixel(const uint8_t* in, unsigned int out_width, uint16_t* out) {
	for(unsigned int j = 0; j < out_width; ++j) {
		for(unsigned int c = 0; c < 4; ++c)
			out[4 * j + c] = in[c];
	}
}

void HorizontalPortable(const uint8_t* in, const ColumnTable& table, unsigned int begin, unsigned int end, uint16_t* out) {
	for(unsigned int j = begin; j < end; ++j) {
		const uint8_t* p = in + table.offset[j];
		unsigned int t = table.weight[4 * j];
		for(unsigned int c = 0; c < 4; ++c)
			out[4 * j + c] = uint16_t(((256 - t) * p[c] + t * p[4 + c] + 128) >> 8);
	}
}

void VerticalPortable(const uint16_t* upper, const uint16_t* lower, unsigned int v, unsigned int begin, unsigned int end, uint8_t* out) {
	for(unsigned int n = begin; n < end; ++n)
		out[n] = uint8_t(((256 - v) * upper[n] + v * lower[n] + 128) >> 8);
}

void PackPortable(const uint16_t* row, unsigned int begin, unsigned int end, uint8_t* out) {
	for(unsigned int n = begin; n < end; ++n)
		out[n] = uint8_t(row[n]);
}

struct BilinearPortableKernels {
	static uint16_t Weight(unsigned int t) { return uint16_t(t); }
	static void Horizontal(const uint8_t* in, const ColumnTable& table, unsigned int out_width, uint16_t* out) {
		HorizontalPortable(in, table, 0, out_width, out);
	}
	static void Vertical(const uint16_t* upper, const uint16_t* lower, unsigned int v, unsigned int out_width, uint8_t* out) {
		VerticalPortable(upper, lower, v, 0, out_width * 4, out);
	}
	static void Pack(const uint16_t* row, unsigned int out_width, uint8_t* out) {
		PackPortable(row, 0, out_width * 4, out);
	}
};

// Rows of a reduced image that is in memory.
struct ImageRows {
	const uint8_t* data;
	int stride;
	const uint8_t* operator()(unsigned int row) const { return Row(data, stride, row); }
};

// Rows of a reduced image that is made on demand, one row at a time, by the mipmap stage: the row goes
// straight from the box filter to the horizontal pass while it is in the cache, and no reduced image
// is written to memory and read back. Each row is a complete mipmap of its own block row (only the
// last one can be partial), so the result equals the mipmap of the whole image.
class MipMappedRows {
private:
	MipMapFunction m_mipmap;
	unsigned int m_in_width, m_in_height;
	const uint8_t* m_in_data;
	int m_in_stride;
	unsigned int m_mx, m_my;
	AlignedBlock m_row;
public:
	MipMappedRows(MipMapFunction mipmap, unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int mx, unsigned int my)
		: m_mipmap(mipmap), m_in_width(in_width), m_in_height(in_height), m_in_data(in_data), m_in_stride(in_stride), m_mx(mx), m_my(my),
		  m_row(AlignedRowSize(((in_width - 1) >> mx) + 1)) {}
	// Valid until the next call.
	const uint8_t* operator()(unsigned int row) const {
		unsigned int first = row << m_my;
		unsigned int height = std::min(1u << m_my, m_in_height - first);
		m_mipmap(m_in_width, height, Row(m_in_data, m_in_stride, first), m_in_stride, m_row.Get(), int(AlignedRowSize(((m_in_width - 1) >> m_mx) + 1)), m_mx, m_my);
		return m_row.Get();
	}
};

// Horizontal pass once per source row (kept in two cached 16-bit rows, since neighbouring output
// rows share source rows), then the vertical blend per output row. The arithmetic is the per-pixel
// formula: horizontal rounding first, then vertical. `rows(r)` gives row r of the reduced image; rows
// are asked for in increasing order, each at most once, and each is used before the next is asked.
template<class Kernels, class RowSource>
void BilinearGeneric(unsigned int in_width, unsigned int in_height, const RowSource& rows_of, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my) {
	if(in_width == 0 || in_height == 0 || out_width == 0 || out_height == 0)
		return;
	const unsigned int reduced_width = ((in_width - 1) >> mx) + 1, reduced_height = ((in_height - 1) >> my) + 1;

	// Tables and row cache in one block; rows are padded to an even pixel count for the SIMD pass.
	const size_t offset_bytes = (size_t(out_width) * 4 + 15) & ~size_t(15);
	const size_t weight_bytes = (size_t(out_width) * 8 + 31) & ~size_t(15);
	const size_t row_bytes = weight_bytes;
	AlignedBlock block(offset_bytes + weight_bytes + 2 * row_bytes);
	ColumnTable table;
	table.offset = reinterpret_cast<int32_t*>(block.Get());
	table.weight = reinterpret_cast<uint16_t*>(block.Get() + offset_bytes);
	uint16_t* cache[2] = {
		reinterpret_cast<uint16_t*>(block.Get() + offset_bytes + weight_bytes),
		reinterpret_cast<uint16_t*>(block.Get() + offset_bytes + weight_bytes + row_bytes),
	};
	MakeColumnTable(in_width, out_width, mx, reduced_width, Kernels::Weight, table);

	int64_t cached_row[2] = {-1, -1};
	auto fill = [&](unsigned int slot, unsigned int row) {
		const uint8_t* in = rows_of(row);
		if(reduced_width == 1)
			HorizontalSinglePixel(in, out_width, cache[slot]);
		else
			Kernels::Horizontal(in, table, out_width, cache[slot]);
		cached_row[slot] = row;
	};
	auto find = [&](unsigned int row) -> int {
		return (cached_row[0] == int64_t(row))? 0 : (cached_row[1] == int64_t(row))? 1 : -1;
	};

	for(unsigned int i = 0; i < out_height; ++i) {
		RowChoice rows = ChooseRows(in_height, out_height, my, reduced_height, i);
		uint8_t* out = Row(out_data, out_stride, i);
		int upper = find(rows.upper);
		int lower = (rows.weight != 0)? find(rows.lower) : -1;
		if(upper < 0) {
			// Rows come in increasing order: replace the older row unless the other one is needed.
			upper = (lower >= 0)? 1 - lower : (cached_row[0] <= cached_row[1])? 0 : 1;
			fill(unsigned(upper), rows.upper);
		}
		if(rows.weight == 0) {
			Kernels::Pack(cache[upper], out_width, out);
			continue;
		}
		if(lower < 0) {
			lower = 1 - upper;
			fill(unsigned(lower), rows.lower);
		}
		Kernels::Vertical(cache[upper], cache[lower], rows.weight, out_width, out);
	}
}

#ifdef VISTREL_HAVE_X86

// ---- SSSE3 kernels ----

__attribute__((target("ssse3")))
inline __m128i Load(const uint8_t* p) {
	return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("ssse3")))
inline void Store(uint8_t* p, __m128i v) {
	_mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Large sources are not in the caches; fetching ahead keeps the loads from stalling the arithmetic.
// Reaching past the end of a row or image is harmless for a prefetch.
constexpr size_t PREFETCH_DISTANCE = 1024;

__attribute__((target("sse2")))
inline void Prefetch(const uint8_t* p) {
	_mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + PREFETCH_DISTANCE), _MM_HINT_T0);
}

// Channel sums of horizontal pixel pairs: 4 pixels in, 2 × (B, G, R, A) as 16-bit values out.
__attribute__((target("ssse3")))
inline __m128i PairSums(__m128i p, __m128i shuffle_pairs, __m128i ones) {
	return _mm_maddubs_epi16(_mm_shuffle_epi8(p, shuffle_pairs), ones);
}

// Sums of 2^mx pixels of one row for 4 output pixels starting at `p`: pixels 0, 1 in `a`, 2, 3 in `b`
// (each 4 × 16-bit).
__attribute__((target("ssse3")))
inline void RowSums(const uint8_t* p, unsigned int mx, __m128i shuffle_pairs, __m128i ones, __m128i& a, __m128i& b) {
	if(mx == 0) {
		__m128i q = Load(p);
		a = _mm_unpacklo_epi8(q, _mm_setzero_si128());
		b = _mm_unpackhi_epi8(q, _mm_setzero_si128());
	} else if(mx == 1) {
		a = PairSums(Load(p), shuffle_pairs, ones);
		b = PairSums(Load(p + 16), shuffle_pairs, ones);
	} else {
		// Each output pixel covers 2^mx / 4 loads of 4 pixels; sum them, then fold the two halves.
		const unsigned int loads = 1u << (mx - 2);
		const size_t block_bytes = size_t(4) << mx;
		__m128i acc[4];
		for(unsigned int o = 0; o < 4; ++o) {
			const uint8_t* q = p + o * block_bytes;
			__m128i s = PairSums(Load(q), shuffle_pairs, ones);
			for(unsigned int t = 1; t < loads; ++t)
				s = _mm_add_epi16(s, PairSums(Load(q + 16 * t), shuffle_pairs, ones));
			acc[o] = s;
		}
		a = _mm_add_epi16(_mm_unpacklo_epi64(acc[0], acc[1]), _mm_unpackhi_epi64(acc[0], acc[1]));
		b = _mm_add_epi16(_mm_unpacklo_epi64(acc[2], acc[3]), _mm_unpackhi_epi64(acc[2], acc[3]));
	}
}

template<int MX, int MY>
__attribute__((target("ssse3")))
void MipMapSSSE3(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride, unsigned int mx_arg, unsigned int my_arg) {
	const unsigned int mx = (MX >= 0)? unsigned(MX) : mx_arg, my = (MY >= 0)? unsigned(MY) : my_arg;
	const unsigned int block_columns = 1u << mx, block_rows = 1u << my, shift = mx + my;
	const uint32_t round = (shift == 0)? 0 : 1u << (shift - 1);
	const unsigned int out_width = ((in_width - 1) >> mx) + 1, out_height = ((in_height - 1) >> my) + 1;
	const unsigned int groups = (in_width >> mx) / 4;
	const __m128i shuffle_pairs = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
	const __m128i ones = _mm_set1_epi8(1);
	const __m128i v_round = _mm_set1_epi16(int16_t(round));
	const __m128i v_shift = _mm_cvtsi32_si128(int(shift));
	const __m128i v_scale = _mm_set1_epi16(int16_t((shift >= 1 && shift <= 7)? 1 << (15 - shift) : 0));
	const uint8_t* rows[(MY >= 0)? (1 << MY) : 256];
	for(unsigned int y = 0; y < out_height; ++y) {
		BlockRows(in_data, in_stride, in_height, y << my, block_rows, rows);
		uint8_t* out = Row(out_data, out_stride, y);
		for(unsigned int g = 0; g < groups; ++g) {
			const size_t in_offset = size_t(16) * g << mx;
			__m128i a, b;
			Prefetch(rows[0] + in_offset);
			RowSums(rows[0] + in_offset, mx, shuffle_pairs, ones, a, b);
			for(unsigned int k = 1; k < block_rows; ++k) {
				__m128i a2, b2;
				Prefetch(rows[k] + in_offset);
				RowSums(rows[k] + in_offset, mx, shuffle_pairs, ones, a2, b2);
				a = _mm_add_epi16(a, a2);
				b = _mm_add_epi16(b, b2);
			}
			if(shift >= 1 && shift <= 7) {
				// (sum + 2^(shift-1)) >> shift in one instruction; the sums stay below 32768 here.
				a = _mm_mulhrs_epi16(a, v_scale);
				b = _mm_mulhrs_epi16(b, v_scale);
			} else {
				a = _mm_srl_epi16(_mm_add_epi16(a, v_round), v_shift);
				b = _mm_srl_epi16(_mm_add_epi16(b, v_round), v_shift);
			}
			Store(out + 16 * g, _mm_packus_epi16(a, b));
		}
		for(unsigned int x = groups * 4; x < out_width; ++x)
			MipMapEdgePixel(rows, block_rows, x << mx, block_columns, in_width, round, shift, out + 4 * x);
	}
}

template<int MX, int MY>
struct MipMapSSSE3Kernel {
	static void Run(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my) {
		MipMapSSSE3<MX, MY>(in_width, in_height, in_data, in_stride, out_data, out_stride, mx, my);
	}
};

// The SSSE3 passes blend with pmulhrsw: for |d| <= 255 and 0 <= t <= 255, pmulhrsw(d, t·128) is exactly
// (t·d + 128) >> 8 (floor), and (256 − t)·A + t·B + 128 >> 8 = A + ((t·(B − A) + 128) >> 8). So one
// multiply and two adds give the rounded blend in 16-bit lanes. The weight 256 (the last column alone)
// becomes 32767, for which pmulhrsw returns d itself.
inline uint16_t BlendWeightSSSE3(unsigned int t) {
	return uint16_t(std::min(t * 128, 32767u));
}

// Horizontal pass, two output pixels per step; the weights in `table` are in the form above.
__attribute__((target("ssse3")))
void HorizontalSSSE3(const uint8_t* in, const ColumnTable& table, unsigned int out_width, uint16_t* out) {
	const __m128i zero = _mm_setzero_si128();
	// Local copies: the stores below could alias the table for all the compiler knows.
	const int32_t* offset = table.offset;
	const uint16_t* weight = table.weight;
	unsigned int pairs = out_width / 2;
	for(unsigned int s = 0; s < pairs; ++s) {
		__m128i la = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + offset[2 * s]));
		__m128i lb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + offset[2 * s + 1]));
		__m128i c = _mm_unpacklo_epi32(la, lb); // P0a P0b P1a P1b
		__m128i p0 = _mm_unpacklo_epi8(c, zero);
		__m128i p1 = _mm_unpackhi_epi8(c, zero);
		__m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(weight + 8 * s));
		_mm_store_si128(reinterpret_cast<__m128i*>(out + 8 * s), _mm_add_epi16(p0, _mm_mulhrs_epi16(_mm_sub_epi16(p1, p0), t)));
	}
	if(out_width % 2 != 0) {
		unsigned int j = out_width - 1;
		__m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + table.offset[j])); // P0 P1
		__m128i p0 = _mm_unpacklo_epi8(c, zero);
		__m128i p1 = _mm_unpackhi_epi64(p0, p0);
		__m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table.weight + 4 * j));
		_mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * j), _mm_add_epi16(p0, _mm_mulhrs_epi16(_mm_sub_epi16(p1, p0), t)));
	}
}

// Vertical blend, four output pixels per step, with the same identity as above.
__attribute__((target("ssse3")))
void VerticalSSSE3(const uint16_t* upper, const uint16_t* lower, unsigned int v, unsigned int out_width, uint8_t* out) {
	const __m128i weight = _mm_set1_epi16(int16_t(BlendWeightSSSE3(v)));
	unsigned int steps = out_width / 4;
	for(unsigned int s = 0; s < steps; ++s) {
		const __m128i* u = reinterpret_cast<const __m128i*>(upper + 16 * s);
		const __m128i* l = reinterpret_cast<const __m128i*>(lower + 16 * s);
		__m128i u0 = _mm_load_si128(u), u1 = _mm_load_si128(u + 1);
		__m128i l0 = _mm_load_si128(l), l1 = _mm_load_si128(l + 1);
		__m128i r0 = _mm_add_epi16(u0, _mm_mulhrs_epi16(_mm_sub_epi16(l0, u0), weight));
		__m128i r1 = _mm_add_epi16(u1, _mm_mulhrs_epi16(_mm_sub_epi16(l1, u1), weight));
		Store(out + 16 * s, _mm_packus_epi16(r0, r1));
	}
	VerticalPortable(upper, lower, v, steps * 16, out_width * 4, out);
}

__attribute__((target("ssse3")))
void PackSSSE3(const uint16_t* row, unsigned int out_width, uint8_t* out) {
	unsigned int steps = out_width / 4;
	for(unsigned int s = 0; s < steps; ++s) {
		const __m128i* r = reinterpret_cast<const __m128i*>(row + 16 * s);
		Store(out + 16 * s, _mm_packus_epi16(_mm_load_si128(r), _mm_load_si128(r + 1)));
	}
	PackPortable(row, steps * 16, out_width * 4, out);
}

struct BilinearSSSE3Kernels {
	static uint16_t Weight(unsigned int t) { return BlendWeightSSSE3(t); }
	static void Horizontal(const uint8_t* in, const ColumnTable& table, unsigned int out_width, uint16_t* out) {
		HorizontalSSSE3(in, table, out_width, out);
	}
	static void Vertical(const uint16_t* upper, const uint16_t* lower, unsigned int v, unsigned int out_width, uint8_t* out) {
		VerticalSSSE3(upper, lower, v, out_width, out);
	}
	static void Pack(const uint16_t* row, unsigned int out_width, uint8_t* out) {
		PackSSSE3(row, out_width, out);
	}
};

#endif

}

void MipMap_BGRA_Fallback(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my) {
	if(in_width == 0 || in_height == 0)
		return;
	PickMipMapKernel<MipMapPortableKernel>(mx, my)(in_width, in_height, in_data, in_stride, out_data, out_stride, mx, my);
}

void Bilinear_BGRA_Fallback(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my) {
	BilinearGeneric<BilinearPortableKernels>(in_width, in_height, ImageRows{in_data, in_stride}, out_width, out_height, out_data, out_stride, mx, my);
}

#ifdef VISTREL_HAVE_X86

void MipMap_BGRA_SSSE3(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my) {
	if(in_width == 0 || in_height == 0)
		return;
	PickMipMapKernel<MipMapSSSE3Kernel>(mx, my)(in_width, in_height, in_data, in_stride, out_data, out_stride, mx, my);
}

void Bilinear_BGRA_SSSE3(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my) {
	BilinearGeneric<BilinearSSSE3Kernels>(in_width, in_height, ImageRows{in_data, in_stride}, out_width, out_height, out_data, out_stride, mx, my);
}

#else

// Without x86 vector instructions the SSSE3 names still exist (the dispatcher never picks them).
void MipMap_BGRA_SSSE3(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my) {
	MipMap_BGRA_Fallback(in_width, in_height, in_data, in_stride, out_data, out_stride, mx, my);
}

void Bilinear_BGRA_SSSE3(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my) {
	Bilinear_BGRA_Fallback(in_width, in_height, in_data, in_stride, out_width, out_height, out_data, out_stride, mx, my);
}

#endif

namespace {

// Everything but the two-stage case: the copy at equal sizes, the choice of factors, an exact mipmap
// and bilinear alone. Returns false, with the factors set, when both stages are needed.
bool ScaleOneStage(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride, MipMapFunction mipmap_function, BilinearFunction bilinear_function, unsigned int& mx, unsigned int& my) {
	if(in_width == 0 || in_height == 0 || out_width == 0 || out_height == 0)
		return true;

	if(in_width == out_width && in_height == out_height) {
		size_t row_size = size_t(in_width) * 4;
		if(in_stride == out_stride && in_stride > 0 && size_t(in_stride) >= row_size) {
			// One block, ending at the last pixel: the buffers need not hold the last row's padding.
			memcpy(out_data, in_data, size_t(in_stride) * (in_height - 1) + row_size);
		} else {
			for(unsigned int j = 0; j < in_height; ++j)
				memcpy(Row(out_data, out_stride, j), Row(in_data, in_stride, j), row_size);
		}
		return true;
	}

	mx = 0;
	my = 0;
	while((uint64_t(out_width) << (mx + 1)) <= in_width)
		++mx;
	while((uint64_t(out_height) << (my + 1)) <= in_height)
		++my;
	// A block of at most 256 pixels keeps the sum of one channel within 16 bits.
	if(mx + my > 8) {
		if(mx <= 4)
			my = 8 - mx;
		else if(my > 4)
			mx = my = 4;
		else
			mx = 8 - my;
	}

	if((uint64_t(out_width) << mx) == in_width && (uint64_t(out_height) << my) == in_height) {
		mipmap_function(in_width, in_height, in_data, in_stride, out_data, out_stride, mx, my);
		return true;
	}
	if(mx == 0 && my == 0) {
		bilinear_function(in_width, in_height, in_data, in_stride, out_width, out_height, out_data, out_stride, 0, 0);
		return true;
	}
	return false;
}

// Our own stage pairs: the mipmap stage feeds the bilinear stage row by row (see MipMappedRows).
template<class Kernels>
void ScaleStreamed(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride, MipMapFunction mipmap_function, BilinearFunction bilinear_function) {
	unsigned int mx, my;
	if(ScaleOneStage(in_width, in_height, in_data, in_stride, out_width, out_height, out_data, out_stride, mipmap_function, bilinear_function, mx, my))
		return;
	MipMappedRows rows(mipmap_function, in_width, in_height, in_data, in_stride, mx, my);
	BilinearGeneric<Kernels>(in_width, in_height, rows, out_width, out_height, out_data, out_stride, mx, my);
}

}

void Scale_BGRA_Generic(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride, MipMapFunction mipmap_function, BilinearFunction bilinear_function) {
	unsigned int mx, my;
	if(ScaleOneStage(in_width, in_height, in_data, in_stride, out_width, out_height, out_data, out_stride, mipmap_function, bilinear_function, mx, my))
		return;
	unsigned int reduced_width = ((in_width - 1) >> mx) + 1, reduced_height = ((in_height - 1) >> my) + 1;
	size_t reduced_stride = AlignedRowSize(reduced_width);
	AlignedBlock reduced(reduced_stride * reduced_height);
	mipmap_function(in_width, in_height, in_data, in_stride, reduced.Get(), int(reduced_stride), mx, my);
	bilinear_function(in_width, in_height, reduced.Get(), int(reduced_stride), out_width, out_height, out_data, out_stride, mx, my);
}

void Scale_BGRA_Fallback(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride) {
	ScaleStreamed<BilinearPortableKernels>(in_width, in_height, in_data, in_stride, out_width, out_height, out_data, out_stride, MipMap_BGRA_Fallback, Bilinear_BGRA_Fallback);
}

void Scale_BGRA_SSSE3(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride) {
#ifdef VISTREL_HAVE_X86
	ScaleStreamed<BilinearSSSE3Kernels>(in_width, in_height, in_data, in_stride, out_width, out_height, out_data, out_stride, MipMap_BGRA_SSSE3, Bilinear_BGRA_SSSE3);
#else
	Scale_BGRA_Fallback(in_width, in_height, in_data, in_stride, out_width, out_height, out_data, out_stride);
#endif
}
