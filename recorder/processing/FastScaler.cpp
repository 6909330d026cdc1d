/*
 * Sends each image down the fastest path available for its formats. BGRA to BGRA goes straight to
 * the scaler. BGRA to BT.709 YUV or to BGR24 is first scaled into an aligned temporary image when
 * the size changes, then converted. Every other case goes through a libswscale context that is
 * kept between calls. Each converter and the scaler pick their SSSE3 or portable version through
 * UseSSSE3, which checks the processor and the alignment of the output planes only. The two
 * warning flags and the cached context are the only state carried from call to call.
 */
#include "processing/FastScaler.h"

#include "av/Exceptions.h"
#include "main/CPUFeatures.h"
#include "main/Logger.h"
#include "platform/AlignedMemory.h"
#include "processing/FastScalerConvert.h"
#include "processing/FastScalerScale.h"

#include <cstddef>
#include <memory>
#include <new>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// A temporary BGRA image with 16-byte aligned rows, freed at the end of the call.
class TemporaryImage {
private:
	uint8_t* m_data;
	int m_stride;
public:
	TemporaryImage(unsigned int width, unsigned int height) {
		// Rounds the row size up to a multiple of 16 so that every row starts aligned: width 101
		// gives 404 bytes, and (404 + 15) & ~15 = 416.
		size_t stride = (size_t(width) * 4 + 15) & ~size_t(15);
		m_data = static_cast<uint8_t*>(Platform::AlignedAlloc(stride * height, 16));
		// Throwing here means the destructor never runs, so no free is attempted for a null
		// buffer.
		if(m_data == nullptr)
			throw std::bad_alloc();
		m_stride = int(stride);
	}
	~TemporaryImage() { Platform::AlignedFree(m_data); }
	// Copying is deleted so that the buffer has a single owner and is freed exactly once.
	TemporaryImage(const TemporaryImage&) = delete;
	TemporaryImage& operator=(const TemporaryImage&) = delete;
	uint8_t* GetData() const { return m_data; }
	int GetStride() const { return m_stride; }
};

}

FastScaler::FastScaler() {
	// Both flags start set and are cleared by the first warning of their kind.
	m_warn_alignment = true;
	m_warn_swscale = true;
	// Starting at null makes the first sws_getCachedContext call create a fresh context.
	m_sws_context = nullptr;
}

FastScaler::~FastScaler() {
	if(m_sws_context != nullptr)
		sws_freeContext(m_sws_context);
}

// Returns false as soon as the processor lacks SSSE3 or any plane is misaligned, so that one bad
// plane sends the whole call to the portable version.
bool FastScaler::UseSSSE3(const char* member, unsigned int planes, uint8_t* const* data, const int* stride) {
	if(!CPUFeatures::HasSSSE3Path())
		return false;
	for(unsigned int p = 0; p < planes; ++p) {
		// Only the output side is checked, because the SSSE3 code reads with unaligned loads but
		// writes with aligned non-temporal stores; a stride of 1440 passes, while 1442 does not.
		if(reinterpret_cast<uintptr_t>(data[p]) % 16 != 0 || stride[p] % 16 != 0) {
			if(m_warn_alignment) {
				// The flag is cleared before logging so that repeated misaligned frames do not
				// flood the log.
				m_warn_alignment = false;
				Logger::LogWarning("[FastScaler::" + QString(member) + "] " + tr("Warning: Memory is not properly aligned for SSE, using fallback converter instead. "
										 "This is not a problem, but performance will be worse.", "Don't translate 'fallback'"));
			}
			return false;
		}
	}
	return true;
}

void FastScaler::Convert_BGRA_YUV444(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]) {
	if(UseSSSE3("Convert_BGRA_YUV444", 3, out_data, out_stride))
		Convert_BGRA_YUV444_SSSE3(width, height, in_data, in_stride, out_data, out_stride);
	else
		Convert_BGRA_YUV444_Fallback(width, height, in_data, in_stride, out_data, out_stride);
}

void FastScaler::Convert_BGRA_YUV422(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]) {
	if(UseSSSE3("Convert_BGRA_YUV422", 3, out_data, out_stride))
		Convert_BGRA_YUV422_SSSE3(width, height, in_data, in_stride, out_data, out_stride);
	else
		Convert_BGRA_YUV422_Fallback(width, height, in_data, in_stride, out_data, out_stride);
}

void FastScaler::Convert_BGRA_YUV420(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]) {
	if(UseSSSE3("Convert_BGRA_YUV420", 3, out_data, out_stride))
		Convert_BGRA_YUV420_SSSE3(width, height, in_data, in_stride, out_data, out_stride);
	else
		Convert_BGRA_YUV420_Fallback(width, height, in_data, in_stride, out_data, out_stride);
}

void FastScaler::Convert_BGRA_NV12(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[2], const int out_stride[2]) {
	if(UseSSSE3("Convert_BGRA_NV12", 2, out_data, out_stride))
		Convert_BGRA_NV12_SSSE3(width, height, in_data, in_stride, out_data, out_stride);
	else
		Convert_BGRA_NV12_Fallback(width, height, in_data, in_stride, out_data, out_stride);
}

void FastScaler::Convert_BGRA_BGR(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride) {
	// The single BGR plane is passed as one-element arrays through its address.
	if(UseSSSE3("Convert_BGRA_BGR", 1, &out_data, &out_stride))
		Convert_BGRA_BGR_SSSE3(width, height, in_data, in_stride, out_data, out_stride);
	else
		Convert_BGRA_BGR_Fallback(width, height, in_data, in_stride, out_data, out_stride);
}

void FastScaler::Scale_BGRA(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride,
							unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride) {
	if(UseSSSE3("Scale_BGRA", 1, &out_data, &out_stride))
		Scale_BGRA_SSSE3(in_width, in_height, in_data, in_stride, out_width, out_height, out_data, out_stride);
	else
		Scale_BGRA_Fallback(in_width, in_height, in_data, in_stride, out_width, out_height, out_data, out_stride);
}

void FastScaler::Scale(unsigned int in_width, unsigned int in_height, AVPixelFormat in_format, int in_colorspace,
					   const uint8_t* const* in_data, const int* in_stride,
					   unsigned int out_width, unsigned int out_height, AVPixelFormat out_format, int out_colorspace,
					   uint8_t* const* out_data, const int* out_stride) {

	// Same-format BGRA is only resized, so both colour spaces are ignored here.
	if(in_format == AV_PIX_FMT_BGRA && out_format == AV_PIX_FMT_BGRA) {
		Scale_BGRA(in_width, in_height, in_data[0], in_stride[0], out_width, out_height, out_data[0], out_stride[0]);
		return;
	}

	// Fast YUV output exists only for BT.709 coefficients; in_colorspace is not consulted on this
	// path.
	bool fast_yuv = (out_colorspace == SWS_CS_ITU709 && (out_format == AV_PIX_FMT_YUV444P || out_format == AV_PIX_FMT_YUV422P ||
														 out_format == AV_PIX_FMT_YUV420P || out_format == AV_PIX_FMT_NV12));
	if(in_format == AV_PIX_FMT_BGRA && (fast_yuv || out_format == AV_PIX_FMT_BGR24)) {
		const uint8_t* data = in_data[0];
		int stride = in_stride[0];
		// Another size: scale into a temporary image first. Nothing is kept between frames.
		std::unique_ptr<TemporaryImage> scaled;
		if(in_width != out_width || in_height != out_height) {
			// The temporary is sized to the output and has aligned rows, so the scale into it can
			// take the SSSE3 path when the processor has it.
			scaled.reset(new TemporaryImage(out_width, out_height));
			Scale_BGRA(in_width, in_height, data, stride, out_width, out_height, scaled->GetData(), scaled->GetStride());
			data = scaled->GetData();
			stride = scaled->GetStride();
		}
		switch(out_format) {
			case AV_PIX_FMT_YUV444P: Convert_BGRA_YUV444(out_width, out_height, data, stride, out_data, out_stride); break;
			case AV_PIX_FMT_YUV422P: Convert_BGRA_YUV422(out_width, out_height, data, stride, out_data, out_stride); break;
			case AV_PIX_FMT_YUV420P: Convert_BGRA_YUV420(out_width, out_height, data, stride, out_data, out_stride); break;
			case AV_PIX_FMT_NV12: Convert_BGRA_NV12(out_width, out_height, data, stride, out_data, out_stride); break;
			// Because of the check above, only BGR24 can reach this default branch.
			default: Convert_BGRA_BGR(out_width, out_height, data, stride, out_data[0], out_stride[0]); break;
		}
		return;
	}

	if(m_warn_swscale) {
		m_warn_swscale = false;
		Logger::LogWarning("[FastScaler::Scale] " + tr("Warning: No fast pixel format conversion available (%1,%2 -> %3,%4), using swscale instead. "
								   "This is not a problem, but performance will be worse.")
						   .arg(int(in_format)).arg(in_colorspace).arg(int(out_format)).arg(out_colorspace));
	}
	// Keeps the old context when all parameters match, and otherwise gives a new one, so changing
	// sizes or formats from frame to frame costs a rebuild.
	m_sws_context = sws_getCachedContext(m_sws_context, int(in_width), int(in_height), in_format, int(out_width), int(out_height), out_format,
										 SWS_BILINEAR, nullptr, nullptr, nullptr);
	if(m_sws_context == nullptr) {
		Logger::LogError("[FastScaler::Scale] " + tr("Error: Can't get swscale context!", "Don't translate 'swscale'"));
		throw LibavException();
	}
	// Ranges 0 mean limited range. Brightness is 0, and contrast and saturation are 1 << 16, which
	// is 1.0 in 16.16 fixed point. This is set on every call because the context may have just
	// been replaced.
	sws_setColorspaceDetails(m_sws_context, sws_getCoefficients(in_colorspace), 0, sws_getCoefficients(out_colorspace), 0, 0, 1 << 16, 1 << 16);
	// Converts the whole image as one slice that starts at row 0.
	sws_scale(m_sws_context, in_data, in_stride, 0, int(in_height), out_data, out_stride);
}
