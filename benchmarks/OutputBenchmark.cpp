// The cost of the threaded output path (encoder queue and thread, muxer queue and thread) against
// encoding and muxing the same frames directly on one thread. Both write raw NV12 video into
// Matroska, so the codec does little work and the pipeline's own overhead shows.
#include "av/AVWrapper.h"
#include "output/Muxer.h"
#include "output/VideoEncoder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// 300 frames at 30 frames per second: 10 seconds of small raw video per iteration.
constexpr unsigned int BENCH_WIDTH = 320, BENCH_HEIGHT = 240, BENCH_FRAME_RATE = 30, BENCH_FRAMES = 300;

// The process id keeps concurrent runs from writing the same file.
std::string BenchFile() {
	return "/tmp/vistrel-output-benchmark-" + std::to_string(getpid()) + ".mkv";
}

std::unique_ptr<AVFrameWrapper> BenchFrame(unsigned int index) {
	std::unique_ptr<AVFrameWrapper> frame = CreateVideoFrame(BENCH_WIDTH, BENCH_HEIGHT, AV_PIX_FMT_NV12, nullptr);
	// Every byte gets index & 0xff, so frames differ and wrap after 256; pts is the frame number,
	// which the direct path reads in a 1/30 s time base.
	std::memset(frame->GetFrameData()->GetData(), int(index & 0xff), frame->GetFrameData()->GetSize());
	frame->GetFrame()->pts = index;
	return frame;
}

void BM_OutputPipelineRawVideo(benchmark::State& state) {
	// Only errors are logged, so libav output does not add to the timing.
	av_log_set_level(AV_LOG_ERROR);
	std::string file = BenchFile();
	for(auto _ : state) {
		// A whole Muxer is built and torn down each iteration, so starting and stopping its
		// threads is timed too.
		Muxer muxer("matroska", QString::fromStdString(file));
		VideoEncoder* video = muxer.AddVideoEncoder("rawvideo", {}, 0, BENCH_WIDTH, BENCH_HEIGHT, BENCH_FRAME_RATE);
		muxer.Start();
		for(unsigned int i = 0; i < BENCH_FRAMES; ++i)
			video->AddFrame(BenchFrame(i));
		muxer.Finish();
		// IsFinished is polled every 200 µs after Finish, so the measured time can run up to 200
		// µs past the real end.
		while(!muxer.IsFinished())
			std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	std::remove(file.c_str());
	state.SetItemsProcessed(int64_t(state.iterations()) * BENCH_FRAMES);
}

void BM_DirectLibavRawVideo(benchmark::State& state) {
	av_log_set_level(AV_LOG_ERROR);
	std::string file = BenchFile();
	for(auto _ : state) {
		AVFormatContext* fc = nullptr;
		avformat_alloc_output_context2(&fc, nullptr, "matroska", file.c_str());
		const AVCodec* codec = avcodec_find_encoder_by_name("rawvideo");
		AVStream* stream = avformat_new_stream(fc, nullptr);
		AVCodecContext* cc = avcodec_alloc_context3(codec);
		cc->width = BENCH_WIDTH;
		cc->height = BENCH_HEIGHT;
		cc->time_base = AVRational{1, int(BENCH_FRAME_RATE)};
		cc->pix_fmt = AV_PIX_FMT_NV12;
		stream->time_base = cc->time_base;
		avcodec_open2(cc, codec, nullptr);
		avcodec_parameters_from_context(stream->codecpar, cc);
		avio_open(&fc->pb, file.c_str(), AVIO_FLAG_WRITE);
		if(avformat_write_header(fc, nullptr) < 0) {
			state.SkipWithError("header");
			break;
		}
		AVPacket* packet = av_packet_alloc();
		// One extra pass sends a null frame, which flushes the encoder; its remaining packets come
		// out of the same receive loop.
		for(unsigned int i = 0; i < BENCH_FRAMES + 1; ++i) {
			AVFrame* frame = nullptr;
			if(i < BENCH_FRAMES)
				frame = BenchFrame(i)->Release();
			avcodec_send_frame(cc, frame);
			av_frame_free(&frame);
			while(avcodec_receive_packet(cc, packet) == 0) {
				// Codec and stream time bases start equal, so the rescale only matters if
				// avformat_write_header changed the stream's time base.
				av_packet_rescale_ts(packet, cc->time_base, stream->time_base);
				packet->stream_index = 0;
				av_interleaved_write_frame(fc, packet);
			}
		}
		av_write_trailer(fc);
		av_packet_free(&packet);
		avcodec_free_context(&cc);
		avio_closep(&fc->pb);
		avformat_free_context(fc);
	}
	std::remove(file.c_str());
	state.SetItemsProcessed(int64_t(state.iterations()) * BENCH_FRAMES);
}

}

// Real time, because the pipeline's work runs on its own threads, which the main thread's CPU time
// would miss.
BENCHMARK(BM_OutputPipelineRawVideo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectLibavRawVideo)->Unit(benchmark::kMillisecond)->UseRealTime();
