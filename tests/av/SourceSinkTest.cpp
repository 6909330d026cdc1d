#include "av/SourceSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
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
	~PingVideoSink() override { ConnectVideoSource(nullptr); }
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

// A sink that forgets to disconnect in its own destructor.
class ForgetfulSink : public VideoSink {
public:
	int* frames;
	explicit ForgetfulSink(int* frames) : frames(frames) {}
	void ReadVideoFrame(unsigned int, unsigned int, const uint8_t* const*, const int*, AVPixelFormat, int, int64_t) override {
		++*frames;
	}
};

#ifndef NDEBUG
TEST(SourceSinkDeathTest, DestroyingAConnectedSinkIsCaught) {
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	int frames = 0;
	EXPECT_DEATH({
		VideoSource source;
		ForgetfulSink sink(&frames);
		sink.ConnectVideoSource(&source);
	}, "still connected");
}
#else
TEST(SourceSink, DestroyingAConnectedSinkStillRemovesItFromTheSource) {
	VideoSource source;
	int forgotten_frames = 0, frames = 0;
	ForgetfulSink stays(&frames);
	stays.ConnectVideoSource(&source);
	{
		ForgetfulSink forgotten(&forgotten_frames);
		forgotten.ConnectVideoSource(&source, 1);
	}
	// A source that still listed the dead sink would call into freed memory here.
	PushFrame(source);
	EXPECT_EQ(frames, 1);
	EXPECT_EQ(forgotten_frames, 0);
	stays.ConnectVideoSource(nullptr);
}
#endif

namespace {

// What a sink shares with the test about its own end; outlives the sink. Calls of one source never
// overlap, so `inside` has one writer.
struct TeardownProbe {
	std::atomic<int> calls{0}, late_calls{0};
	std::atomic<bool> inside{false}, torn_down{false}, inside_at_teardown{false};
};

// Does a little work on state of its own in every call, so that a call arriving after the teardown
// began would also touch freed memory (which the sanitizer builds report).
class ProbeCalls {
	TeardownProbe* m_probe;
	std::vector<int> m_state;
public:
	explicit ProbeCalls(TeardownProbe* probe) : m_probe(probe), m_state(64, 0) {}
	void Call() {
		m_probe->inside = true;
		++m_probe->calls;
		if(m_probe->torn_down)
			++m_probe->late_calls;
		for(int& v : m_state)
			++v;
		m_probe->inside = false;
	}
	void TearDown() {
		m_probe->inside_at_teardown = m_probe->inside.load();
		m_probe->torn_down = true;
	}
};

class ProbedVideoSink : public VideoSink {
	ProbeCalls m_calls;
public:
	explicit ProbedVideoSink(TeardownProbe* probe) : m_calls(probe) {}
	~ProbedVideoSink() override {
		ConnectVideoSource(nullptr);
		m_calls.TearDown();
	}
	// No wish, so that the source asks every sink.
	int64_t GetNextVideoTimestamp() override {
		m_calls.Call();
		return INT64_MIN;
	}
	void ReadVideoFrame(unsigned int, unsigned int, const uint8_t* const*, const int*, AVPixelFormat, int, int64_t) override {
		m_calls.Call();
	}
	void ReadVideoPing(int64_t) override { m_calls.Call(); }
};

class ProbedAudioSink : public AudioSink {
	ProbeCalls m_calls;
public:
	explicit ProbedAudioSink(TeardownProbe* probe) : m_calls(probe) {}
	~ProbedAudioSink() override {
		ConnectAudioSource(nullptr);
		m_calls.TearDown();
	}
	void ReadAudioSamples(unsigned int, unsigned int, AVSampleFormat, unsigned int, const uint8_t*, int64_t) override {
		m_calls.Call();
	}
	void ReadAudioHole() override { m_calls.Call(); }
};

enum class Push { FRAME, PING, WISH, SAMPLES, HOLE };

struct TeardownCase {
	const char* name;
	Push push;
};

// Spins until `done` (the other thread runs flat out); false if that takes unreasonably long.
template<typename F>
bool SpinUntil(F done) {
	auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	while(!done()) {
		if(std::chrono::steady_clock::now() > give_up)
			return false;
		std::this_thread::yield();
	}
	return true;
}

}

class SinkTeardown : public testing::TestWithParam<TeardownCase> {};

// Sinks are created, connected and destroyed on this thread while the source's thread pushes
// without pause; each is destroyed while that thread is inside one of its read operations.
TEST_P(SinkTeardown, NoCallReachesASinkOnceItsDestructorRuns) {
	constexpr int ROUNDS = 200;
	const Push push = GetParam().push;
	const bool video = (push == Push::FRAME || push == Push::PING || push == Push::WISH);
	VideoSource video_source;
	AudioSource audio_source;
	BaseSource* source = video? static_cast<BaseSource*>(&video_source) : static_cast<BaseSource*>(&audio_source);
	auto make_sink = [video](TeardownProbe* probe) -> std::unique_ptr<BaseSink> {
		if(video)
			return std::make_unique<ProbedVideoSink>(probe);
		return std::make_unique<ProbedAudioSink>(probe);
	};

	// Neighbours before and after the destroyed sinks' place, so the list changes under running pushes.
	TeardownProbe neighbour_probes[2];
	std::unique_ptr<BaseSink> before = make_sink(&neighbour_probes[0]), after = make_sink(&neighbour_probes[1]);
	before->ConnectBaseSource(source, 1);
	after->ConnectBaseSource(source, -1);

	std::atomic<bool> stop{false};
	std::atomic<int64_t> pushes{0};
	std::thread pusher([&] {
		float samples[2 * 16] = {};
		while(!stop) {
			switch(push) {
				case Push::FRAME: video_source.PushVideoFrame(0, 0, nullptr, nullptr, AV_PIX_FMT_BGRA, 0, 0); break;
				case Push::PING: video_source.PushVideoPing(0); break;
				case Push::WISH: video_source.CalculateNextVideoTimestamp(); break;
				case Push::SAMPLES: {
					audio_source.PushAudioSamples(2, 48000, AV_SAMPLE_FMT_FLT, 16, reinterpret_cast<const uint8_t*>(samples), 0);
					break;
				}
				case Push::HOLE: audio_source.PushAudioHole(); break;
			}
			++pushes;
		}
	});

	std::deque<TeardownProbe> probes;
	for(int round = 0; round < ROUNDS; ++round) {
		TeardownProbe& probe = probes.emplace_back();
		std::unique_ptr<BaseSink> sink = make_sink(&probe);
		sink->ConnectBaseSource(source, 0);
		ASSERT_TRUE(SpinUntil([&] { return probe.inside.load(); }));
		sink.reset();
	}
	// Keep pushing a while after the last teardown, so a late call has its chance.
	int64_t pushes_at_end = pushes;
	EXPECT_TRUE(SpinUntil([&] { return pushes >= pushes_at_end + 1000; }));
	stop = true;
	pusher.join();

	int returned_during_a_call = 0, with_late_calls = 0;
	for(const TeardownProbe& probe : probes) {
		returned_during_a_call += probe.inside_at_teardown;
		with_late_calls += (probe.late_calls != 0);
	}
	EXPECT_EQ(returned_during_a_call, 0) << "rounds in which the disconnect returned while a call was running";
	EXPECT_EQ(with_late_calls, 0) << "rounds in which a call arrived after the teardown began";
	EXPECT_GT(neighbour_probes[0].calls, ROUNDS);
	EXPECT_GT(neighbour_probes[1].calls, ROUNDS);
	EXPECT_EQ(neighbour_probes[0].late_calls + neighbour_probes[1].late_calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Pushes, SinkTeardown, testing::Values(
	TeardownCase{"Frame", Push::FRAME},
	TeardownCase{"Ping", Push::PING},
	TeardownCase{"Wish", Push::WISH},
	TeardownCase{"Samples", Push::SAMPLES},
	TeardownCase{"Hole", Push::HOLE}),
	[](const testing::TestParamInfo<TeardownCase>& info) { return std::string(info.param.name); });
