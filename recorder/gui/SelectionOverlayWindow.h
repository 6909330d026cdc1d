#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

namespace Platform {
class WindowPicker;
}

// A translucent window over all screens on which the user drags a rectangle or clicks a window of
// another program. Reports the result in physical pixels, then closes and deletes itself; at most one
// should exist at a time.
//
// Where the desktop is not composited, the transparent parts of the window would show black: the
// overlay then shows a still image of the screens, taken as it opens, under its dimming.
class SelectionOverlayWindow : public QWidget {
	Q_OBJECT

public:
	// A still image of one screen: its physical rectangle and its pixels (as many as the rectangle).
	struct ScreenStill {
		QRect rectangle;
		QImage image;
	};

private:
	bool m_window_mode;
	bool m_button_down;
	QRect m_selected_rectangle; // physical pixels; null until something is selected

	// The desktop's windows and the cursor position. Null where the toolkit shows no real desktop:
	// the cursor position then comes from Qt and there are no windows to pick.
	std::unique_ptr<Platform::WindowPicker> m_picker;

	// Drawn under the dimming; empty where the desktop shows through the window.
	std::vector<ScreenStill> m_stills;

public:
	explicit SelectionOverlayWindow(bool window_mode);
	// With the given picker (may be null) and screen images, for tests that script the desktop.
	SelectionOverlayWindow(bool window_mode, std::unique_ptr<Platform::WindowPicker> picker,
						   std::vector<ScreenStill> stills = {});
	~SelectionOverlayWindow();

	bool IsWindowMode() const { return m_window_mode; }
	const QRect& GetSelectedRectangle() const { return m_selected_rectangle; }
	const std::vector<ScreenStill>& GetScreenStills() const { return m_stills; }

	// The rectangle of the topmost window under `point` that is visible, not empty and not owned by
	// the process `own_process_id`: its client area if that holds `point`, otherwise the whole window
	// with its decorations. False if no window qualifies. Physical pixels.
	static bool FindWindowRectangle(Platform::WindowPicker* picker, const QPoint& point, int64_t own_process_id, QRect* rect);

	// Emits SelectionCancelled() and closes the overlay.
	void Cancel();

	// The platform's picker when the toolkit shows a real desktop, else null.
	static std::unique_ptr<Platform::WindowPicker> CreateDefaultPicker();

	// Images of all screens when the desktop is not composited (IsDesktopComposited); empty when it is,
	// or when the screens cannot be read (logged). Taken before the overlay is shown, so that it
	// shows the desktop without itself.
	static std::vector<ScreenStill> GrabScreenStills();

signals:
	void SelectionFinished(QRect rectangle);
	void SelectionCancelled();

protected:
	void paintEvent(QPaintEvent* event) override;
	void keyPressEvent(QKeyEvent* event) override;
	void mousePressEvent(QMouseEvent* event) override;
	void mouseReleaseEvent(QMouseEvent* event) override;
	void mouseMoveEvent(QMouseEvent* event) override;

private:
	// The cursor position in physical pixels; `event` supplies it when there is no picker.
	QPoint GetCursorPosition(QMouseEvent* event);
	void UpdateFromCursor(QMouseEvent* event);

};
