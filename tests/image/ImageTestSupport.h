#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imagetest {

// One image plane with guard bytes: every row is followed by at least 16 guard bytes, and a guard row
// follows the last row. The rows start 16-byte aligned plus `misalign` bytes.
class GuardedPlane {

public:
	static constexpr uint8_t GUARD = 0xa5;

private:
	std::vector<uint8_t> m_storage;
	uint8_t* m_data;
	int m_stride;
	size_t m_row_bytes;
	unsigned int m_rows;

public:
	GuardedPlane(size_t row_bytes, unsigned int rows, size_t misalign = 0, int stride = 0);

	uint8_t* Data() const { return m_data; }
	int Stride() const { return m_stride; }
	uint8_t* Row(unsigned int row) const { return m_data + ptrdiff_t(m_stride) * row; }

	// Bytes that differ from the guard value outside the first `written_bytes` bytes of the first
	// `written_rows` rows (padding, unwritten columns and rows, the guard row).
	size_t ChangedOutside(size_t written_bytes, unsigned int written_rows) const;
	// Bytes that differ from the guard value from `offset` (from the first row's start) to the end.
	size_t ChangedFrom(size_t offset) const;
	// The `bytes` first bytes of each of the `rows` first rows, concatenated.
	std::vector<uint8_t> Content(size_t bytes, unsigned int rows) const;

};

// A BGRA image filled with a reproducible pseudo-random pattern (unaligned start, padded stride).
struct BGRAImage {
	unsigned int width, height;
	int stride;
	std::vector<uint8_t> storage;
	uint8_t* data;
	BGRAImage(unsigned int width, unsigned int height, uint32_t seed, size_t misalign = 4, size_t padding = 12);
	uint8_t* Pixel(unsigned int x, unsigned int y) { return data + ptrdiff_t(stride) * y + 4 * size_t(x); }
	const uint8_t* Pixel(unsigned int x, unsigned int y) const { return data + ptrdiff_t(stride) * y + 4 * size_t(x); }
	void Fill(uint8_t b, uint8_t g, uint8_t r, uint8_t a);
};

}
