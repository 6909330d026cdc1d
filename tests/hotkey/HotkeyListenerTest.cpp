// The listener's bookkeeping over an in-memory hotkey service: which combinations are grabbed while
// callbacks come and go, which callbacks a press reaches and in which order, and what a refused grab
// leaves behind.
#include "FakeHotkeyService.h"
#include "gui/HotkeyListener.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <cstdlib>
#include <optional>

namespace {

constexpr unsigned int KEY_R = 0x52, KEY_T = 0x54;
constexpr unsigned int CTRL_SHIFT = Platform::HOTKEY_MODIFIER_CTRL | Platform::HOTKEY_MODIFIER_SHIFT;
constexpr Platform::HotkeyCombination CTRL_SHIFT_R{KEY_R, CTRL_SHIFT}, CTRL_SHIFT_T{KEY_T, CTRL_SHIFT};

const QString REFUSED_WARNING =
	"[HotkeyListener::GrabHotkey] Warning: Can't register hotkey, it may already be in use by another application.";

class HotkeyListenerTest : public testing::TestWithParam<bool> {
protected:
	std::shared_ptr<FakeHotkeyState> m_state = std::make_shared<FakeHotkeyState>();
	// Parameter: whether the service offers a descriptor (else the listener polls it).
	std::unique_ptr<HotkeyListener> m_listener =
		std::make_unique<HotkeyListener>(std::make_unique<FakeHotkeyService>(m_state, GetParam()));
	// Declared after the listener: callbacks go first, as in the program.
	HotkeyCallback m_a, m_b;
	std::vector<std::string> m_fired;

	HotkeyListenerTest() {
		QObject::connect(&m_a, &HotkeyCallback::Triggered, [this]() { m_fired.push_back("a"); });
		QObject::connect(&m_b, &HotkeyCallback::Triggered, [this]() { m_fired.push_back("b"); });
	}

	// Presses `combination` and returns the callbacks that fired, once the listener has read the press.
	std::vector<std::string> Press(const Platform::HotkeyCombination& combination) {
		m_fired.clear();
		m_state->Press(combination);
		EXPECT_TRUE(QTest::qWaitFor([this]() { return m_state->pending.empty(); }, 5000));
		return m_fired;
	}

	// The callbacks that registration `id` triggers.
	std::vector<std::string> Process(unsigned int id) {
		m_fired.clear();
		m_listener->ProcessHotkey(id);
		return m_fired;
	}

	bool Grabbed(const Platform::HotkeyCombination& combination) {
		bool listener = m_listener->IsGrabbed(Hotkey{combination.key, combination.modifiers});
		EXPECT_EQ(listener, m_state->IsGrabbed(combination)) << "the listener and the window system disagree";
		return listener;
	}
};

using Fired = std::vector<std::string>;

TEST_P(HotkeyListenerTest, SharedCombinationFiresAllInBindingOrderAndStaysGrabbedUntilTheLastUnbinds) {
	m_b.Bind(KEY_R, CTRL_SHIFT);
	m_a.Bind(KEY_R, CTRL_SHIFT);
	EXPECT_EQ(m_state->grab_calls, 1);
	EXPECT_TRUE(Grabbed(CTRL_SHIFT_R));
	EXPECT_EQ(Press(CTRL_SHIFT_R), (Fired{"b", "a"}));

	m_b.Unbind();
	EXPECT_TRUE(Grabbed(CTRL_SHIFT_R));
	EXPECT_EQ(Press(CTRL_SHIFT_R), (Fired{"a"}));

	m_a.Unbind();
	EXPECT_FALSE(Grabbed(CTRL_SHIFT_R));
	EXPECT_EQ(Press(CTRL_SHIFT_R), Fired{});
}

TEST_P(HotkeyListenerTest, RebindingReplacesTheCombination) {
	m_a.Bind(KEY_R, CTRL_SHIFT);
	m_b.Bind(KEY_T, CTRL_SHIFT);
	m_a.Bind(KEY_T, CTRL_SHIFT);
	EXPECT_FALSE(Grabbed(CTRL_SHIFT_R));
	EXPECT_TRUE(Grabbed(CTRL_SHIFT_T));
	EXPECT_EQ(Press(CTRL_SHIFT_T), (Fired{"b", "a"}));

	// Binding again to the same combination keeps one binding, not two.
	m_a.Bind(KEY_T, CTRL_SHIFT);
	EXPECT_EQ(Press(CTRL_SHIFT_T), (Fired{"b", "a"}));

	// Moving away from a shared combination leaves it grabbed for the other callback.
	m_a.Bind(KEY_R, CTRL_SHIFT);
	EXPECT_TRUE(Grabbed(CTRL_SHIFT_R));
	EXPECT_TRUE(Grabbed(CTRL_SHIFT_T));
	EXPECT_EQ(Press(CTRL_SHIFT_T), (Fired{"b"}));
	EXPECT_EQ(Press(CTRL_SHIFT_R), (Fired{"a"}));
}

TEST_P(HotkeyListenerTest, RefusedGrabWarnsKeepsTheBindingAndNeverFires) {
	testsupport::LogCapture log;
	m_state->refused = {CTRL_SHIFT_R};
	m_a.Bind(KEY_R, CTRL_SHIFT);
	EXPECT_TRUE(m_a.IsBound());
	EXPECT_FALSE(Grabbed(CTRL_SHIFT_R));
	ASSERT_EQ(log.Lines().size(), 1u) << log.Dump().toStdString();
	EXPECT_EQ(log.Lines()[0].first, Logger::TYPE_WARNING);
	EXPECT_EQ(log.Lines()[0].second, REFUSED_WARNING);
	EXPECT_EQ(Process(1), Fired{}) << "the refused grab's id must not be stored";

	// A second callback on the combination does not try again; the next change of combination does.
	m_b.Bind(KEY_R, CTRL_SHIFT);
	EXPECT_EQ(m_state->grab_calls, 1);
	m_a.Unbind();
	m_b.Unbind();
	EXPECT_EQ(m_state->release_calls, 0) << "nothing was grabbed, so nothing is released";
	m_state->refused.clear();
	m_a.Bind(KEY_R, CTRL_SHIFT);
	EXPECT_TRUE(Grabbed(CTRL_SHIFT_R));
	EXPECT_EQ(Press(CTRL_SHIFT_R), (Fired{"a"}));
	EXPECT_EQ(log.Count(REFUSED_WARNING), 1);
}

// A combination the system does not accept says so, not that another program has it.
TEST_P(HotkeyListenerTest, InvalidCombinationWarnsWithItsOwnReason) {
	testsupport::LogCapture log;
	m_state->invalid = {CTRL_SHIFT_R};
	m_a.Bind(KEY_R, CTRL_SHIFT);
	EXPECT_FALSE(Grabbed(CTRL_SHIFT_R));
	EXPECT_FALSE(m_a.IsGrabbed());
	EXPECT_EQ(log.Count("[HotkeyListener::GrabHotkey] Warning: Can't register hotkey, the system does not accept this combination."), 1)
			<< log.Dump().toStdString();
	EXPECT_EQ(log.Count(REFUSED_WARNING), 0);
	m_state->invalid.clear();
	m_a.Bind(KEY_R, CTRL_SHIFT);
	EXPECT_TRUE(m_a.IsGrabbed());
}

TEST_P(HotkeyListenerTest, StaleAndUnknownIdsAreIgnored) {
	m_a.Bind(KEY_R, CTRL_SHIFT); // id 1
	m_a.Unbind();
	m_a.Bind(KEY_R, CTRL_SHIFT); // id 2: ids are never handed out twice
	m_b.Bind(KEY_T, CTRL_SHIFT); // id 3
	const struct {
		unsigned int id;
		Fired fired;
	} cases[] = {{0, {}}, {1, {}}, {2, {"a"}}, {3, {"b"}}, {4, {}}, {0xffffffff, {}}};
	for(const auto& c : cases)
		EXPECT_EQ(Process(c.id), c.fired) << "id " << c.id;
}

INSTANTIATE_TEST_SUITE_P(, HotkeyListenerTest, testing::Values(true, false),
						 [](const testing::TestParamInfo<bool>& info) { return info.param? "Descriptor" : "Polled"; });

TEST(HotkeyListenerWithout, ListenerCallbacksStayUnbound) {
	ASSERT_EQ(HotkeyListener::s_instance, nullptr);
	HotkeyCallback callback;
	callback.Bind(KEY_R, CTRL_SHIFT);
	EXPECT_FALSE(callback.IsBound());
}

TEST(HotkeyListenerWithout, DisplayWarnsOnceAndKeepsBindings) {
	std::optional<std::string> display;
	if(const char* value = getenv("DISPLAY"))
		display = value;
	unsetenv("DISPLAY");
	testsupport::LogCapture log;
	{
		HotkeyListener listener;
		HotkeyCallback callback;
		callback.Bind(KEY_R, CTRL_SHIFT);
		EXPECT_TRUE(callback.IsBound());
		EXPECT_FALSE(listener.IsGrabbed(Hotkey{KEY_R, CTRL_SHIFT}));
	}
	if(display)
		setenv("DISPLAY", display->c_str(), 1);
	ASSERT_EQ(log.Lines().size(), 1u) << log.Dump().toStdString();
	EXPECT_EQ(log.Lines()[0].first, Logger::TYPE_WARNING);
	EXPECT_EQ(log.Lines()[0].second,
			  "[HotkeyListener::Init] Warning: Global hotkeys are not available (no X display is set).");
	EXPECT_EQ(HotkeyListener::s_instance, nullptr);
}

}
