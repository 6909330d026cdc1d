#pragma once

#include <QColor>
#include <QFont>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

// A debugging window that draws, per channel, the time spans that a producer reports, on a time axis
// that wraps around the window like a sweep display. The synchronizer creates it (only with
// "--syncdiagram"), feeds it from its threads and destroys it. Create and destroy on the GUI thread.
class SyncDiagram : public QWidget {
	Q_OBJECT

public:
	static const int MARGIN_RIGHT, CHANNEL_HEIGHT, CHANNEL_SPACING;
	static const double PIXELS_PER_SECOND;

	struct TimeBlock {
		double m_time_start, m_time_end; // seconds
		QColor m_color;
	};

	struct TimeChannel {
		QString m_name;
		double m_current_time; // seconds
		double m_time_offset, m_time_offset_velocity; // display state, changed only by the painter
		std::deque<TimeBlock> m_time_blocks; // in the order they were added
	};

private:
	// --- m_mutex guards m_channels (the number of channels is fixed at construction).
	std::mutex m_mutex;
	std::vector<TimeChannel> m_channels;

	// The widget's width, for the other threads.
	std::atomic<int> m_width;

	// GUI thread only.
	QFont m_font;
	int m_height;
	QTimer* m_update_timer;

public:
	explicit SyncDiagram(unsigned int channel_count);

	// Callable from any thread.
	void SetChannelName(unsigned int channel, const QString& name);
	void SetCurrentTime(unsigned int channel, double current_time);
	void AddBlock(unsigned int channel, double time_start, double time_end, const QColor& color);
	// Asks for a repaint; repaints are coalesced to at most one per 50 ms.
	void Update();

	// For tests: a copy of one channel's data.
	TimeChannel GetChannel(unsigned int channel);

	QSize sizeHint() const override;
	QSize minimumSizeHint() const override;

protected:
	void paintEvent(QPaintEvent* event) override;
	void resizeEvent(QResizeEvent* event) override;

signals:
	void NeedsUpdate();

private slots:
	void DelayedUpdate();

};
