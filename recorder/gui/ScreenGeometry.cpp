/*
 * Converts between physical desktop pixels and Qt's logical pixels, one screen at a time. Each
 * screen's top-left corner stays fixed, and only offsets and sizes scale by its device pixel
 * ratio. Screens are searched in QGuiApplication::screens() order and the first match wins. A
 * point or rectangle on no screen passes through unchanged.
 */
#include "gui/ScreenGeometry.h"

#include "platform/Compositing.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

QRect PhysicalGeometry(QScreen* screen) {
	QRect logical = screen->geometry();
	qreal ratio = screen->devicePixelRatio();
	// Only width and height scale; e.g. a 1280x720 logical screen at ratio 1.5 becomes 1920x1080
	// physical at the same corner.
	return QRect(logical.left(), logical.top(), (int) lrint(logical.width() * ratio), (int) lrint(logical.height() * ratio));
}

// Rounds down unless the value lies within 0.0001 below an integer, so that a physical size that is
// an exact multiple of the ratio maps back to the exact logical size despite floating-point error.
int RoundDown(qreal value) {
	// Example: 1079.99995 becomes lrint(1079.50005) = 1080, while 1079.5 becomes lrint(1079.0001)
	// = 1079.
	return (int) lrint(value - 0.4999);
}

}

QList<QRect> GetScreenGeometries() {
	QList<QRect> geometries;
	for(QScreen* screen : QGuiApplication::screens()) {
		geometries.push_back(PhysicalGeometry(screen));
	}
	return geometries;
}

QRect MapToLogicalCoordinates(const QRect& rect) {
	// Summed in 64 bits so that left plus right cannot overflow int for rectangles near the
	// coordinate limits.
	QPoint centre((int) (((int64_t) rect.left() + (int64_t) rect.right()) / 2),
				  (int) (((int64_t) rect.top() + (int64_t) rect.bottom()) / 2));
	for(QScreen* screen : QGuiApplication::screens()) {
		QRect physical = PhysicalGeometry(screen);
		if(!physical.contains(centre))
			continue;
		QRect logical = screen->geometry();
		qreal ratio = screen->devicePixelRatio();
		// The offset from the screen's physical corner is divided by the ratio and added to its
		// logical corner; e.g. at ratio 2 with both corners at 0, a physical 300x400 rectangle at
		// 100,200 maps to 150x200 at 50,100.
		return QRect(logical.left() + RoundDown((rect.left() - physical.left()) / ratio),
					 logical.top() + RoundDown((rect.top() - physical.top()) / ratio),
					 RoundDown(rect.width() / ratio), RoundDown(rect.height() / ratio));
	}
	return rect;
}

QPoint MapToPhysicalCoordinates(const QPoint& point) {
	for(QScreen* screen : QGuiApplication::screens()) {
		QRect logical = screen->geometry();
		if(!logical.contains(point))
			continue;
		qreal ratio = screen->devicePixelRatio();
		// The inverse of the mapping above, except that it rounds to the nearest pixel rather than
		// down.
		return QPoint(logical.left() + (int) lrint((point.x() - logical.left()) * ratio),
					  logical.top() + (int) lrint((point.y() - logical.top()) * ratio));
	}
	return point;
}

QRect NormalizeCorners(const QRect& rect) {
	return QRect(QPoint(std::min(rect.left(), rect.right()), std::min(rect.top(), rect.bottom())),
				 QPoint(std::max(rect.left(), rect.right()), std::max(rect.top(), rect.bottom())));
}

QRect ValidateRubberBandRectangle(QRect rect) {
	QRect desktop;
	for(const QRect& screen : GetScreenGeometries()) {
		desktop = desktop.united(screen);
	}
	// The result is an empty rectangle when the selection lies wholly outside the grown desktop.
	return NormalizeCorners(rect).intersected(desktop.adjusted(-10, -10, 10, 10));
}

bool IsDesktopComposited() {
	QString platform = QGuiApplication::platformName();
	if(platform == "offscreen" || platform == "minimal" || platform.startsWith("wayland"))
		return true;
	return Platform::IsCompositingManagerRunning();
}
