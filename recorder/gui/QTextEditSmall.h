#pragma once

#include <QTextEdit>

// A text edit that asks for a small height (100 pixels) and no particular width, so a log view
// does not push the rest of its page apart.
class QTextEditSmall : public QTextEdit {
	Q_OBJECT

public:
	QTextEditSmall(QWidget* parent = nullptr);
	QTextEditSmall(const QString& text, QWidget* parent = nullptr);

	virtual QSize sizeHint() const override;

};
