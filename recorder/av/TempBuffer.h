#pragma once

#include "platform/AlignedMemory.h"

#include <cstring>
#include <new>

// A growable, 16-byte aligned scratch array for converters and the resampler. It never shrinks.
// Not thread-safe: each user owns its own.
template<typename T>
class TempBuffer {

private:
	T* m_data;
	size_t m_size; // capacity in elements

public:
	TempBuffer() : m_data(nullptr), m_size(0) {}
	TempBuffer(const TempBuffer&) = delete;
	TempBuffer& operator=(const TempBuffer&) = delete;
	~TempBuffer() { Platform::AlignedFree(m_data); }

	// Makes room for at least `size` elements. A buffer that already held memory grows with 25 %
	// headroom. With `copy`, the old elements are kept. Throws std::bad_alloc (the old block stays).
	void Alloc(size_t size, bool copy = false) {
		if(size <= m_size)
			return;
		size_t new_size = (m_data == nullptr)? size : size + size / 4;
		T* new_data = static_cast<T*>(Platform::AlignedAlloc(new_size * sizeof(T), 16));
		if(new_data == nullptr)
			throw std::bad_alloc();
		if(copy && m_data != nullptr)
			std::memcpy(static_cast<void*>(new_data), static_cast<const void*>(m_data), m_size * sizeof(T));
		Platform::AlignedFree(m_data);
		m_data = new_data;
		m_size = new_size;
	}

	T* GetData() { return m_data; }
	const T* GetData() const { return m_data; }
	size_t GetSize() const { return m_size; }

	T& operator[](size_t i) { return m_data[i]; }
	const T& operator[](size_t i) const { return m_data[i]; }

};
