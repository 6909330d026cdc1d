/*
 * Draws a striped, always-on-top, click-through frame over the recording area. With outside set,
 * the window is enlarged by FRAME_WIDTH on each side and masked to its border, so the recorded
 * pixels stay uncovered. Otherwise it covers the area itself, see-through when the desktop is
 * composited. UpdateMask must rerun on every resize, because the mask depends on the size.
 */
#include "gui/RecordingFrameWindow.h"

#include "gui/ScreenGeometry.h"

#include <QImage>
#include <QPainter>
#include <QRegion>

RecordingFrameWindow::RecordingFrameWindow(QWidget* parent, bool outside)
	: QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
			  Qt::WindowDoesNotAcceptFocus) {
	m_outside = outside;
	m_composited = IsDesktopComposited();

	// Diagonal stripes, 8 pixels wide, light blue and light red.
	QImage image(16, 16, QImage::Format_RGB32);
	for(int y = 0; y < 16; ++y) {
		QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
		for(int x = 0; x < 16; ++x) {
			// Bit 8 of x + y flips every 8 steps along a diagonal. Since 16 is a multiple of that
			// period, the tile repeats without seams.
			row[x] = ((x + y) & 8)? qRgb(128, 128, 255) : qRgb(255, 128, 128);
		}
	}
	m_texture = QPixmap::fromImage(image);

	UpdateMask();
}

void RecordingFrameWindow::SetRectangle(const QRect& rectangle) {
	QRect physical = ValidateRubberBandRectangle(rectangle);
	// Checked before the frame is added around it: nothing to mark must not become a small frame.
	if(physical.isEmpty()) {
		hide();
		return;
	}
	QRect rect = MapToLogicalCoordinates(physical);
	if(m_outside)
		rect.adjust(-FRAME_WIDTH, -FRAME_WIDTH, FRAME_WIDTH, FRAME_WIDTH);
	if(rect.isValid()) {
		setGeometry(rect);
		show();
	} else {
		hide();
	}
}

void RecordingFrameWindow::UpdateMask() {
	QRegion border = QRegion(0, 0, width(), height()).subtracted(
		QRegion(FRAME_WIDTH, FRAME_WIDTH, width() - 2 * FRAME_WIDTH, height() - 2 * FRAME_WIDTH));
	if(m_outside) {
		setMask(border);
		setWindowOpacity(0.5);
	} else {
		// Without compositing the stripes would be opaque and hide the area being edited.
		if(m_composited)
			clearMask();
		else
			setMask(border);
		setWindowOpacity(0.25);
	}
}

void RecordingFrameWindow::paintEvent(QPaintEvent* event) {
	Q_UNUSED(event);
	QPainter painter(this);
	// Matching the screen's pixel ratio keeps the tile at 16 device pixels, so the stripes do not
	// widen on high-DPI screens.
	m_texture.setDevicePixelRatio(devicePixelRatioF());
	painter.drawTiledPixmap(0, 0, width(), height(), m_texture);
	painter.setPen(QColor(0, 0, 0, 128));
	painter.setBrush(Qt::NoBrush);
	if(m_outside) {
		// Half-pixel offsets put the 1-pixel outline on pixel centres so it is drawn sharp. In
		// outside mode the outline sits 3 pixels in from the window edge.
		painter.drawRect(QRectF(3.5, 3.5, width() - 7, height() - 7));
	} else {
		painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
	}
}

void RecordingFrameWindow::resizeEvent(QResizeEvent* event) {
	Q_UNUSED(event);
	UpdateMask();
}
