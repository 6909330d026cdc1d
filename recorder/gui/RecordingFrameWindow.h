#pragma once

#include <QPixmap>
#include <QWidget>

// A striped, semi-transparent window that marks the recorded area on the desktop: filled over the
// area while the user edits the rectangle, or as a thin frame just outside it while recording (so
// that the frame itself is not recorded). It never takes input or focus. Where the desktop is not
// composited, the filled window is shaped to a border as wide as the frame, so the area stays visible.
class RecordingFrameWindow : public QWidget {
	Q_OBJECT

public:
	// Width of the frame around the area, in logical pixels.
	static constexpr int FRAME_WIDTH = 4;

private:
	bool m_outside;
	QPixmap m_texture;
	// Whether the desktop blends the window with what it covers (IsDesktopComposited, at construction).
	// Without that the opacity does nothing, so the filled window shows only its border.
	bool m_composited;

public:
	RecordingFrameWindow(QWidget* parent, bool outside);

	// Places the window over (or around) `rectangle`, in physical pixels, clamped to the desktop;
	// hides it when nothing of the rectangle is left.
	void SetRectangle(const QRect& rectangle);
	void UpdateMask();

	bool IsOutside() const { return m_outside; }

protected:
	void paintEvent(QPaintEvent* event) override;
	void resizeEvent(QResizeEvent* event) override;

};
