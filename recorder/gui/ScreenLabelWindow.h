#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

// A label with a screen's number, shown in the screen's top-left corner while the user chooses a
// screen. It never takes input or focus.
class ScreenLabelWindow : public QWidget {
	Q_OBJECT

private:
	QString m_text;
	QFont m_font;

public:
	ScreenLabelWindow(QWidget* parent, const QString& text);

	const QString& GetText() const { return m_text; }

protected:
	void paintEvent(QPaintEvent* event) override;

};
