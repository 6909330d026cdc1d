#pragma once

#include <QMessageBox>
#include <QString>

// The buttons of MessageBoxW, as a bit set. The texts are translated in the context
// "QDialogButtonBox", so Qt's own catalogue supplies most of them.
enum enum_button {
	BUTTON_NONE = 0x00,
	BUTTON_OK = 0x01,
	BUTTON_CANCEL = 0x02,
	BUTTON_YES = 0x04,
	BUTTON_YES_ALWAYS = 0x08,
	BUTTON_NO = 0x10,
	BUTTON_NO_NEVER = 0x20,
	BUTTON_DISCARD = 0x40,
	BUTTON_SAVE = 0x80,
};

// Shows a modal message box with the buttons whose bits are set in `buttons` (in the fixed order
// OK, Cancel, Yes, Yes-always, No, No-never, Discard, Save) and returns the one that was clicked,
// or BUTTON_NONE when the box was closed without a button. Callers pass MainWindow::WINDOW_CAPTION
// as the title.
enum_button MessageBoxW(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
						int buttons, enum_button default_button);

// A modal one-line text prompt. Returns the entered text, or a null string when the user cancels.
QString InputBox(QWidget* parent, const QString& title, const QString& label, const QString& text);
