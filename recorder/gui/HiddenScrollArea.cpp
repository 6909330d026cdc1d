/*
 * Makes a scroll area report its content's size hints, so layouts give it full room and scrolling
 * starts only below that.
 */
#include "gui/HiddenScrollArea.h"

HiddenScrollArea::HiddenScrollArea(QWidget* parent)
	: QScrollArea(parent) {
	setWidgetResizable(true);
	setFrameShape(QFrame::NoFrame);
}

QSize HiddenScrollArea::sizeHint() const {
	if(widget() == nullptr)
		return QScrollArea::sizeHint();
	return widget()->sizeHint();
}

QSize HiddenScrollArea::minimumSizeHint() const {
	if(widget() == nullptr)
		return QScrollArea::minimumSizeHint();
	return widget()->minimumSizeHint();
}
