/*
 * Reports a 100-pixel height hint and no width preference; everything else is plain QTextEdit.
 */
#include "gui/QTextEditSmall.h"

QTextEditSmall::QTextEditSmall(QWidget* parent)
	: QTextEdit(parent) {
}

QTextEditSmall::QTextEditSmall(const QString& text, QWidget* parent)
	: QTextEdit(text, parent) {
}

QSize QTextEditSmall::sizeHint() const {
	return QSize(-1, 100);
}
