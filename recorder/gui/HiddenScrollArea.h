#pragma once

#include <QScrollArea>

// A frameless scroll area that asks its layout for the room its content asks for, so it scrolls
// only when the window is made smaller than that. Holds the scrollable body of a page.
class HiddenScrollArea : public QScrollArea {
	Q_OBJECT

public:
	HiddenScrollArea(QWidget* parent = nullptr);

	// The content's hints (or the base class's while there is no content).
	virtual QSize sizeHint() const override;
	virtual QSize minimumSizeHint() const override;

};
