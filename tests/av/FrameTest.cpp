/*
 * Tests the libav frame and packet wrappers, the libav capability queries, the growable scratch
 * buffer, the exception names and the microsecond clock. Video frames are checked for the line
 * size and offset of each plane inside one data block, for reuse of a block handed in, and for
 * that block living on after the wrapper while libav still holds references. The buffer tests pin
 * its growth sizes, its 16-byte alignment and its optional copy on growth.
 */
#include "av/AVWrapper.h"
#include "av/Clock.h"
#include "av/Exceptions.h"
#include "av/TempBuffer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstdint>
#include <thread>

// Each expected line size is the plane's byte width rounded up to a multiple of 16, and the planes
// follow one another in one block. For YUV420P 1920x1080 the luma takes 1920 * 1080 = 2073600
// bytes and each chroma plane 960 * 540 = 518400, giving offsets 0, 2073600 and 2592000 and a
// total of 3110400. GRAY8 is expected to give size 0 and no planes.
TEST(Frames, PlaneLayout) {
	const struct {
		unsigned w, h;
		AVPixelFormat format;
		int linesize[3];
		size_t offset[3];
		size_t total;
	} cases[] = {
		{1920, 1080, AV_PIX_FMT_YUV420P, {1920, 960, 960}, {0, 2073600, 2592000}, 3110400},
		{1366, 768, AV_PIX_FMT_BGRA, {5472, 0, 0}, {0, 0, 0}, 5472 * 768},
		// 1366 / 2 = 683 → 688; 1366 → 1376.
		{1366, 768, AV_PIX_FMT_YUV420P, {1376, 688, 688}, {0, 1376 * 768, 1376 * 768 + 688 * 384}, 1376 * 768 + 688 * 768},
		{1366, 768, AV_PIX_FMT_YUV422P, {1376, 688, 688}, {0, 1376 * 768, 1376 * 768 + 688 * 768}, 1376 * 768 + 2 * 688 * 768},
		{100, 10, AV_PIX_FMT_YUV444P, {112, 112, 112}, {0, 1120, 2240}, 3360},
		{100, 10, AV_PIX_FMT_NV12, {112, 112, 0}, {0, 1120, 0}, 1680},
		{100, 10, AV_PIX_FMT_BGR24, {304, 0, 0}, {0, 0, 0}, 3040},
		{100, 10, AV_PIX_FMT_RGB24, {304, 0, 0}, {0, 0, 0}, 3040},
		{100, 10, AV_PIX_FMT_GRAY8, {0, 0, 0}, {0, 0, 0}, 0},
	};
	for(const auto& c : cases) {
		SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.format)) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
		std::unique_ptr<AVFrameWrapper> frame = CreateVideoFrame(c.w, c.h, c.format, nullptr);
		AVFrame* f = frame->GetFrame();
		EXPECT_EQ(frame->GetFrameData()->GetSize(), c.total);
		EXPECT_EQ(GetVideoFrameSize(c.w, c.h, c.format), c.total);
		EXPECT_EQ(f->width, int(c.w));
		EXPECT_EQ(f->height, int(c.h));
		EXPECT_EQ(f->format, c.format);
		EXPECT_EQ(f->sample_aspect_ratio.num, 1);
		EXPECT_EQ(f->sample_aspect_ratio.den, 1);
		for(int i = 0; i < 3; ++i) {
			EXPECT_EQ(f->linesize[i], c.linesize[i]) << "plane " << i;
			// A line size of 0 marks a plane the format lacks, so its data pointer must be null;
			// other planes are measured from the start of the shared block.
			if(c.linesize[i] != 0)
				EXPECT_EQ(size_t(f->data[i] - frame->GetFrameData()->GetData()), c.offset[i]) << "plane " << i;
			else
				EXPECT_EQ(f->data[i], nullptr);
		}
	}
}

TEST(Frames, ReuseSharesTheBlock) {
	std::unique_ptr<AVFrameWrapper> first = CreateVideoFrame(64, 64, AV_PIX_FMT_YUV420P, nullptr);
	// Passing the first frame's data block makes the second frame lay its planes into that same
	// block rather than allocate its own.
	std::unique_ptr<AVFrameWrapper> second = CreateVideoFrame(64, 64, AV_PIX_FMT_YUV420P, first->GetFrameData());
	EXPECT_EQ(first->GetFrameData(), second->GetFrameData());
	EXPECT_EQ(first->GetFrame()->data[2], second->GetFrame()->data[2]);
}

TEST(Frames, ReleaseKeepsDataAliveUntilLibavUnreferences) {
	std::weak_ptr<AVFrameData> watch;
	AVFrame* frame;
	{
		std::unique_ptr<AVFrameWrapper> wrapper = CreateVideoFrame(32, 32, AV_PIX_FMT_BGRA, nullptr);
		watch = wrapper->GetFrameData();
		// Release hands the AVFrame to the caller and empties the wrapper; the block stays alive
		// through the frame's own buffer reference.
		frame = wrapper->Release();
		EXPECT_EQ(wrapper->GetFrame(), nullptr);
	}
	ASSERT_FALSE(watch.expired());
	// libav may add references of its own (as an encoder does) and drop them on any thread.
	AVFrame* extra = av_frame_clone(frame);
	ASSERT_NE(extra, nullptr);
	av_frame_free(&frame);
	EXPECT_FALSE(watch.expired());
	// The last reference is freed on another thread, and that alone must drop the block.
	std::thread([&] { av_frame_free(&extra); }).join();
	EXPECT_TRUE(watch.expired());
}

TEST(Frames, PacketsAndLibavQueries) {
	AVPacketWrapper empty;
	EXPECT_EQ(empty.GetPacket()->size, 0);
	AVPacketWrapper sized(1000);
	EXPECT_EQ(sized.GetPacket()->size, 1000);

	EXPECT_TRUE(AVFormatIsInstalled("matroska"));
	EXPECT_FALSE(AVFormatIsInstalled("no-such-format"));
	EXPECT_TRUE(AVCodecIsInstalled("libx264"));
	EXPECT_FALSE(AVCodecIsInstalled("no-such-codec"));

	const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
	ASSERT_NE(x264, nullptr);
	EXPECT_TRUE(AVCodecSupportsPixelFormat(x264, AV_PIX_FMT_YUV420P));
	EXPECT_FALSE(AVCodecSupportsPixelFormat(x264, AV_PIX_FMT_BGRA));
	const AVCodec* vorbis = avcodec_find_encoder_by_name("libvorbis");
	ASSERT_NE(vorbis, nullptr);
	EXPECT_TRUE(AVCodecSupportsSampleFormat(vorbis, AV_SAMPLE_FMT_FLTP));
	EXPECT_FALSE(AVCodecSupportsSampleFormat(vorbis, AV_SAMPLE_FMT_S16));
	// A codec without a published list accepts every format.
	const AVCodec* rawvideo = avcodec_find_encoder_by_name("rawvideo");
	ASSERT_NE(rawvideo, nullptr);
	// This check keeps the case meaningful: the assertion below only tests the no-list path if
	// rawvideo really publishes no list.
	ASSERT_EQ(rawvideo->pix_fmts, nullptr);
	EXPECT_TRUE(AVCodecSupportsPixelFormat(rawvideo, AV_PIX_FMT_BGRA));
}

TEST(TempBuffer, GrowthRule) {
	TempBuffer<float> buffer;
	EXPECT_EQ(buffer.GetSize(), 0u);
	const struct {
		size_t request, capacity;
	} steps[] = {{100, 100}, {200, 250}, {150, 250}, {250, 250}, {251, 313}};
	for(const auto& s : steps) {
		buffer.Alloc(s.request);
		EXPECT_EQ(buffer.GetSize(), s.capacity) << s.request;
		EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.GetData()) % 16, 0u);
	}
}

TEST(TempBuffer, CopyKeepsOldContents) {
	TempBuffer<uint8_t> buffer;
	buffer.Alloc(4);
	for(int i = 0; i < 4; ++i)
		buffer[i] = uint8_t(i + 1);
	// The second argument copies the old contents over while growing from 4 to at least 1000
	// elements.
	buffer.Alloc(1000, true);
	for(int i = 0; i < 4; ++i)
		EXPECT_EQ(buffer[i], i + 1);
}

TEST(Exceptions, WhatIsTheClassName) {
	EXPECT_STREQ(LibavException().what(), "LibavException");
	EXPECT_STREQ(WASAPIException().what(), "WASAPIException");
	EXPECT_STREQ(ResamplerException().what(), "ResamplerException");
	EXPECT_STREQ(CommandLineException().what(), "CommandLineException");
	EXPECT_STREQ(ScreenCaptureException().what(), "ScreenCaptureException");
}

TEST(Clock, MonotonicMicroseconds) {
	int64_t a = hrt_time_micro();
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	int64_t b = hrt_time_micro();
	// The sleep lasts at least 20 ms, so the clock must advance by at least 20000 microseconds.
	EXPECT_GE(b - a, 20000);
}
