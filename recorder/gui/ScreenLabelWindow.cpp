/*
 * Draws a fixed-size box at 75% opacity, sized from the text in an 18-point bold font plus 30
 * pixels of padding on each side and 20 above and below.
 */
#include "gui/ScreenLabelWindow.h"

#include <QFontMetrics>
#include <QPainter>

ScreenLabelWindow::ScreenLabelWindow(QWidget* parent, const QString& text)
	: QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
			  Qt::WindowDoesNotAcceptFocus) {
	m_text = text;
	m_font = QFont();
	m_font.setPointSize(18);
	m_font.setWeight(QFont::Bold);
	QSize size = QFontMetrics(m_font).size(Qt::TextSingleLine, m_text);
	setFixedSize(size.width() + 60, size.height() + 40);
	setWindowOpacity(0.75);
}

void ScreenLabelWindow::paintEvent(QPaintEvent* event) {
	Q_UNUSED(event);
	QPainter painter(this);
	painter.setPen(QColor(0, 0, 0));
	painter.setBrush(QColor(255, 192, 128));
	// The half-pixel offset and the size less one keep the one-pixel outline inside the widget on
	// every edge.
	painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
	painter.setFont(m_font);
	// The text is centred in the whole widget, so the constructor's padding splits evenly around
	// it.
	painter.drawText(0, 0, width(), height(), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}
