#include "processing/FastScalerConvert.h"

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VISTREL_HAVE_X86 1
#endif

namespace {

// ---- Portable formulas (also used for the tails of the SSSE3 rows) ----

inline uint8_t PixelY(const uint8_t* p) {
	return uint8_t((16 * p[0] + 157 * p[1] + 47 * p[2] + 4224) >> 8);
}

// Chroma of one pixel, or of an average that has already been rounded to a byte.
inline uint8_t ValueU(int b, int g, int r) {
	return uint8_t((112 * b - 86 * g - 26 * r + 32896) >> 8);
}
inline uint8_t ValueV(int b, int g, int r) {
	return uint8_t((112 * r - 102 * g - 10 * b + 32896) >> 8);
}

// Chroma of a horizontal pair from the sums of its two pixels, rounded once.
inline uint8_t PairU(int sb, int sg, int sr) {
	return uint8_t((112 * sb - 86 * sg - 26 * sr + 65792) >> 9);
}
inline uint8_t PairV(int sb, int sg, int sr) {
	return uint8_t((112 * sr - 102 * sg - 10 * sb + 65792) >> 9);
}

// Chroma of a 2 × 2 block from the sums of its four pixels, rounded once.
inline uint8_t BlockU(int sb, int sg, int sr) {
	return uint8_t((112 * sb - 86 * sg - 26 * sr + 131584) >> 10);
}
inline uint8_t BlockV(int sb, int sg, int sr) {
	return uint8_t((112 * sr - 102 * sg - 10 * sb + 131584) >> 10);
}

inline const uint8_t* Row(const uint8_t* data, int stride, unsigned int row) {
	return data + ptrdiff_t(stride) * ptrdiff_t(row);
}
inline uint8_t* Row(uint8_t* data, int stride, unsigned int row) {
	return data + ptrdiff_t(stride) * ptrdiff_t(row);
}

void RowYUV444(unsigned int begin, unsigned int end, const uint8_t* in, uint8_t* y, uint8_t* u, uint8_t* v) {
	for(unsigned int i = begin; i < end; ++i) {
		const uint8_t* p = in + 4 * i;
		y[i] = PixelY(p);
		u[i] = ValueU(p[0], p[1], p[2]);
		v[i] = ValueV(p[0], p[1], p[2]);
	}
}

// Pairs [begin, end) of one row.
void RowYUV422(unsigned int begin, unsigned int end, const uint8_t* in, uint8_t* y, uint8_t* u, uint8_t* v) {
	for(unsigned int i = begin; i < end; ++i) {
		const uint8_t* p = in + 8 * i;
		y[2 * i] = PixelY(p);
		y[2 * i + 1] = PixelY(p + 4);
		int sb = p[0] + p[4], sg = p[1] + p[5], sr = p[2] + p[6];
		u[i] = PairU(sb, sg, sr);
		v[i] = PairV(sb, sg, sr);
	}
}

// Blocks [begin, end) of one row pair. U sample i goes to u[i * uv_step], V to v[i * uv_step], so the
// same code serves planar (step 1) and interleaved (step 2) chroma.
void RowPair420(unsigned int begin, unsigned int end, const uint8_t* in1, const uint8_t* in2, uint8_t* y1, uint8_t* y2, uint8_t* u, uint8_t* v, unsigned int uv_step) {
	for(unsigned int i = begin; i < end; ++i) {
		const uint8_t* p1 = in1 + 8 * i;
		const uint8_t* p2 = in2 + 8 * i;
		y1[2 * i] = PixelY(p1);
		y1[2 * i + 1] = PixelY(p1 + 4);
		y2[2 * i] = PixelY(p2);
		y2[2 * i + 1] = PixelY(p2 + 4);
		int sb = p1[0] + p1[4] + p2[0] + p2[4];
		int sg = p1[1] + p1[5] + p2[1] + p2[5];
		int sr = p1[2] + p1[6] + p2[2] + p2[6];
		u[i * uv_step] = BlockU(sb, sg, sr);
		v[i * uv_step] = BlockV(sb, sg, sr);
	}
}

void RowBGR(unsigned int begin, unsigned int end, const uint8_t* in, uint8_t* out) {
	for(unsigned int i = begin; i < end; ++i) {
		out[3 * i] = in[4 * i];
		out[3 * i + 1] = in[4 * i + 1];
		out[3 * i + 2] = in[4 * i + 2];
	}
}

// NV12 passes the interleaved plane as U and (one byte further) as V, with step 2.
void Convert420Fallback(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* y_plane, int y_stride, uint8_t* u_plane, int u_stride, uint8_t* v_plane, int v_stride, unsigned int uv_step) {
	for(unsigned int j = 0; j < height / 2; ++j) {
		RowPair420(0, width / 2, Row(in_data, in_stride, 2 * j), Row(in_data, in_stride, 2 * j + 1),
				   Row(y_plane, y_stride, 2 * j), Row(y_plane, y_stride, 2 * j + 1),
				   Row(u_plane, u_stride, j), Row(v_plane, v_stride, j), uv_step);
	}
}

#ifdef VISTREL_HAVE_X86

// ---- SSSE3 building blocks ----
// Bytes are multiplied with pmaddubsw (unsigned pixel × signed coefficient). 157 does not fit in a
// signed byte, so the green weight is split into −99 (in the multiply) + 256: masking the B, G word
// B + 256·G leaves 256·G. Intermediate sums that exceed 32767 are still exact as unsigned 16-bit
// values (they stay below 65536 and only wrapping adds follow), so a logical shift gives the result.

struct SSSE3Constants {
	__m128i coef_y, mask_g, offset_y, coef_u, coef_v, offset_uv, shuffle_pairs, ones, quarter;
};

__attribute__((target("ssse3")))
inline SSSE3Constants MakeConstants() {
	SSSE3Constants c;
	c.coef_y = _mm_setr_epi8(16, -99, 47, 0, 16, -99, 47, 0, 16, -99, 47, 0, 16, -99, 47, 0);
	c.mask_g = _mm_set1_epi32(0x0000ff00);
	c.offset_y = _mm_set1_epi16(4224);
	c.coef_u = _mm_setr_epi8(112, -86, -26, 0, 112, -86, -26, 0, 112, -86, -26, 0, 112, -86, -26, 0);
	c.coef_v = _mm_setr_epi8(-10, -102, 112, 0, -10, -102, 112, 0, -10, -102, 112, 0, -10, -102, 112, 0);
	c.offset_uv = _mm_set1_epi16(int16_t(32896));
	// Puts the same channel of two neighbouring pixels side by side: B0 B1 G0 G1 R0 R1 A0 A1 B2 B3 ...
	c.shuffle_pairs = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
	c.ones = _mm_set1_epi8(1);
	c.quarter = _mm_set1_epi16(1 << 13);
	return c;
}

// Luma of 8 pixels (two registers of 4) as 16-bit values.
__attribute__((target("ssse3")))
inline __m128i LumaWords(const SSSE3Constants& c, __m128i p0, __m128i p1) {
	__m128i t0 = _mm_add_epi16(_mm_maddubs_epi16(p0, c.coef_y), _mm_and_si128(p0, c.mask_g));
	__m128i t1 = _mm_add_epi16(_mm_maddubs_epi16(p1, c.coef_y), _mm_and_si128(p1, c.mask_g));
	return _mm_srli_epi16(_mm_add_epi16(_mm_hadd_epi16(t0, t1), c.offset_y), 8);
}

// Luma of 16 pixels as bytes.
__attribute__((target("ssse3")))
inline __m128i Luma16(const SSSE3Constants& c, __m128i p0, __m128i p1, __m128i p2, __m128i p3) {
	return _mm_packus_epi16(LumaWords(c, p0, p1), LumaWords(c, p2, p3));
}

// U (or V) of 8 pixels given as bytes B, G, R, A (two registers of 4), as 16-bit values.
__attribute__((target("ssse3")))
inline __m128i ChromaWords(const SSSE3Constants& c, __m128i coef, __m128i p0, __m128i p1) {
	__m128i sum = _mm_hadd_epi16(_mm_maddubs_epi16(p0, coef), _mm_maddubs_epi16(p1, coef));
	return _mm_srli_epi16(_mm_add_epi16(sum, c.offset_uv), 8);
}

// Channel sums of horizontal pixel pairs: 4 pixels in, 2 pairs × (B, G, R, A) as 16-bit values out.
__attribute__((target("ssse3")))
inline __m128i PairSums(const SSSE3Constants& c, __m128i p) {
	return _mm_maddubs_epi16(_mm_shuffle_epi8(p, c.shuffle_pairs), c.ones);
}

__attribute__((target("ssse3")))
inline __m128i Load(const uint8_t* p) {
	return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Captured frames arrive in memory that is not cached; fetching ahead keeps the loads from stalling
// the arithmetic. Reaching past the end of a row or image is harmless for a prefetch.
constexpr size_t PREFETCH_DISTANCE = 1024;

__attribute__((target("sse2")))
inline void Prefetch(const uint8_t* p) {
	_mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + PREFETCH_DISTANCE), _MM_HINT_T0);
}

__attribute__((target("sse2")))
inline void Stream(uint8_t* p, __m128i v) {
	_mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
}

// Non-temporal store of the low 8 bytes.
__attribute__((target("sse2")))
inline void Stream8(uint8_t* p, __m128i v) {
#if defined(__x86_64__)
	_mm_stream_si64(reinterpret_cast<long long*>(p), _mm_cvtsi128_si64(v));
#else
	_mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
#endif
}

// One row pair of 4:2:0, 16 pixels per step; `Interleaved` writes NV12 chroma (U, V alternating).
template<bool Interleaved>
__attribute__((target("ssse3")))
void RowPair420SSSE3(const SSSE3Constants& c, unsigned int width, const uint8_t* in1, const uint8_t* in2, uint8_t* y1, uint8_t* y2, uint8_t* u, uint8_t* v) {
	unsigned int steps = width / 16;
	for(unsigned int s = 0; s < steps; ++s) {
		const uint8_t* p1 = in1 + 64 * s;
		const uint8_t* p2 = in2 + 64 * s;
		Prefetch(p1);
		Prefetch(p2);
		__m128i a0 = Load(p1), a1 = Load(p1 + 16), a2 = Load(p1 + 32), a3 = Load(p1 + 48);
		__m128i b0 = Load(p2), b1 = Load(p2 + 16), b2 = Load(p2 + 32), b3 = Load(p2 + 48);
		Stream(y1 + 16 * s, Luma16(c, a0, a1, a2, a3));
		Stream(y2 + 16 * s, Luma16(c, b0, b1, b2, b3));
		__m128i s0 = _mm_add_epi16(PairSums(c, a0), PairSums(c, b0));
		__m128i s1 = _mm_add_epi16(PairSums(c, a1), PairSums(c, b1));
		__m128i s2 = _mm_add_epi16(PairSums(c, a2), PairSums(c, b2));
		__m128i s3 = _mm_add_epi16(PairSums(c, a3), PairSums(c, b3));
		// Block averages (sum + 2) >> 2: pmulhrsw by 2^13 rounds and shifts in one step (sums < 1024).
		__m128i avg0 = _mm_packus_epi16(_mm_mulhrs_epi16(s0, c.quarter), _mm_mulhrs_epi16(s1, c.quarter));
		__m128i avg1 = _mm_packus_epi16(_mm_mulhrs_epi16(s2, c.quarter), _mm_mulhrs_epi16(s3, c.quarter));
		__m128i uw = ChromaWords(c, c.coef_u, avg0, avg1);
		__m128i vw = ChromaWords(c, c.coef_v, avg0, avg1);
		if(Interleaved) {
			Stream(u + 16 * s, _mm_packus_epi16(_mm_unpacklo_epi16(uw, vw), _mm_unpackhi_epi16(uw, vw)));
		} else {
			__m128i uv = _mm_packus_epi16(uw, vw);
			Stream8(u + 8 * s, uv);
			Stream8(v + 8 * s, _mm_unpackhi_epi64(uv, uv));
		}
	}
	if(Interleaved)
		RowPair420(steps * 8, width / 2, in1, in2, y1, y2, u, u + 1, 2);
	else
		RowPair420(steps * 8, width / 2, in1, in2, y1, y2, u, v, 1);
}

template<bool Interleaved>
__attribute__((target("ssse3")))
void Convert420SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* y_plane, int y_stride, uint8_t* u_plane, int u_stride, uint8_t* v_plane, int v_stride) {
	const SSSE3Constants c = MakeConstants();
	for(unsigned int j = 0; j < height / 2; ++j) {
		RowPair420SSSE3<Interleaved>(c, width, Row(in_data, in_stride, 2 * j), Row(in_data, in_stride, 2 * j + 1),
									 Row(y_plane, y_stride, 2 * j), Row(y_plane, y_stride, 2 * j + 1),
									 Row(u_plane, u_stride, j), Row(v_plane, v_stride, j));
	}
	_mm_sfence();
}

#endif

}

// ---- Portable versions ----

void Convert_BGRA_YUV444_Fallback(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]) {
	for(unsigned int j = 0; j < height; ++j) {
		RowYUV444(0, width, Row(in_data, in_stride, j), Row(out_data[0], out_stride[0], j),
				  Row(out_data[1], out_stride[1], j), Row(out_data[2], out_stride[2], j));
	}
}

void Convert_BGRA_YUV422_Fallback(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]) {
	for(unsigned int j = 0; j < height; ++j) {
		RowYUV422(0, width / 2, Row(in_data, in_stride, j), Row(out_data[0], out_stride[0], j),
				  Row(out_data[1], out_stride[1], j), Row(out_data[2], out_stride[2], j));
	}
}

void Convert_BGRA_YUV420_Fallback(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]) {
	Convert420Fallback(width, height, in_data, in_stride, out_data[0], out_stride[0], out_data[1], out_stride[1], out_data[2], out_stride[2], 1);
}

void Convert_BGRA_NV12_Fallback(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[2], const int out_stride[2]) {
	Convert420Fallback(width, height, in_data, in_stride, out_data[0], out_stride[0], out_data[1], out_stride[1], out_data[1] + 1, out_stride[1], 2);
}

void Convert_BGRA_BGR_Fallback(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride) {
	for(unsigned int j = 0; j < height; ++j)
		RowBGR(0, width, Row(in_data, in_stride, j), Row(out_data, out_stride, j));
}

// ---- SSSE3 versions ----

#ifdef VISTREL_HAVE_X86

__attribute__((target("ssse3")))
void Convert_BGRA_YUV444_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]) {
	const SSSE3Constants c = MakeConstants();
	unsigned int steps = width / 16;
	for(unsigned int j = 0; j < height; ++j) {
		const uint8_t* in = Row(in_data, in_stride, j);
		uint8_t* y = Row(out_data[0], out_stride[0], j);
		uint8_t* u = Row(out_data[1], out_stride[1], j);
		uint8_t* v = Row(out_data[2], out_stride[2], j);
		for(unsigned int s = 0; s < steps; ++s) {
			const uint8_t* p = in + 64 * s;
			Prefetch(p);
			__m128i p0 = Load(p), p1 = Load(p + 16), p2 = Load(p + 32), p3 = Load(p + 48);
			Stream(y + 16 * s, Luma16(c, p0, p1, p2, p3));
			Stream(u + 16 * s, _mm_packus_epi16(ChromaWords(c, c.coef_u, p0, p1), ChromaWords(c, c.coef_u, p2, p3)));
			Stream(v + 16 * s, _mm_packus_epi16(ChromaWords(c, c.coef_v, p0, p1), ChromaWords(c, c.coef_v, p2, p3)));
		}
		RowYUV444(steps * 16, width, in, y, u, v);
	}
	_mm_sfence();
}

__attribute__((target("ssse3")))
void Convert_BGRA_YUV422_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]) {
	const SSSE3Constants c = MakeConstants();
	unsigned int steps = width / 16;
	for(unsigned int j = 0; j < height; ++j) {
		const uint8_t* in = Row(in_data, in_stride, j);
		uint8_t* y = Row(out_data[0], out_stride[0], j);
		uint8_t* u = Row(out_data[1], out_stride[1], j);
		uint8_t* v = Row(out_data[2], out_stride[2], j);
		for(unsigned int s = 0; s < steps; ++s) {
			const uint8_t* p = in + 64 * s;
			Prefetch(p);
			__m128i p0 = Load(p), p1 = Load(p + 16), p2 = Load(p + 32), p3 = Load(p + 48);
			Stream(y + 16 * s, Luma16(c, p0, p1, p2, p3));
			// Pair averages, truncated.
			__m128i avg0 = _mm_packus_epi16(_mm_srli_epi16(PairSums(c, p0), 1), _mm_srli_epi16(PairSums(c, p1), 1));
			__m128i avg1 = _mm_packus_epi16(_mm_srli_epi16(PairSums(c, p2), 1), _mm_srli_epi16(PairSums(c, p3), 1));
			__m128i uv = _mm_packus_epi16(ChromaWords(c, c.coef_u, avg0, avg1), ChromaWords(c, c.coef_v, avg0, avg1));
			Stream8(u + 8 * s, uv);
			Stream8(v + 8 * s, _mm_unpackhi_epi64(uv, uv));
		}
		RowYUV422(steps * 8, width / 2, in, y, u, v);
	}
	_mm_sfence();
}

void Convert_BGRA_YUV420_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]) {
	Convert420SSSE3<false>(width, height, in_data, in_stride, out_data[0], out_stride[0], out_data[1], out_stride[1], out_data[2], out_stride[2]);
}

void Convert_BGRA_NV12_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[2], const int out_stride[2]) {
	Convert420SSSE3<true>(width, height, in_data, in_stride, out_data[0], out_stride[0], out_data[1], out_stride[1], nullptr, 0);
}

__attribute__((target("ssse3")))
void Convert_BGRA_BGR_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride) {
	// Drops alpha: 4 pixels become 12 bytes in the low part of the register.
	const __m128i drop_alpha = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
	unsigned int steps = width / 16;
	for(unsigned int j = 0; j < height; ++j) {
		const uint8_t* in = Row(in_data, in_stride, j);
		uint8_t* out = Row(out_data, out_stride, j);
		for(unsigned int s = 0; s < steps; ++s) {
			const uint8_t* p = in + 64 * s;
			Prefetch(p);
			__m128i q0 = _mm_shuffle_epi8(Load(p), drop_alpha);
			__m128i q1 = _mm_shuffle_epi8(Load(p + 16), drop_alpha);
			__m128i q2 = _mm_shuffle_epi8(Load(p + 32), drop_alpha);
			__m128i q3 = _mm_shuffle_epi8(Load(p + 48), drop_alpha);
			uint8_t* o = out + 48 * s;
			Stream(o, _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
			Stream(o + 16, _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8)));
			Stream(o + 32, _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4)));
		}
		RowBGR(steps * 16, width, in, out);
	}
	_mm_sfence();
}

#else

// Without x86 vector instructions the SSSE3 names still exist (the dispatcher never picks them).
void Convert_BGRA_YUV444_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]) {
	Convert_BGRA_YUV444_Fallback(width, height, in_data, in_stride, out_data, out_stride);
}
void Convert_BGRA_YUV422_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]) {
	Convert_BGRA_YUV422_Fallback(width, height, in_data, in_stride, out_data, out_stride);
}
void Convert_BGRA_YUV420_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]) {
	Convert_BGRA_YUV420_Fallback(width, height, in_data, in_stride, out_data, out_stride);
}
void Convert_BGRA_NV12_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[2], const int out_stride[2]) {
	Convert_BGRA_NV12_Fallback(width, height, in_data, in_stride, out_data, out_stride);
}
void Convert_BGRA_BGR_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride) {
	Convert_BGRA_BGR_Fallback(width, height, in_data, in_stride, out_data, out_stride);
}

#endif
