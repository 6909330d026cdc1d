#pragma once

#include <cstddef>

namespace Platform {

// Allocates `size` bytes aligned to `alignment` (a power of two, at least sizeof(void*)).
// Returns null on failure. The block must be freed with AlignedFree.
void* AlignedAlloc(size_t size, size_t alignment);

// Frees a block from AlignedAlloc; null is allowed.
void AlignedFree(void* ptr);

}
