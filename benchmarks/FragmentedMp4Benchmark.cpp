// What recording MP4 as fragments costs: muxing the packets of a recording fragmented (as the
// program does while it records) against muxing them into a regular MP4 in one go, and rewriting a
// finished fragmented recording with its index in front (what saving adds). The recording is the
// file named by VISTREL_BENCH_MP4 (benchmarks/record/fragmented-mp4.sh makes a 10-minute 1080p30
// one); without it the benchmarks skip.
#include "output/FragmentedMp4.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QString>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct Recording {
	std::vector<AVCodecParameters*> streams;
	std::vector<AVRational> time_bases;
	std::vector<AVPacket*> packets;
	double seconds = 0.0;
};

// The packets of the recording, read once.
const Recording* LoadRecording() {
	static std::unique_ptr<Recording> recording;
	static bool tried = false;
	if(tried)
		return recording.get();
	tried = true;
	const char* file = getenv("VISTREL_BENCH_MP4");
	AVFormatContext* input = nullptr;
	if(file == nullptr || avformat_open_input(&input, file, nullptr, nullptr) < 0)
		return nullptr;
	avformat_find_stream_info(input, nullptr);
	recording.reset(new Recording());
	for(unsigned int i = 0; i < input->nb_streams; ++i) {
		AVCodecParameters* parameters = avcodec_parameters_alloc();
		avcodec_parameters_copy(parameters, input->streams[i]->codecpar);
		recording->streams.push_back(parameters);
		recording->time_bases.push_back(input->streams[i]->time_base);
	}
	AVPacket* packet = av_packet_alloc();
	while(av_read_frame(input, packet) >= 0) {
		recording->packets.push_back(av_packet_clone(packet));
		av_packet_unref(packet);
	}
	av_packet_free(&packet);
	recording->seconds = double(input->duration) / AV_TIME_BASE;
	avformat_close_input(&input);
	return recording.get();
}

std::string TempFile(const char* name) {
	return "/tmp/vistrel-fragmented-benchmark-" + std::to_string(getpid()) + "-" + name + ".mp4";
}

void Mux(const Recording& recording, const std::string& file, const char* movflags) {
	AVFormatContext* output = nullptr;
	avformat_alloc_output_context2(&output, nullptr, "mp4", file.c_str());
	for(size_t i = 0; i < recording.streams.size(); ++i) {
		AVStream* stream = avformat_new_stream(output, nullptr);
		avcodec_parameters_copy(stream->codecpar, recording.streams[i]);
		stream->codecpar->codec_tag = 0;
		stream->time_base = recording.time_bases[i];
	}
	avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE);
	AVDictionary* options = nullptr;
	if(movflags != nullptr) {
		av_dict_set(&options, "movflags", movflags, 0);
		output->flush_packets = 1;
	}
	avformat_write_header(output, &options);
	av_dict_free(&options);
	AVPacket* packet = av_packet_alloc();
	for(AVPacket* source : recording.packets) {
		av_packet_ref(packet, source);
		unsigned int index = (unsigned int) packet->stream_index;
		av_packet_rescale_ts(packet, recording.time_bases[index], output->streams[index]->time_base);
		av_interleaved_write_frame(output, packet);
	}
	av_packet_free(&packet);
	av_write_trailer(output);
	avio_closep(&output->pb);
	avformat_free_context(output);
}

// CPU time of muxing the whole recording; the counter gives it per recorded second.
void BM_MuxRecording(benchmark::State& state) {
	const Recording* recording = LoadRecording();
	if(recording == nullptr) {
		state.SkipWithError("set VISTREL_BENCH_MP4 (benchmarks/record/fragmented-mp4.sh)");
		return;
	}
	bool fragmented = (state.range(0) != 0);
	std::string file = TempFile(fragmented? "fragmented" : "regular");
	QString flags = GetFragmentedMovFlags("mp4");
	for(auto _ : state)
		Mux(*recording, file, fragmented? flags.toUtf8().constData() : nullptr);
	unlink(file.c_str());
	state.counters["recorded_s"] = recording->seconds;
	state.SetLabel(fragmented? "fragmented, as while recording" : "regular MP4");
}
BENCHMARK(BM_MuxRecording)->Arg(0)->Arg(1)->ArgName("fragmented")->Unit(benchmark::kMillisecond)->Iterations(3);

// Wall time of rewriting the finished fragmented recording with its index in front.
void BM_RewriteFragmentedRecording(benchmark::State& state) {
	const Recording* recording = LoadRecording();
	if(recording == nullptr) {
		state.SkipWithError("set VISTREL_BENCH_MP4 (benchmarks/record/fragmented-mp4.sh)");
		return;
	}
	std::string file = TempFile("rewrite");
	QString flags = GetFragmentedMovFlags("mp4");
	for(auto _ : state) {
		state.PauseTiming();
		Mux(*recording, file, flags.toUtf8().constData());
		state.ResumeTiming();
		QString error;
		if(!RewriteFragmentedFile(QString::fromStdString(file), "mp4", &error))
			state.SkipWithError(error.toStdString().c_str());
	}
	unlink(file.c_str());
	state.counters["recorded_s"] = recording->seconds;
}
BENCHMARK(BM_RewriteFragmentedRecording)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}
