#include "processing/FastResamplerKernels.h"

#include "av/TempBuffer.h"
#include "main/CPUFeatures.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// `floats` floats that end `shift` floats before an inaccessible page, so a kernel that reads past
// its input crashes instead of passing by luck.
class GuardedInput {

private:
	void* m_block;
	size_t m_block_size;
	float* m_data;

public:
	GuardedInput(size_t floats, size_t shift) {
		size_t page = (size_t) sysconf(_SC_PAGESIZE);
		size_t bytes = (floats + shift) * sizeof(float);
		size_t pages = (bytes + page - 1) / page;
		m_block_size = (pages + 1) * page;
		m_block = mmap(nullptr, m_block_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if(m_block == MAP_FAILED)
			throw std::bad_alloc();
		char* guard = static_cast<char*>(m_block) + pages * page;
		if(mprotect(guard, page, PROT_NONE) != 0)
			throw std::bad_alloc();
		m_data = reinterpret_cast<float*>(guard) - shift - floats;
	}
	~GuardedInput() { munmap(m_block, m_block_size); }
	GuardedInput(const GuardedInput&) = delete;
	GuardedInput& operator=(const GuardedInput&) = delete;

	float* GetData() { return m_data; }

};

struct Kernel {
	const char* name;
	FastResamplerFirFilter2Function function;
	bool sse2;
	unsigned int only_channels; // 0: any
};

const Kernel KERNELS[] = {
	{"C1_Fallback", FastResampler_FirFilter2_C1_Fallback, false, 1},
	{"C2_Fallback", FastResampler_FirFilter2_C2_Fallback, false, 2},
	{"Cn_Fallback", FastResampler_FirFilter2_Cn_Fallback, false, 0},
	{"C1_SSE2", FastResampler_FirFilter2_C1_SSE2, true, 1},
	{"C2_SSE2", FastResampler_FirFilter2_C2_SSE2, true, 2},
	{"Cn_SSE2", FastResampler_FirFilter2_Cn_SSE2, true, 0},
};

}

// Every kernel against a double-precision sum, over many filter lengths and channel counts,
// unaligned input that ends at an inaccessible page and unaligned output with guard floats.
// Rounding errors of a float sum grow like sqrt(L) times FLT_EPSILON times the magnitudes of the
// products; a wrong tap, channel or row is far outside that.
TEST(FastResamplerKernels, MatchExactSum) {
	CPUFeatures::Detect();
	bool have_sse2 = CPUFeatures::s_sse2;
	const unsigned int lengths[] = {4, 8, 12, 16, 20, 28, 44, 48, 96, 100, 212, 292, 1024};
	const unsigned int channel_counts[] = {1, 2, 3, 4, 5, 6, 8};
	const float fracs[] = {0.0f, 0.3718f, 0.99999994f};
	const float GUARD = -12345.0f;
	std::mt19937 rng(42);
	std::uniform_real_distribution<float> dist(-1.0f, 1.0f);

	for(unsigned int length : lengths) {
		// Two neighbouring rows, 16-byte aligned as in the filter bank.
		TempBuffer<float> coefficients;
		coefficients.Alloc(2 * length);
		for(unsigned int j = 0; j < 2 * length; ++j)
			coefficients[j] = dist(rng);
		const float* coef1 = coefficients.GetData();
		const float* coef2 = coefficients.GetData() + length;

		for(unsigned int channels : channel_counts) {
			for(size_t shift = 0; shift < 4; ++shift) {
				GuardedInput input(length * channels, shift);
				for(unsigned int i = 0; i < length * channels; ++i)
					input.GetData()[i] = dist(rng);

				for(float frac : fracs) {
					std::vector<double> exact(channels), bound(channels);
					for(unsigned int c = 0; c < channels; ++c) {
						double sum = 0.0, magnitude = 0.0;
						for(unsigned int j = 0; j < length; ++j) {
							double coef = (double) coef1[j] + ((double) coef2[j] - (double) coef1[j]) * (double) frac;
							double term = coef * (double) input.GetData()[j * channels + c];
							sum += term;
							magnitude += (std::fabs(coef1[j]) + std::fabs(coef2[j])) * std::fabs(input.GetData()[j * channels + c]);
						}
						exact[c] = sum;
						bound[c] = (8.0 + std::sqrt((double) length)) * FLT_EPSILON * magnitude;
					}

					for(const Kernel& kernel : KERNELS) {
						if(kernel.sse2 && !have_sse2)
							continue;
						if(kernel.only_channels != 0 && kernel.only_channels != channels)
							continue;
						SCOPED_TRACE(testing::Message() << kernel.name << ", L " << length << ", " << channels
								<< " channels, input shifted " << shift << ", frac " << frac);
						// Output one float off alignment, guards on both sides.
						std::vector<float> output(channels + 3, GUARD);
						kernel.function(channels, length, coef1, coef2, frac, input.GetData(), output.data() + 1);
						ASSERT_EQ(output[0], GUARD);
						ASSERT_EQ(output[channels + 1], GUARD);
						ASSERT_EQ(output[channels + 2], GUARD);
						for(unsigned int c = 0; c < channels; ++c)
							ASSERT_NEAR(output[1 + c], exact[c], bound[c]) << "channel " << c;
					}
				}
			}
		}
	}
}
