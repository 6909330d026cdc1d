#include "platform/AlignedMemory.h"

#include <malloc.h>

#include <cstdint>

namespace Platform {

void* AlignedAlloc(size_t size, size_t alignment) {
	// The run-time adds the alignment and a pointer to the size without checking for overflow, so a
	// size near the top of the address space would come back as a tiny block.
	if(size > SIZE_MAX - alignment - sizeof(void*))
		return nullptr;
	return _aligned_malloc((size == 0)? 1 : size, alignment);
}

void AlignedFree(void* ptr) {
	_aligned_free(ptr);
}

}
