/*
 * GuardedPlane gives tests an output buffer in which every byte starts as GUARD, so that any write
 * outside the expected area shows up as a changed byte. BGRAImage builds a padded, offset source
 * image and fills it with bytes that depend only on the seed. Both place the first row 16-byte
 * aligned plus `misalign` within an oversized vector.
 */
#include "ImageTestSupport.h"

#include <algorithm>

namespace imagetest {

GuardedPlane::GuardedPlane(size_t row_bytes, unsigned int rows, size_t misalign, int stride) {
	if(stride == 0)
		stride = int(((row_bytes + 15) & ~size_t(15)) + 16);
	m_stride = stride;
	m_row_bytes = row_bytes;
	m_rows = rows;
	// The extra row is the guard row after the last one. The 32 + misalign bytes leave room for
	// the alignment shift of up to 15 and the misalignment.
	m_storage.assign(size_t(stride) * (rows + 1) + 32 + misalign, GUARD);
	uintptr_t base = reinterpret_cast<uintptr_t>(m_storage.data());
	// The outer % 16 makes the shift 0 when the storage is already aligned; base % 16 == 4 gives
	// 12.
	m_data = m_storage.data() + ((16 - base % 16) % 16) + misalign;
}

size_t GuardedPlane::ChangedOutside(size_t written_bytes, unsigned int written_rows) const {
	size_t changed = 0;
	const uint8_t* begin = m_storage.data();
	const uint8_t* end = begin + m_storage.size();
	for(const uint8_t* p = begin; p < end; ++p) {
		ptrdiff_t offset = p - m_data;
		bool inside = false;
		if(offset >= 0) {
			// Bytes before m_data (the alignment gap) have a negative offset, so they are always
			// counted as outside.
			size_t row = size_t(offset) / size_t(m_stride), column = size_t(offset) % size_t(m_stride);
			inside = (row < written_rows && column < written_bytes);
		}
		if(!inside && *p != GUARD)
			++changed;
	}
	return changed;
}

size_t GuardedPlane::ChangedFrom(size_t offset) const {
	size_t changed = 0;
	for(const uint8_t* p = m_data + offset; p < m_storage.data() + m_storage.size(); ++p)
		changed += (*p != GUARD);
	return changed;
}

std::vector<uint8_t> GuardedPlane::Content(size_t bytes, unsigned int rows) const {
	std::vector<uint8_t> content;
	for(unsigned int r = 0; r < rows; ++r)
		content.insert(content.end(), Row(r), Row(r) + bytes);
	return content;
}

BGRAImage::BGRAImage(unsigned int width, unsigned int height, uint32_t seed, size_t misalign, size_t padding) {
	this->width = width;
	this->height = height;
	stride = int(size_t(width) * 4 + padding);
	storage.resize(size_t(stride) * height + misalign + 16);
	uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
	data = storage.data() + ((16 - base % 16) % 16) + misalign;
	// xorshift32: fast enough for images of hundreds of megabytes.
	uint32_t state = seed * 2654435761u + 1;
	// The whole storage is filled, padding and alignment gap included, so stray reads of padding
	// get random values rather than zeros.
	for(uint8_t& byte : storage) {
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		byte = uint8_t(state >> 24);
	}
}

void BGRAImage::Fill(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
	for(unsigned int y = 0; y < height; ++y) {
		for(unsigned int x = 0; x < width; ++x) {
			uint8_t* p = Pixel(x, y);
			p[0] = b;
			p[1] = g;
			p[2] = r;
			p[3] = a;
		}
	}
}

}
