// Draws the program's icons and banner into recorder/resources.
// Usage: vistrel_artwork RESOURCE_DIR   (run with QT_QPA_PLATFORM=offscreen)
// The images are committed; run this again after changing the drawing.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

// Lens states. Paused and Error also get a mark drawn over the glass in DrawLens, on top of their
// glass colours.
enum class State { Idle, Recording, Paused, Error };

struct LensColours {
	QColor glass_inner, glass_outer;
};

// Returns the glass gradient's centre and rim colours. Paused and Error share the same grey, so
// only DrawLens's mark tells them apart. The empty return after the switch covers a value outside
// the enum.
LensColours ColoursFor(State state) {
	switch(state) {
		case State::Idle: return {QColor(120, 220, 255), QColor(20, 70, 160)};
		case State::Recording: return {QColor(255, 150, 130), QColor(170, 10, 10)};
		case State::Paused:
		case State::Error: return {QColor(200, 200, 200), QColor(90, 90, 90)};
	}
	return {};
}

// A camera lens seen from the front: a dark barrel, a ring, the glass with a highlight.
void DrawLens(QPainter& p, const QRectF& box, State state) {
	// Every radius and offset below is a fraction of the box width, so one drawing scales from 16
	// to 256 pixels. The box is taken to be square.
	const double s = box.width();
	const QPointF c = box.center();
	LensColours colours = ColoursFor(state);
	p.setRenderHint(QPainter::Antialiasing);
	p.setPen(Qt::NoPen);

	// Layers are painted back to front, each covering the last: barrel, ring, glass, pupil,
	// highlight, then any mark.
	QRadialGradient barrel(c, s * 0.5);
	barrel.setColorAt(0.0, QColor(70, 70, 78));
	barrel.setColorAt(0.85, QColor(35, 35, 40));
	barrel.setColorAt(1.0, QColor(15, 15, 18));
	p.setBrush(barrel);
	p.drawEllipse(c, s * 0.47, s * 0.47);

	p.setBrush(QColor(150, 150, 160));
	p.drawEllipse(c, s * 0.36, s * 0.36);

	// The gradient's centre is shifted up and left by 0.08 s, so the glass looks lit from the top
	// left, on the same side as the highlight at -0.12 s.
	QRadialGradient glass(c + QPointF(-s * 0.08, -s * 0.08), s * 0.34);
	glass.setColorAt(0.0, colours.glass_inner);
	glass.setColorAt(1.0, colours.glass_outer);
	p.setBrush(glass);
	p.drawEllipse(c, s * 0.32, s * 0.32);

	p.setBrush(QColor(10, 10, 20, 200));
	p.drawEllipse(c, s * 0.12, s * 0.12);

	p.setBrush(QColor(255, 255, 255, 170));
	p.drawEllipse(c + QPointF(-s * 0.12, -s * 0.12), s * 0.07, s * 0.05);

	if(state == State::Paused) {
		p.setBrush(Qt::white);
		// The outline is at least 1 pixel wide: at 16 px, s / 48 would be a third of a pixel.
		p.setPen(QPen(QColor(60, 60, 60), std::max(1.0, s / 48.0)));
		// Two bars of width w around c: the left one spans -1.5 w..-0.5 w and the right one 0.5
		// w..1.5 w, with a gap of w between them. At s = 64, w = 7.04 and h = 23.04.
		double w = s * 0.11, h = s * 0.36;
		p.drawRect(QRectF(c.x() - w * 1.5, c.y() - h / 2, w, h));
		p.drawRect(QRectF(c.x() + w * 0.5, c.y() - h / 2, w, h));
	} else if(state == State::Error) {
		QPen pen(QColor(220, 20, 20), s * 0.11, Qt::SolidLine, Qt::RoundCap);
		p.setPen(pen);
		// A cross from corner to corner of a square of half-side 0.3 s, so it reaches across the
		// glass.
		double r = s * 0.3;
		p.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
		p.drawLine(c + QPointF(r, -r), c + QPointF(-r, r));
	}
}

bool SaveIcon(const QString& dir, int size, const QString& name, State state) {
	// Cleared to transparent first, so the corners outside the barrel stay see-through in the PNG.
	QImage image(size, size, QImage::Format_ARGB32);
	image.fill(Qt::transparent);
	QPainter p(&image);
	DrawLens(p, QRectF(0, 0, size, size), state);
	p.end();
	// Each size goes in its own icons/<size> folder. mkpath creates any missing parents and also
	// succeeds when the folder already exists.
	QString folder = dir + QString("/icons/%1").arg(size);
	QDir().mkpath(folder);
	return image.save(folder + "/" + name + ".png");
}

bool SaveBanner(const QString& dir) {
	// No transparent fill is needed because the gradient covers every pixel.
	QImage image(440, 290, QImage::Format_ARGB32);
	QPainter p(&image);
	p.setRenderHint(QPainter::Antialiasing);
	QLinearGradient background(0, 0, 0, 290);
	background.setColorAt(0.0, QColor(28, 44, 72));
	background.setColorAt(1.0, QColor(10, 16, 28));
	p.fillRect(image.rect(), background);
	// Faint scan lines: a screen being recorded.
	p.setPen(QColor(255, 255, 255, 12));
	// One line every 4 rows, 73 lines over 290 rows.
	for(int y = 0; y < 290; y += 4)
		p.drawLine(0, y, 440, y);
	// The lens sits on the left, centred vertically: 65 + 160 / 2 = 145 = 290 / 2.
	DrawLens(p, QRectF(28, 65, 160, 160), State::Idle);
	p.setPen(Qt::white);
	QFont title("DejaVu Sans", 34, QFont::Bold);
	p.setFont(title);
	p.drawText(QRectF(205, 95, 230, 50), Qt::AlignLeft | Qt::AlignVCenter, "Vistrel");
	QFont tagline("DejaVu Sans", 12);
	p.setFont(tagline);
	p.setPen(QColor(170, 200, 235));
	p.drawText(QRectF(207, 145, 230, 50), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, "Screen and sound,\nrecorded in sync.");
	p.end();
	return image.save(dir + "/header.png");
}

}

int main(int argc, char* argv[]) {
	// The QGuiApplication must exist before QPainter draws text with QFont.
	QGuiApplication app(argc, argv);
	if(argc != 2) {
		std::fprintf(stderr, "usage: %s RESOURCE_DIR\n", argv[0]);
		return 2;
	}
	QString dir = argv[1];
	const struct {
		const char* name;
		State state;
	} icons[] = {
		{"cadrolux", State::Idle}, {"cadrolux-idle", State::Idle}, {"cadrolux-recording", State::Recording},
		{"cadrolux-paused", State::Paused}, {"cadrolux-error", State::Error},
	};
	bool ok = true;
	// 7 sizes times 5 icons makes 35 files plus the banner. Failures are collected with &=, so one
	// failed save does not stop the others, and the exit code is 1 if any save failed.
	for(int size : {16, 24, 32, 48, 64, 128, 256}) {
		for(const auto& icon : icons)
			ok &= SaveIcon(dir, size, icon.name, icon.state);
	}
	ok &= SaveBanner(dir);
	return ok? 0 : 1;
}
