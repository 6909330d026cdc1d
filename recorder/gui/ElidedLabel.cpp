/*
 * Paints a label's text shortened with an ellipsis to fit the widget's width. The shortened copy
 * is recomputed whenever the text or the size changes and is drawn instead of QLabel's own
 * rendering; ElideNone hands painting back to QLabel.
 */
#include "gui/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

// No text yet, so the elided text stays empty until setText or a resize.
ElidedLabel::ElidedLabel(QWidget* parent, Qt::WindowFlags f)
	: QLabel(parent, f) {
	m_elide_mode = Qt::ElideRight;
	// The ignored horizontal policy lets the layout shrink the label below its text width.
	setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, Qt::WindowFlags f)
	: QLabel(text, parent, f) {
	m_elide_mode = Qt::ElideRight;
	setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
	UpdateElidedText(width());
}

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode elide_mode, QWidget* parent, Qt::WindowFlags f)
	: QLabel(text, parent, f) {
	m_elide_mode = elide_mode;
	setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
	UpdateElidedText(width());
}

void ElidedLabel::setText(const QString& text) {
	QLabel::setText(text);
	setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
	UpdateElidedText(width());
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
	if(m_elide_mode == Qt::ElideNone) {
		QLabel::paintEvent(event);
		return;
	}
	int flags = QStyle::visualAlignment(text().isRightToLeft()? Qt::RightToLeft : Qt::LeftToRight, alignment());
	// With a buddy, '&' marks a mnemonic that is underlined rather than drawn, so the same flag is
	// passed when eliding to keep widths consistent.
	if(buddy() != nullptr)
		flags |= Qt::TextShowMnemonic;
	QPainter painter(this);
	painter.drawText(rect(), flags, m_elided_text);
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
	QWidget::resizeEvent(event);
	// width() already reports the new size here.
	UpdateElidedText(width());
}

void ElidedLabel::UpdateElidedText(int width) {
	int flags = (buddy() != nullptr)? Qt::TextShowMnemonic : 0;
	m_elided_text = QFontMetrics(font()).elidedText(text(), m_elide_mode, width, flags);
}
