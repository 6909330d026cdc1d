#pragma once

#include "av/SourceSink.h"
#include "processing/FastScaler.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <mutex>

// A live picture of what the screen input captures, at its own (low) frame rate and scaled to the
// widget, for the recording page. Connected to the screen input behind the synchronizer (priority
// -1). The capture thread converts and scales; the GUI thread only paints the latest image.
class VideoPreviewer : public QWidget, public VideoSink {
	Q_OBJECT

private:
	// --- protected by m_mutex: everything the capture thread and the GUI thread share.
	struct SharedData {
		std::shared_ptr<uint8_t> image; // BGRA, 16-byte aligned; null when there is none
		int image_stride = 0;
		unsigned int image_width = 0, image_height = 0;
		unsigned int frame_rate = 10; // never below 1
		int64_t next_frame_time;
		bool is_visible = false;
		unsigned int source_width = 0, source_height = 0;
		unsigned int widget_width = 0, widget_height = 0; // inner size in device pixels
	};
	std::mutex m_mutex;
	SharedData m_shared_data;

	// Capture thread only, outside m_mutex: the source's own mutex already serializes ReadVideoFrame.
	FastScaler m_fast_scaler;

public:
	explicit VideoPreviewer(QWidget* parent = nullptr);
	~VideoPreviewer();

	// GUI thread. 0 counts as 1.
	void SetFrameRate(unsigned int frame_rate);
	// Drops the image (GUI thread).
	void Reset();

	// Capture thread.
	int64_t GetNextVideoTimestamp() override;
	void ReadVideoFrame(unsigned int width, unsigned int height, const uint8_t* const* data, const int* stride,
						AVPixelFormat format, int colorspace, int64_t timestamp) override;

	QSize sizeHint() const override { return QSize(100, 100); }

	// The latest image's size (for tests); 0x0 when there is none.
	QSize GetImageSize();

signals:
	void NeedsUpdate();

protected:
	void showEvent(QShowEvent* event) override;
	void hideEvent(QHideEvent* event) override;
	void resizeEvent(QResizeEvent* event) override;
	void paintEvent(QPaintEvent* event) override;

};
