/*
 * Builds modal message boxes and one-line text prompts whose button labels are looked up in Qt's
 * "QDialogButtonBox" translation context. MessageBoxW walks a fixed table, adds a push button for
 * each bit set in the caller's mask, and maps the clicked button back to its bit through the list
 * of buttons it added. InputBox sets up a text dialog and returns a null string unless it is
 * accepted.
 */
#include "gui/Dialogs.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QPushButton>

#include <utility>
#include <vector>

namespace {

// One row per button bit: the untranslated label, only marked for extraction, and the role Qt uses
// to place and interpret the button.
struct ButtonDefinition {
	enum_button button;
	const char* text;
	QMessageBox::ButtonRole role;
};

// Rows are visited in this order, so it decides the order in which buttons are added.
const ButtonDefinition BUTTON_DEFINITIONS[] = {
	{BUTTON_OK, QT_TRANSLATE_NOOP("QDialogButtonBox", "&OK"), QMessageBox::AcceptRole},
	{BUTTON_CANCEL, QT_TRANSLATE_NOOP("QDialogButtonBox", "&Cancel"), QMessageBox::RejectRole},
	{BUTTON_YES, QT_TRANSLATE_NOOP("QDialogButtonBox", "&Yes"), QMessageBox::YesRole},
	{BUTTON_YES_ALWAYS, QT_TRANSLATE_NOOP("QDialogButtonBox", "Yes, always"), QMessageBox::YesRole},
	{BUTTON_NO, QT_TRANSLATE_NOOP("QDialogButtonBox", "&No"), QMessageBox::NoRole},
	{BUTTON_NO_NEVER, QT_TRANSLATE_NOOP("QDialogButtonBox", "No, never"), QMessageBox::NoRole},
	{BUTTON_DISCARD, QT_TRANSLATE_NOOP("QDialogButtonBox", "Discard"), QMessageBox::AcceptRole},
	{BUTTON_SAVE, QT_TRANSLATE_NOOP("QDialogButtonBox", "Save"), QMessageBox::YesRole},
};

}

enum_button MessageBoxW(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
						int buttons, enum_button default_button) {
	// NoButton so that only buttons from the table appear.
	QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
	std::vector<std::pair<QAbstractButton*, enum_button>> added;
	for(const ButtonDefinition& def : BUTTON_DEFINITIONS) {
		if((buttons & def.button) == 0)
			continue;
		// Translated here, at show time, so the language in force now is used.
		QPushButton* button = box.addButton(QCoreApplication::translate("QDialogButtonBox", def.text), def.role);
		// A default_button whose bit is not in `buttons` matches no added row, so no default is
		// set.
		if(def.button == default_button)
			box.setDefaultButton(button);
		added.emplace_back(button, def.button);
	}
	box.exec();
	// Example: buttons 0x14 adds Yes and No; clicking No returns BUTTON_NO. A close that clicked
	// none of them matches nothing and gives BUTTON_NONE.
	QAbstractButton* clicked = box.clickedButton();
	for(const auto& entry : added) {
		if(entry.first == clicked)
			return entry.second;
	}
	return BUTTON_NONE;
}

QString InputBox(QWidget* parent, const QString& title, const QString& label, const QString& text) {
	QInputDialog dialog(parent);
	dialog.setInputMode(QInputDialog::TextInput);
	dialog.setOkButtonText(QCoreApplication::translate("QDialogButtonBox", "&OK"));
	dialog.setCancelButtonText(QCoreApplication::translate("QDialogButtonBox", "&Cancel"));
	dialog.setWindowTitle(title);
	dialog.setLabelText(label);
	dialog.setTextValue(text);
	// A cancel or close discards whatever was typed.
	if(dialog.exec() != QDialog::Accepted)
		return QString();
	return dialog.textValue();
}
