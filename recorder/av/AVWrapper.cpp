/*
 * Wraps FFmpeg frames and packets so that each failed allocation becomes std::bad_alloc, lays out
 * video frames as planes in one 16-byte-padded buffer, and answers whether a format, codec or
 * pixel or sample format is available. A frame's pixels live in an AVFrameData held by shared_ptr.
 * Release hands the AVFrame to FFmpeg together with a buffer reference that keeps its own
 * shared_ptr copy until FFmpeg frees it. CreateVideoFrame points each plane into that buffer using
 * GetPlaneLayout, and GetVideoFrameSize returns the same total byte count.
 */
#include "av/AVWrapper.h"

#include <new>

extern "C" {
#include <libavutil/mem.h>
}

AVFrameData::AVFrameData(size_t size) {
	m_data = static_cast<uint8_t*>(av_malloc(size));
	if(m_data == nullptr)
		throw std::bad_alloc();
	m_size = size;
}

AVFrameData::~AVFrameData() {
	av_free(m_data);
}

AVFrameWrapper::AVFrameWrapper(const std::shared_ptr<AVFrameData>& refcounted_data)
	: m_refcounted_data(refcounted_data) {
	m_frame = av_frame_alloc();
	if(m_frame == nullptr)
		throw std::bad_alloc();
	// With no buffer references yet, extended_data points at the frame's own data array.
	m_frame->extended_data = m_frame->data;
}

AVFrameWrapper::~AVFrameWrapper() {
	if(m_frame != nullptr)
		av_frame_free(&m_frame);
}

namespace {

// FFmpeg calls this when it drops the last reference to the buffer. It deletes the heap shared_ptr
// made by Release, which frees the AVFrameData only if no other owner remains; the pixel pointer
// itself is never freed here.
void DeleteFrameDataPointer(void* opaque, uint8_t* data) {
	Q_UNUSED(data);
	delete static_cast<std::shared_ptr<AVFrameData>*>(opaque);
}

}

AVFrame* AVFrameWrapper::Release() {
	// This heap copy travels as the buffer's opaque pointer, so the pixels stay alive for as long
	// as FFmpeg holds the frame, even after this wrapper is gone.
	std::shared_ptr<AVFrameData>* copy = new std::shared_ptr<AVFrameData>(m_refcounted_data);
	m_frame->buf[0] = av_buffer_create(m_refcounted_data->GetData(), m_refcounted_data->GetSize(),
									   DeleteFrameDataPointer, copy, AV_BUFFER_FLAG_READONLY);
	// On failure the copy is deleted and m_frame is still set, so the destructor frees the frame.
	if(m_frame->buf[0] == nullptr) {
		delete copy;
		throw std::bad_alloc();
	}
	AVFrame* frame = m_frame;
	// Cleared so the destructor leaves the released frame to its new owner.
	m_frame = nullptr;
	return frame;
}

AVPacketWrapper::AVPacketWrapper() {
	m_packet = av_packet_alloc();
	if(m_packet == nullptr)
		throw std::bad_alloc();
}

AVPacketWrapper::AVPacketWrapper(size_t size) {
	m_packet = av_packet_alloc();
	if(m_packet == nullptr)
		throw std::bad_alloc();
	// av_new_packet takes an int size, so larger requests count as allocation failures. The packet
	// is freed here because the destructor does not run after a constructor throws.
	if(size > size_t(INT32_MAX) || av_new_packet(m_packet, int(size)) != 0) {
		av_packet_free(&m_packet);
		throw std::bad_alloc();
	}
}

AVPacketWrapper::~AVPacketWrapper() {
	av_packet_free(&m_packet);
}

namespace {

// Rounds up to a multiple of 16: 100 becomes 112, and 112 stays 112.
constexpr size_t Grow16(size_t x) {
	return (x + 15) & ~size_t(15);
}

struct PlaneLayout {
	int planes = 0;
	size_t linesize[3] = {};
	size_t plane_size[3] = {};
};

PlaneLayout GetPlaneLayout(unsigned int width, unsigned int height, AVPixelFormat pixel_format) {
	PlaneLayout l;
	// Every row is padded to 16 bytes. Chroma rows are half the width rounded down, then padded: a
	// width of 1366 gives a luma row of 1376 and a chroma row of 683 padded to 688.
	size_t luma = Grow16(width), chroma = Grow16(width / 2);
	size_t y = luma * height;
	switch(pixel_format) {
		case AV_PIX_FMT_YUV420P:
			// For 1280x720, Y takes 921600 bytes, and each chroma plane takes 640 times 360, which
			// is 230400 bytes.
			l = {3, {luma, chroma, chroma}, {y, chroma * height / 2, chroma * height / 2}};
			break;
		case AV_PIX_FMT_YUV422P:
			l = {3, {luma, chroma, chroma}, {y, chroma * height, chroma * height}};
			break;
		case AV_PIX_FMT_YUV444P:
			l = {3, {luma, luma, luma}, {y, y, y}};
			break;
		case AV_PIX_FMT_NV12:
			// The second plane has full-width rows but only half as many of them.
			l = {2, {luma, luma}, {y, y / 2}};
			break;
		case AV_PIX_FMT_BGRA:
			l = {1, {Grow16(size_t(width) * 4)}, {Grow16(size_t(width) * 4) * height}};
			break;
		case AV_PIX_FMT_RGB24:
		case AV_PIX_FMT_BGR24:
			l = {1, {Grow16(size_t(width) * 3)}, {Grow16(size_t(width) * 3) * height}};
			break;
		// Other formats get zero planes and a size of zero.
		default:
			break;
	}
	return l;
}

}

size_t GetVideoFrameSize(unsigned int width, unsigned int height, AVPixelFormat pixel_format) {
	PlaneLayout l = GetPlaneLayout(width, height, pixel_format);
	return l.plane_size[0] + l.plane_size[1] + l.plane_size[2];
}

std::unique_ptr<AVFrameWrapper> CreateVideoFrame(unsigned int width, unsigned int height, AVPixelFormat pixel_format,
												 const std::shared_ptr<AVFrameData>& reuse) {
	PlaneLayout l = GetPlaneLayout(width, height, pixel_format);
	size_t total = l.plane_size[0] + l.plane_size[1] + l.plane_size[2];
	// When reuse is given, the planes are laid into that buffer; otherwise a new buffer of exactly
	// total bytes is made.
	std::shared_ptr<AVFrameData> data = (reuse != nullptr)? reuse : std::make_shared<AVFrameData>(total);
	std::unique_ptr<AVFrameWrapper> wrapper(new AVFrameWrapper(data));
	AVFrame* frame = wrapper->GetFrame();
	uint8_t* p = data->GetData();
	for(int i = 0; i < l.planes; ++i) {
		frame->data[i] = p;
		frame->linesize[i] = int(l.linesize[i]);
		p += l.plane_size[i];
	}
	frame->format = pixel_format;
	frame->width = int(width);
	frame->height = int(height);
	// Square pixels.
	frame->sample_aspect_ratio = AVRational{1, 1};
	return wrapper;
}

bool AVFormatIsInstalled(const QString& format_name) {
	return av_guess_format(format_name.toUtf8().constData(), nullptr, nullptr) != nullptr;
}

bool AVCodecIsInstalled(const QString& codec_name) {
	return avcodec_find_encoder_by_name(codec_name.toUtf8().constData()) != nullptr;
}

// FFmpeg 5.1 publishes the accepted formats as lists on the codec itself; newer versions replace them
// with avcodec_get_supported_config. Both readings live here only.
bool AVCodecSupportsPixelFormat(const AVCodec* codec, AVPixelFormat pixel_format) {
	const AVPixelFormat* list = nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
	const void* configs = nullptr;
	// A failed query counts as no restriction.
	if(avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_PIX_FORMAT, 0, &configs, nullptr) < 0)
		return true;
	list = static_cast<const AVPixelFormat*>(configs);
#else
	list = codec->pix_fmts;
#endif
	// A null list means the codec names no formats, so any format is accepted.
	if(list == nullptr)
		return true;
	for( ; *list != AV_PIX_FMT_NONE; ++list) {
		if(*list == pixel_format)
			return true;
	}
	return false;
}

bool AVCodecSupportsSampleFormat(const AVCodec* codec, AVSampleFormat sample_format) {
	const AVSampleFormat* list = nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
	const void* configs = nullptr;
	if(avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_SAMPLE_FORMAT, 0, &configs, nullptr) < 0)
		return true;
	list = static_cast<const AVSampleFormat*>(configs);
#else
	list = codec->sample_fmts;
#endif
	if(list == nullptr)
		return true;
	for( ; *list != AV_SAMPLE_FMT_NONE; ++list) {
		if(*list == sample_format)
			return true;
	}
	return false;
}
