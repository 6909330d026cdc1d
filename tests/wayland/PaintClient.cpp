// A Wayland client for the tests: a full-screen window in four known colours (one per quarter), shown
// through the toolkit's Wayland plug-in, so that what a screen cast sends can be checked. A small
// square in the top left corner blinks ten times a second: a desktop is never still for long, and a
// compositor sends a screen cast new images only when something changed. Ends on SIGTERM like any client.
#include "PaintColours.h"

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int BLINK_SIZE = 16;

class Quarters : public QWidget {
private:
	bool m_blink = false;
	QTimer m_timer;
public:
	Quarters() {
		connect(&m_timer, &QTimer::timeout, this, [this]() {
			m_blink = !m_blink;
			update(0, 0, BLINK_SIZE, BLINK_SIZE);
		});
		m_timer.start(100);
	}
protected:
	void paintEvent(QPaintEvent*) override {
		QPainter painter(this);
		int w = width() / 2, h = height() / 2;
		const wayland_test::Colour* c = wayland_test::QUARTERS;
		painter.fillRect(0, 0, w, h, QColor(c[0].r, c[0].g, c[0].b));
		painter.fillRect(w, 0, width() - w, h, QColor(c[1].r, c[1].g, c[1].b));
		painter.fillRect(0, h, w, height() - h, QColor(c[2].r, c[2].g, c[2].b));
		painter.fillRect(w, h, width() - w, height() - h, QColor(c[3].r, c[3].g, c[3].b));
		painter.fillRect(0, 0, BLINK_SIZE, BLINK_SIZE, m_blink? Qt::white : Qt::black);
	}
};

}

int main(int argc, char* argv[]) {
	QApplication application(argc, argv);
	Quarters window;
	// The test session's compositor makes windows of this title full-screen.
	window.setWindowTitle("vistrel-test-fullscreen quarters");
	window.showFullScreen();
	return QApplication::exec();
}
