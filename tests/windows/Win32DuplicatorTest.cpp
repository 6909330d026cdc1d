// The duplicated monitor's image, driven by frames the test scripts (desktop duplication itself needs a
// graphics driver that offers it): what is read, when, and what the caller is told. And the search for
// the monitor's output among adapters and outputs that fail to enumerate.
#include "FakeCom.h"

#include "platform/Clock.h"
#include "platform/win/Win32Screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

using Platform::DuplicationFrames;
using Platform::ScreenRect;
using Result = Platform::ScreenDuplicator::AcquireResult;

// A monitor left of and above the primary one, so desktop and monitor coordinates differ in sign.
constexpr ScreenRect MONITOR = {-64, -10, 0, 38};
constexpr int WIDTH = 64, HEIGHT = 48;

struct Frame {
	std::vector<ScreenRect> parts; // monitor coordinates
	uint32_t colour;
	// Only the pointer moved, before any frame brought the desktop's image.
	bool pointer_only = false;
};

// What the scripted monitor shows and what was asked of it, shared between test and frame source.
struct Script {
	std::vector<uint32_t> screen = std::vector<uint32_t>(WIDTH * HEIGHT, 0);
	std::deque<Frame> frames;
	// What Wait reports instead of frames (FRAME: nothing goes wrong).
	DuplicationFrames::WaitResult failed_wait = DuplicationFrames::WaitResult::FRAME;
	bool lost_on_read = false;
	std::vector<unsigned int> waits; // timeouts asked for
	std::vector<ScreenRect> reads;
};

class ScriptedFrames : public DuplicationFrames {
	Script* m_script;
public:
	explicit ScriptedFrames(Script* script) : m_script(script) {}
	WaitResult Wait(unsigned int timeout_ms, std::vector<ScreenRect>* changed) override {
		m_script->waits.push_back(timeout_ms);
		if(m_script->failed_wait != WaitResult::FRAME)
			return m_script->failed_wait;
		if(m_script->frames.empty())
			return WaitResult::TIMEOUT;
		Frame frame = m_script->frames.front();
		m_script->frames.pop_front();
		if(frame.pointer_only)
			return WaitResult::NO_IMAGE_YET;
		for(const ScreenRect& r : frame.parts) {
			for(int32_t y = r.y1; y < r.y2; ++y) {
				for(int32_t x = r.x1; x < r.x2; ++x)
					m_script->screen[y * WIDTH + x] = frame.colour;
			}
		}
		*changed = frame.parts;
		return WaitResult::FRAME;
	}
	bool Read(const ScreenRect& part, const Platform::ScreenImage& image) override {
		if(m_script->lost_on_read)
			return false;
		m_script->reads.push_back(part);
		for(int32_t y = part.y1; y < part.y2; ++y) {
			for(int32_t x = part.x1; x < part.x2; ++x)
				std::memcpy(image.data + y * image.stride + x * 4, &m_script->screen[y * WIDTH + x], 4);
		}
		return true;
	}
};

class Win32DuplicatorTest : public testing::Test {
protected:
	Script script;
	Platform::Win32Duplicator duplicator{MONITOR, std::make_unique<ScriptedFrames>(&script)};

	// Desktop rectangle from monitor coordinates.
	static ScreenRect Desktop(const ScreenRect& r) {
		return {r.x1 + MONITOR.x1, r.y1 + MONITOR.y1, r.x2 + MONITOR.x1, r.y2 + MONITOR.y1};
	}
	uint32_t ImageAt(int32_t x, int32_t y) {
		Platform::ScreenImage image = duplicator.GetImage();
		uint32_t p;
		std::memcpy(&p, image.data + y * image.stride + x * 4, 4);
		return p;
	}
	// Whether the image equals the monitor inside `r` (monitor coordinates).
	bool ImageShowsMonitor(const ScreenRect& r) {
		for(int32_t y = r.y1; y < r.y2; ++y) {
			for(int32_t x = r.x1; x < r.x2; ++x) {
				if(ImageAt(x, y) != script.screen[y * WIDTH + x])
					return false;
			}
		}
		return true;
	}
};

// The area the caller records in these tests (monitor coordinates).
constexpr ScreenRect AREA = {8, 4, 40, 30};

TEST_F(Win32DuplicatorTest, FirstAcquireReadsTheWholeAreaAndNothingElse) {
	EXPECT_EQ(duplicator.GetRect(), MONITOR);
	Platform::ScreenImage image = duplicator.GetImage();
	EXPECT_EQ(image.width, unsigned(WIDTH));
	EXPECT_EQ(image.height, unsigned(HEIGHT));
	EXPECT_FALSE(duplicator.HasImage());

	script.frames.push_back({{{0, 0, WIDTH, HEIGHT}}, 0xff102030});
	EXPECT_EQ(duplicator.Acquire(16, Desktop(AREA)), Result::NEW_IMAGE);
	EXPECT_TRUE(duplicator.HasImage());
	EXPECT_EQ(script.reads, std::vector<ScreenRect>{AREA});
	EXPECT_TRUE(ImageShowsMonitor(AREA));
	EXPECT_EQ(ImageAt(0, 0), 0u); // outside the area: not read
	// Nothing changed since: nothing to read.
	EXPECT_EQ(duplicator.Acquire(16, Desktop(AREA)), Result::NO_NEW_IMAGE);
	EXPECT_EQ(script.reads.size(), 1u);
}

TEST_F(Win32DuplicatorTest, ChangesOutsideTheAreaAreRememberedAndReadWhenTheAreaReachesThem) {
	script.frames.push_back({{{0, 0, WIDTH, HEIGHT}}, 0xff102030});
	ASSERT_EQ(duplicator.Acquire(16, Desktop(AREA)), Result::NEW_IMAGE);
	ScreenRect outside = {50, 35, 60, 45};
	script.frames.push_back({{outside}, 0xffaabbcc});
	int64_t before = Platform::MonotonicMicroseconds();
	EXPECT_EQ(duplicator.Acquire(16, Desktop(AREA)), Result::NO_NEW_IMAGE);
	EXPECT_EQ(script.reads.size(), 1u);
	// Nothing inside the area changed from the call on.
	EXPECT_GE(duplicator.GetImageTime(), before);
	EXPECT_TRUE(duplicator.HasImage());

	// The area moves over the change (and over parts never read): read at once, without waiting.
	ScreenRect moved = {44, 30, 64, 48};
	EXPECT_EQ(duplicator.Acquire(0, Desktop(moved)), Result::NEW_IMAGE);
	EXPECT_TRUE(ImageShowsMonitor(moved));
	EXPECT_EQ(ImageAt(55, 40), 0xffaabbccu);
	// Only from inside the area.
	for(const ScreenRect& read : script.reads)
		EXPECT_TRUE(AREA.Contains(read) || moved.Contains(read));
}

TEST_F(Win32DuplicatorTest, ChangeInsideTheAreaIsReadAlone) {
	script.frames.push_back({{{0, 0, WIDTH, HEIGHT}}, 0xff102030});
	ASSERT_EQ(duplicator.Acquire(16, Desktop(AREA)), Result::NEW_IMAGE);
	// A change half inside the area: only its inside part is read.
	script.frames.push_back({{{30, 20, 50, 25}}, 0xff00ff00});
	EXPECT_EQ(duplicator.Acquire(16, Desktop(AREA)), Result::NEW_IMAGE);
	EXPECT_EQ(script.reads.back(), (ScreenRect{30, 20, 40, 25}));
	EXPECT_TRUE(ImageShowsMonitor(AREA));
	EXPECT_EQ(ImageAt(35, 22), 0xff00ff00u);
}

TEST_F(Win32DuplicatorTest, FramesThatChangeNothingInsideTheAreaDoNotEndTheWait) {
	script.frames.push_back({{{0, 0, WIDTH, HEIGHT}}, 0xff102030});
	ASSERT_EQ(duplicator.Acquire(16, Desktop(AREA)), Result::NEW_IMAGE);
	script.waits.clear();
	// One frame where only the pointer moved, one that changes a part outside the area, then the change
	// inside it: all within one Acquire.
	script.frames.push_back({{}, 0});
	script.frames.push_back({{{0, 40, 4, 44}}, 0xff0000ff});
	script.frames.push_back({{{10, 10, 12, 12}}, 0xffff0000});
	EXPECT_EQ(duplicator.Acquire(1000, Desktop(AREA)), Result::NEW_IMAGE);
	EXPECT_EQ(script.waits.size(), 3u);
	// First what is already there (no wait), then waits that never exceed the timeout.
	EXPECT_EQ(script.waits[0], 0u);
	for(unsigned int wait : script.waits)
		EXPECT_LE(wait, 1000u);
	EXPECT_EQ(ImageAt(11, 11), 0xffff0000u);
	EXPECT_EQ(ImageAt(1, 41), 0u);
}

TEST_F(Win32DuplicatorTest, WithoutAnyFrameThereIsNoImage) {
	EXPECT_EQ(duplicator.Acquire(16, Desktop(AREA)), Result::NO_NEW_IMAGE);
	EXPECT_FALSE(duplicator.HasImage());
	EXPECT_TRUE(script.reads.empty());
	// The wait was bounded by the timeout.
	ASSERT_EQ(script.waits.size(), 2u);
	EXPECT_EQ(script.waits[0], 0u);
	EXPECT_GT(script.waits[1], 0u);
	EXPECT_LE(script.waits[1], 16u);
}

// Broken for good, or stopped for now (another desktop, a mode change): the caller is told which.
TEST_F(Win32DuplicatorTest, BrokenOrInterruptedDuplicationIsReported) {
	using Wait = DuplicationFrames::WaitResult;
	struct Case {
		const char* name;
		Wait failed_wait;
		bool on_read;
		Result expected;
	};
	for(const Case c : {Case{"lost waiting", Wait::LOST, false, Result::LOST}, Case{"lost reading", Wait::FRAME, true, Result::LOST},
						Case{"interrupted", Wait::INTERRUPTED, false, Result::INTERRUPTED}}) {
		SCOPED_TRACE(c.name);
		Script broken;
		Platform::Win32Duplicator lost(MONITOR, std::make_unique<ScriptedFrames>(&broken));
		broken.frames.push_back({{{0, 0, WIDTH, HEIGHT}}, 0xff102030});
		broken.failed_wait = c.failed_wait;
		broken.lost_on_read = c.on_read;
		EXPECT_EQ(lost.Acquire(16, Desktop(AREA)), c.expected);
		EXPECT_FALSE(lost.HasImage());
	}
}

// A first frame that only moved the pointer has no desktop image behind it: nothing is read until a
// frame brings one.
TEST_F(Win32DuplicatorTest, PointerOnlyFirstFrameReadsNothing) {
	script.frames.push_back({{}, 0, true});
	EXPECT_EQ(duplicator.Acquire(16, Desktop(AREA)), Result::NO_NEW_IMAGE);
	EXPECT_FALSE(duplicator.HasImage());
	EXPECT_TRUE(script.reads.empty());
	script.frames.push_back({{{0, 0, WIDTH, HEIGHT}}, 0xff405060});
	EXPECT_EQ(duplicator.Acquire(16, Desktop(AREA)), Result::NEW_IMAGE);
	EXPECT_TRUE(ImageShowsMonitor(AREA));
}

// ---- The search for the output ----

// Just enough of a DXGI object for the search: everything it does not call fails.
template<class Interface>
class FakeDxgiObject : public FakeCom<Interface> {
public:
	HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override { *parent = nullptr; return E_NOTIMPL; }
};

// A failing enumeration answers `failure` this many times before it says "no more", so that a search
// that asks again and again ends (and shows in the count).
constexpr int FAILURES_BEFORE_END = 100;

HRESULT Enumerate(UINT index, int* calls, HRESULT failure, UINT count) {
	++*calls;
	if(index < count)
		return S_OK;
	return (failure != S_OK && *calls <= FAILURES_BEFORE_END)? failure : DXGI_ERROR_NOT_FOUND;
}

class FakeAdapter : public FakeDxgiObject<IDXGIAdapter1> {
public:
	HRESULT output_failure = S_OK;
	int output_calls = 0;
	HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput** output) override {
		*output = nullptr;
		return Enumerate(index, &output_calls, output_failure, 0);
	}
	HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC*) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID, LARGE_INTEGER*) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1*) override { return E_NOTIMPL; }
};

class FakeFactory : public FakeDxgiObject<IDXGIFactory1> {
public:
	FakeAdapter adapter;
	UINT adapter_count = 0;
	HRESULT adapter_failure = S_OK;
	int adapter_calls = 0;
	HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** result) override {
		HRESULT r = Enumerate(index, &adapter_calls, adapter_failure, adapter_count);
		*result = (r == S_OK)? &adapter : nullptr;
		return r;
	}
	HRESULT STDMETHODCALLTYPE EnumAdapters(UINT, IDXGIAdapter**) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND, UINT) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND*) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown*, DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain**) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(HMODULE, IDXGIAdapter**) override { return E_NOTIMPL; }
	WINBOOL STDMETHODCALLTYPE IsCurrent() override { return TRUE; }
};

TEST(DxgiFrames, SearchEndsAtTheFirstFailureAndFindsNoMonitor) {
	struct Case {
		const char* name;
		UINT adapters;
		HRESULT adapter_failure, output_failure;
		int adapter_calls, output_calls;
	};
	const Case cases[] = {
		{"no adapter", 0, S_OK, S_OK, 1, 0},
		{"an adapter without outputs", 1, S_OK, S_OK, 2, 1},
		{"adapters that fail to enumerate", 0, E_FAIL, S_OK, 1, 0},
		{"outputs that fail to enumerate", 1, S_OK, DXGI_ERROR_DEVICE_REMOVED, 2, 1},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.name);
		FakeFactory factory;
		factory.adapter_count = c.adapters;
		factory.adapter_failure = c.adapter_failure;
		factory.adapter.output_failure = c.output_failure;
		ScreenRect monitor;
		Platform::ScreenPlatform::DuplicationStatus status;
		Platform::UserText error;
		EXPECT_EQ(Platform::DxgiFrames::Create(&factory, {0, 0, 10, 10}, &monitor, &status, &error), nullptr);
		EXPECT_EQ(factory.adapter_calls, c.adapter_calls);
		EXPECT_EQ(factory.adapter.output_calls, c.output_calls);
		// Nothing to duplicate at all: asking again with the next frame would not help.
		EXPECT_EQ(status, Platform::ScreenPlatform::DuplicationStatus::UNAVAILABLE);
		EXPECT_FALSE(error.IsEmpty());
	}
}

}
