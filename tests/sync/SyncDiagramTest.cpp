/*
 * Checks SyncDiagram's size hints, its dropping of blocks older than the visible history, and that
 * many update requests during one event-loop pause lead to a single paint.
 */
#include "gui/SyncDiagram.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPaintEvent>

namespace {

// Counts real paint events, so that a test can tell how many repaints actually happened.
class CountingDiagram : public SyncDiagram {
public:
	int paints = 0;
	using SyncDiagram::SyncDiagram;
protected:
	void paintEvent(QPaintEvent* event) override {
		++paints;
		SyncDiagram::paintEvent(event);
	}
};

// Keeps the event loop running for ms milliseconds, so that showing, timers and posted updates are
// processed.
void ProcessEventsFor(int ms) {
	QElapsedTimer timer;
	timer.start();
	while(timer.elapsed() < ms)
		QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}

TEST(SyncDiagram, SizeFollowsTheChannelCount) {
	SyncDiagram diagram(4);
	EXPECT_EQ(diagram.minimumSizeHint(), QSize(200, 130));
	EXPECT_EQ(diagram.sizeHint(), QSize(800, 130));
	EXPECT_TRUE(diagram.windowTitle().startsWith("Synchronization Diagram - Vistrel 0.4.4"));
}

TEST(SyncDiagram, OldBlocksAreDroppedAsTimeAdvances) {
	SyncDiagram diagram(2);
	diagram.resize(450, 70); // 400 px of history = 1 s
	diagram.show();
	ProcessEventsFor(50);
	for(int i = 0; i < 100; ++i)
		diagram.AddBlock(0, i * 0.1, i * 0.1 + 0.05, Qt::red);
	diagram.SetCurrentTime(0, 5.0);
	// Blocks ending before 4.0 s are gone.
	auto channel = diagram.GetChannel(0);
	ASSERT_FALSE(channel.m_time_blocks.empty());
	EXPECT_GE(channel.m_time_blocks.front().m_time_end, 4.0);
	EXPECT_LT(channel.m_time_blocks.front().m_time_start, 4.1);
	EXPECT_EQ(diagram.GetChannel(1).m_time_blocks.size(), 0u);
}

TEST(SyncDiagram, RepaintsAreCoalescedAndFarChannelsSnap) {
	CountingDiagram diagram(2);
	diagram.show();
	ProcessEventsFor(100);
	// Reset after the paints caused by showing the window, so only the paints that follow are
	// counted.
	diagram.paints = 0;
	diagram.SetCurrentTime(0, 100.0);
	diagram.SetCurrentTime(1, 10.0); // 90 s behind channel 0: snaps, no sliding
	// Two hundred update requests with no event processing in between are expected to end in one
	// paint.
	for(int i = 0; i < 200; ++i)
		diagram.Update();
	ProcessEventsFor(200);
	EXPECT_EQ(diagram.paints, 1);
	auto channel = diagram.GetChannel(1);
	EXPECT_DOUBLE_EQ(channel.m_time_offset, 90.0);
	EXPECT_DOUBLE_EQ(channel.m_time_offset_velocity, 0.0);
}
