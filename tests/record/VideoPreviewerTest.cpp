// The recording page's picture preview: when it asks the screen input for frames, which frames it
// keeps at its own rate, the size it scales them to, and what it paints.
#include "gui/VideoPreviewer.h"

#include "av/SourceSink.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QWidget>
#include <QImage>
#include <QPixmap>

#include <iterator>
#include <vector>

namespace {

// A solid BGRA frame; alpha 0 as screen grabs often have it.
struct Frame {
	unsigned int width, height;
	std::vector<uint8_t> pixels;
	Frame(unsigned int w, unsigned int h, QRgb color) : width(w), height(h), pixels(size_t(w) * h * 4) {
		for(size_t i = 0; i < pixels.size(); i += 4) {
			pixels[i] = uint8_t(qBlue(color));
			pixels[i + 1] = uint8_t(qGreen(color));
			pixels[i + 2] = uint8_t(qRed(color));
			pixels[i + 3] = 0;
		}
	}
};

// A shown window with the previewer as a child of 202x102, so its inner size is 200x100.
class VideoPreviewerTest : public testing::Test {
protected:
	QWidget m_window;
	VideoPreviewer* m_previewer;

	void SetUp() override {
		m_window.resize(400, 300);
		m_previewer = new VideoPreviewer(&m_window);
		m_previewer->setGeometry(10, 10, 202, 102);
	}

	void Feed(const Frame& frame, int64_t timestamp) {
		const uint8_t* data[1] = {frame.pixels.data()};
		int stride[1] = {int(frame.width * 4)};
		m_previewer->ReadVideoFrame(frame.width, frame.height, data, stride, AV_PIX_FMT_BGRA, 5, timestamp);
	}

	QRgb Pixel(int x, int y) {
		return m_previewer->grab().toImage().pixel(x, y);
	}
};

}

TEST_F(VideoPreviewerTest, WantsFramesOnlyWhileShownAndLargerThanOnePixel) {
	VideoSource source;
	m_previewer->ConnectVideoSource(&source, -1);
	Frame frame(64, 48, qRgb(255, 0, 0));
	const uint8_t* data[1] = {frame.pixels.data()};
	int stride[1] = {64 * 4};

	EXPECT_EQ(source.CalculateNextVideoTimestamp(), INT64_MIN);
	m_window.show();
	EXPECT_EQ(source.CalculateNextVideoTimestamp(), INT64_MIN + 1);

	// A frame that reaches a hidden preview still counts for the rate but is not converted.
	m_previewer->hide();
	EXPECT_EQ(source.CalculateNextVideoTimestamp(), INT64_MIN);
	source.PushVideoFrame(64, 48, data, stride, AV_PIX_FMT_BGRA, 5, 1000000);
	EXPECT_EQ(m_previewer->GetImageSize(), QSize(0, 0));
	m_previewer->show();
	EXPECT_EQ(source.CalculateNextVideoTimestamp(), 1100000);

	struct Case { int width, height; int64_t wanted; };
	const Case cases[] = {
		{1, 1, INT64_MIN}, {3, 50, INT64_MIN}, {50, 3, INT64_MIN}, {4, 4, 1100000}, {202, 102, 1100000},
	};
	for(const Case& c : cases) {
		m_previewer->resize(c.width, c.height);
		EXPECT_EQ(source.CalculateNextVideoTimestamp(), c.wanted) << c.width << "x" << c.height;
	}

	m_window.hide();
	EXPECT_EQ(source.CalculateNextVideoTimestamp(), INT64_MIN);
}

TEST_F(VideoPreviewerTest, DropsFramesThatComeFasterThanItsRate) {
	m_window.show();
	struct Case { unsigned int frame_rate; int64_t timestamp; bool kept; int64_t next; };
	const Case cases[] = {
		{1000, 1000000, true, 1001000},
		{1000, 999999, false, 1001000},  // earlier than one interval before the wanted time
		{1000, 1000500, true, 1002000},  // early, but within one interval: the schedule moves on
		{1000, 1000999, false, 1002000},
		{1000, 1005000, true, 1005000},  // late: the schedule restarts from the frame
		{1000, 1003999, false, 1005000},
		{0, 1005000, true, 2005000},     // 0 is taken as 1 frame per second
		{0, 1500000, true, 3005000},
		{0, 2004999, false, 3005000},
	};
	QRgb shown = 0;
	for(size_t i = 0; i < std::size(cases); ++i) {
		const Case& c = cases[i];
		QRgb color = qRgb(int(i) * 30, 255 - int(i) * 30, 128);
		m_previewer->SetFrameRate(c.frame_rate);
		Feed(Frame(50, 20, color), c.timestamp);
		if(c.kept)
			shown = color;
		EXPECT_EQ(m_previewer->GetNextVideoTimestamp(), c.next) << "case " << i;
		EXPECT_EQ(Pixel(101, 51), shown) << "case " << i;
	}
}

TEST_F(VideoPreviewerTest, ScalesToFitTheWidgetKeepingTheShape) {
	m_window.show();
	struct Case { unsigned int width, height; QSize image; };
	const Case cases[] = {
		{100, 50, QSize(100, 50)},   // fits: not enlarged
		{200, 100, QSize(200, 100)},
		{400, 100, QSize(200, 50)},  // wider than the widget
		{100, 400, QSize(25, 100)},  // taller
		{333, 200, QSize(167, 100)}, // 166.5 rounds up
		{201, 100, QSize(200, 100)},
		{2000, 3, QSize(200, 1)},    // never rounds to nothing
	};
	int64_t timestamp = 1000000;
	for(const Case& c : cases) {
		Feed(Frame(c.width, c.height, qRgb(0, 0, 255)), timestamp);
		timestamp += 1000000;
		EXPECT_EQ(m_previewer->GetImageSize(), c.image) << c.width << "x" << c.height;
	}

	// The inner size follows the widget.
	m_previewer->resize(52, 402);
	Feed(Frame(400, 100, qRgb(0, 0, 255)), timestamp);
	EXPECT_EQ(m_previewer->GetImageSize(), QSize(50, 13));
}

TEST_F(VideoPreviewerTest, PaintsThePictureCentredInABlackFrame) {
	m_window.show();
	const QRgb color = qRgb(0x90, 0x60, 0x30), black = qRgb(0, 0, 0);
	Feed(Frame(100, 50, color), 1000000);
	ASSERT_EQ(m_previewer->GetImageSize(), QSize(100, 50));

	// Inner 200x100, picture 100x50: it lies at x 51..150, y 26..75, the frame one pixel around it.
	QImage image = m_previewer->grab().toImage();
	const QRgb background = image.pixel(3, 3);
	EXPECT_NE(background, black);
	for(QPoint p : {QPoint(51, 26), QPoint(150, 26), QPoint(51, 75), QPoint(150, 75), QPoint(100, 50)})
		EXPECT_EQ(image.pixel(p), color) << p.x() << "," << p.y();
	for(QPoint p : {QPoint(50, 50), QPoint(151, 50), QPoint(100, 25), QPoint(100, 76)})
		EXPECT_EQ(image.pixel(p), black) << p.x() << "," << p.y();
	for(QPoint p : {QPoint(49, 50), QPoint(152, 50), QPoint(100, 24), QPoint(100, 77)})
		EXPECT_EQ(image.pixel(p), background) << p.x() << "," << p.y();

	// Without an image nothing is drawn, not even the frame.
	m_previewer->Reset();
	EXPECT_EQ(m_previewer->GetImageSize(), QSize(0, 0));
	EXPECT_EQ(Pixel(50, 50), background);
	EXPECT_EQ(Pixel(100, 50), background);
}
