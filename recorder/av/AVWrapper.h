#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

// A reference-counted block of frame memory (from av_malloc), always held through a shared_ptr.
// Frames that share one block may be released on different threads.
class AVFrameData {

private:
	uint8_t* m_data;
	size_t m_size;

public:
	// Throws std::bad_alloc.
	explicit AVFrameData(size_t size);
	AVFrameData(const AVFrameData&) = delete;
	AVFrameData& operator=(const AVFrameData&) = delete;
	~AVFrameData();

	uint8_t* GetData() { return m_data; }
	size_t GetSize() const { return m_size; }

};

// The owner of one AVFrame while it travels through the pipeline (moved in a unique_ptr).
// The frame's data pointers point into the shared AVFrameData.
class AVFrameWrapper {

private:
	AVFrame* m_frame;
	std::shared_ptr<AVFrameData> m_refcounted_data;

public:
	// Allocates an empty frame (std::bad_alloc on failure); the caller fills it in.
	explicit AVFrameWrapper(const std::shared_ptr<AVFrameData>& refcounted_data);
	AVFrameWrapper(const AVFrameWrapper&) = delete;
	AVFrameWrapper& operator=(const AVFrameWrapper&) = delete;
	~AVFrameWrapper();

	AVFrame* GetFrame() { return m_frame; }
	const std::shared_ptr<AVFrameData>& GetFrameData() { return m_refcounted_data; }

	// Hands the frame to libav: its first buffer reference keeps the AVFrameData alive until libav
	// unreferences the frame. The wrapper no longer owns the frame afterwards. Throws std::bad_alloc
	// (the wrapper then keeps the frame).
	AVFrame* Release();

};

// The owner of one AVPacket.
class AVPacketWrapper {

private:
	AVPacket* m_packet;

public:
	// An empty packet, or one with a payload of `size` bytes. Throw std::bad_alloc.
	AVPacketWrapper();
	explicit AVPacketWrapper(size_t size);
	AVPacketWrapper(const AVPacketWrapper&) = delete;
	AVPacketWrapper& operator=(const AVPacketWrapper&) = delete;
	~AVPacketWrapper();

	AVPacket* GetPacket() { return m_packet; }

};

// A video frame with all planes in one block, every line size a multiple of 16 bytes. With `reuse`
// the frame shares that block (which must be large enough); otherwise a new block of exactly the
// needed size is made. Formats without a known layout get no planes.
std::unique_ptr<AVFrameWrapper> CreateVideoFrame(unsigned int width, unsigned int height, AVPixelFormat pixel_format,
												 const std::shared_ptr<AVFrameData>& reuse);

// The size in bytes of the block that CreateVideoFrame needs.
size_t GetVideoFrameSize(unsigned int width, unsigned int height, AVPixelFormat pixel_format);

bool AVFormatIsInstalled(const QString& format_name);
bool AVCodecIsInstalled(const QString& codec_name);

// Whether the encoder accepts the format. A codec that publishes no list accepts anything.
bool AVCodecSupportsPixelFormat(const AVCodec* codec, AVPixelFormat pixel_format);
bool AVCodecSupportsSampleFormat(const AVCodec* codec, AVSampleFormat sample_format);
