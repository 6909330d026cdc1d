// Aligned blocks: aligned for every alignment, usable over their whole size, freeable; sizes that
// the address space cannot hold give null instead of a short block.
#include "platform/AlignedMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

const size_t ALIGNMENTS[] = {sizeof(void*), 16, 32, 64, 4096};

TEST(Win32AlignedMemory, AlignedAndUsableOverTheWholeSize) {
	// The sizes straddle 16 and 4096 and include zero, which must still give a non-null block, and
	// more than 16 MiB with an odd tail.
	const size_t sizes[] = {0, 1, 15, 17, 4095, 4097, size_t(1) << 20, (size_t(16) << 20) + 3};
	for(size_t alignment : ALIGNMENTS) {
		for(size_t size : sizes) {
			SCOPED_TRACE(testing::Message() << "alignment " << alignment << ", size " << size);
			uint8_t* block = static_cast<uint8_t*>(Platform::AlignedAlloc(size, alignment));
			ASSERT_NE(block, nullptr);
			EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
			for(size_t i = 0; i < size; ++i)
				block[i] = uint8_t(i * 7 + alignment);
			size_t wrong = 0;
			for(size_t i = 0; i < size; ++i)
				wrong += (block[i] != uint8_t(i * 7 + alignment));
			EXPECT_EQ(wrong, 0u);
			Platform::AlignedFree(block);
		}
	}
	// Freeing null must be harmless.
	Platform::AlignedFree(nullptr);
}

TEST(Win32AlignedMemory, SizesBeyondTheAddressSpaceGiveNull) {
	for(size_t alignment : ALIGNMENTS) {
		// The third size is the smallest for which adding the alignment and a pointer's width
		// wraps size_t to zero; with alignment 64 on 64 bits it is SIZE_MAX - 71.
		for(size_t size : {SIZE_MAX, SIZE_MAX - sizeof(void*), SIZE_MAX - alignment - sizeof(void*) + 1, size_t(1) << 62}) {
			void* block = Platform::AlignedAlloc(size, alignment);
			EXPECT_EQ(block, nullptr) << "alignment " << alignment << ", size " << size;
			Platform::AlignedFree(block);
		}
	}
}

}
