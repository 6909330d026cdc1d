#pragma once

#include <QLabel>

// A label that shortens its text with an ellipsis instead of widening the layout. With
// Qt::ElideNone it behaves exactly like a plain QLabel (apart from the size policy).
class ElidedLabel : public QLabel {
	Q_OBJECT

private:
	Qt::TextElideMode m_elide_mode;
	// The label text elided to the last known width.
	QString m_elided_text;

public:
	ElidedLabel(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
	ElidedLabel(const QString& text, QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
	ElidedLabel(const QString& text, Qt::TextElideMode elide_mode, QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());

	// Hides QLabel::setText (not virtual): also recomputes the elided text.
	void setText(const QString& text);

	Qt::TextElideMode GetElideMode() const { return m_elide_mode; }
	const QString& GetElidedText() const { return m_elided_text; }

protected:
	virtual void paintEvent(QPaintEvent* event) override;
	virtual void resizeEvent(QResizeEvent* event) override;

private:
	void UpdateElidedText(int width);

};
