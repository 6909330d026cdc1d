#include "av/SourceSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records the order in which sinks are called.
struct CallLog {
	std::vector<std::string> calls;
};

class RecordingVideoSink : public VideoSink {
public:
	CallLog* log;
	std::string name;
	RecordingVideoSink(CallLog* log, std::string name) : log(log), name(std::move(name)) {}
	~RecordingVideoSink() { ConnectVideoSource(nullptr); }
	void ReadVideoFrame(unsigned int, unsigned int, const uint8_t* const*, const int*, AVPixelFormat, int, int64_t) override {
		log->calls.push_back(name + ":frame");
	}
};

class PingVideoSink : public RecordingVideoSink {
public:
	int64_t wish;
	PingVideoSink(CallLog* log, std::string name, int64_t wish) : RecordingVideoSink(log, std::move(name)), wish(wish) {}
	int64_t GetNextVideoTimestamp() override { return wish; }
	void ReadVideoPing(int64_t timestamp) override { log->calls.push_back(name + ":ping" + std::to_string(timestamp)); }
};

class RecordingAudioSink : public AudioSink {
public:
	CallLog* log;
	std::string name;
	bool hole;
	RecordingAudioSink(CallLog* log, std::string name, bool hole) : log(log), name(std::move(name)), hole(hole) {}
	~RecordingAudioSink() { ConnectAudioSource(nullptr); }
	void ReadAudioSamples(unsigned int, unsigned int, AVSampleFormat, unsigned int count, const uint8_t*, int64_t) override {
		log->calls.push_back(name + ":samples" + std::to_string(count));
	}
	void ReadAudioHole() override {
		if(hole)
			log->calls.push_back(name + ":hole");
		else
			AudioSink::ReadAudioHole();
	}
};

void PushFrame(VideoSource& source) {
	source.PushVideoFrame(0, 0, nullptr, nullptr, AV_PIX_FMT_BGRA, 0, 0);
}

}

TEST(SourceSink, PriorityOrderAndReconnect) {
	CallLog log;
	VideoSource source;
	RecordingVideoSink first(&log, "first"), second(&log, "second"), third(&log, "third");
	first.ConnectVideoSource(&source, 0);
	second.ConnectVideoSource(&source, -1);
	third.ConnectVideoSource(&source, 0);
	PushFrame(source);
	EXPECT_EQ(log.calls, (std::vector<std::string>{"first:frame", "third:frame", "second:frame"}));

	// Same source and priority: the place is kept.
	log.calls.clear();
	first.ConnectVideoSource(&source, 0);
	PushFrame(source);
	EXPECT_EQ(log.calls, (std::vector<std::string>{"first:frame", "third:frame", "second:frame"}));

	// Another priority moves the sink.
	log.calls.clear();
	second.ConnectVideoSource(&source, 5);
	first.ConnectVideoSource(&source, -2);
	PushFrame(source);
	EXPECT_EQ(log.calls, (std::vector<std::string>{"second:frame", "third:frame", "first:frame"}));

	// Disconnecting removes only that sink.
	log.calls.clear();
	third.ConnectVideoSource(nullptr);
	PushFrame(source);
	EXPECT_EQ(log.calls, (std::vector<std::string>{"second:frame", "first:frame"}));
}

TEST(SourceSink, PingsAndWishesOnlyFromSinksThatHaveThem) {
	CallLog log;
	VideoSource source;
	EXPECT_EQ(source.CalculateNextVideoTimestamp(), INT64_MIN);
	RecordingVideoSink plain(&log, "plain");
	plain.ConnectVideoSource(&source, 10);
	EXPECT_EQ(source.CalculateNextVideoTimestamp(), INT64_MIN);
	PingVideoSink no_wish(&log, "nowish", INT64_MIN), wish(&log, "wish", 1234), later(&log, "later", 99);
	no_wish.ConnectVideoSource(&source, 5);
	wish.ConnectVideoSource(&source, 0);
	later.ConnectVideoSource(&source, -1);
	EXPECT_EQ(source.CalculateNextVideoTimestamp(), 1234);
	source.PushVideoPing(7);
	source.PushVideoPing(8);
	EXPECT_EQ(log.calls, (std::vector<std::string>{"nowish:ping7", "wish:ping7", "later:ping7", "nowish:ping8", "wish:ping8", "later:ping8"}));
}

TEST(SourceSink, AudioSamplesAndHoles) {
	CallLog log;
	AudioSource source;
	RecordingAudioSink without(&log, "without", false), with(&log, "with", true);
	without.ConnectAudioSource(&source, 0);
	with.ConnectAudioSource(&source, -1);
	float samples[8] = {};
	source.PushAudioSamples(2, 48000, AV_SAMPLE_FMT_FLT, 4, reinterpret_cast<const uint8_t*>(samples), 0);
	source.PushAudioHole();
	source.PushAudioHole();
	EXPECT_EQ(log.calls, (std::vector<std::string>{"without:samples4", "with:samples4", "with:hole", "with:hole"}));
}

TEST(SourceSink, DestroyingSourceFirstLeavesSinksSafe) {
	CallLog log;
	auto source = std::make_unique<VideoSource>();
	auto a = std::make_unique<RecordingVideoSink>(&log, "a");
	auto b = std::make_unique<RecordingVideoSink>(&log, "b");
	a->ConnectVideoSource(source.get(), 0);
	b->ConnectVideoSource(source.get(), 0);
	source.reset();
	// The sinks no longer point at the dead source; destroying them (which disconnects) is safe.
	a.reset();
	b.reset();
	SUCCEED();
}

TEST(SourceSink, DisconnectFromAnotherThreadWaitsForARunningPush) {
	class SlowSink : public VideoSink {
	public:
		std::atomic<bool> inside{false}, destroyed{false};
		std::atomic<int> frames_after_destruction{0};
		~SlowSink() {
			ConnectVideoSource(nullptr);
			destroyed = true;
		}
		void ReadVideoFrame(unsigned int, unsigned int, const uint8_t* const*, const int*, AVPixelFormat, int, int64_t) override {
			inside = true;
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			if(destroyed)
				++frames_after_destruction;
			inside = false;
		}
	};
	VideoSource source;
	auto sink = std::make_unique<SlowSink>();
	SlowSink* raw = sink.get();
	sink->ConnectVideoSource(&source);
	std::atomic<bool> stop{false};
	std::thread pusher([&] {
		while(!stop)
			PushFrame(source);
	});
	while(!raw->inside)
		std::this_thread::yield();
	// Disconnect happens mid-push: the destructor must wait until the push has returned.
	bool was_inside = raw->inside;
	int after = 0;
	{
		sink->ConnectVideoSource(nullptr);
		after = raw->frames_after_destruction;
		EXPECT_FALSE(raw->inside);
		sink.reset();
	}
	stop = true;
	pusher.join();
	EXPECT_TRUE(was_inside);
	EXPECT_EQ(after, 0);
}
