/*
 * Wraps posix_memalign and free, asking for one byte when size is zero.
 */
#include "platform/AlignedMemory.h"

#include <cstdlib>

namespace Platform {

void* AlignedAlloc(size_t size, size_t alignment) {
	void* ptr = nullptr;
	if(posix_memalign(&ptr, alignment, (size == 0)? 1 : size) != 0)
		return nullptr;
	return ptr;
}

void AlignedFree(void* ptr) {
	free(ptr);
}

}
