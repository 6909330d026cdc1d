/*
 * Emits popupShown or popupHidden, then lets QComboBox open or close the popup.
 */
#include "gui/QComboBoxWithSignal.h"

QComboBoxWithSignal::QComboBoxWithSignal(QWidget* parent)
	: QComboBox(parent) {
}

void QComboBoxWithSignal::showPopup() {
	emit popupShown();
	QComboBox::showPopup();
}

void QComboBoxWithSignal::hidePopup() {
	emit popupHidden();
	QComboBox::hidePopup();
}
