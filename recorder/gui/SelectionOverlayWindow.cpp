/*
 * Implements a full-desktop overlay on which the user picks an area, either by dragging a
 * rectangle or, in window mode, by clicking the window under the cursor. Positions are held in
 * physical pixels. They come from the window picker when there is one, otherwise from Qt's logical
 * position mapped through MapToPhysicalCoordinates, and they are mapped back to logical only for
 * painting. On a desktop that does not composite, stills of each screen are grabbed at
 * construction and painted under the dimming. Every outcome emits SelectionFinished or
 * SelectionCancelled and then closes the overlay, which deletes it.
 */
#include "gui/SelectionOverlayWindow.h"

#include "gui/ScreenGeometry.h"
#include "main/Logger.h"
#include "main/Translations.h"
#include "platform/ScreenCapture.h"
#include "platform/WindowPicker.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

QRect ToQRect(const Platform::ScreenRect& rect) {
	// Platform rectangles end exclusively, QRect inclusively; e.g. x1=0, x2=1920 becomes left 0,
	// right 1919, width 1920.
	return QRect(QPoint(rect.x1, rect.y1), QPoint(rect.x2 - 1, rect.y2 - 1));
}

}

SelectionOverlayWindow::SelectionOverlayWindow(bool window_mode)
	: SelectionOverlayWindow(window_mode, CreateDefaultPicker(), GrabScreenStills()) {}

SelectionOverlayWindow::SelectionOverlayWindow(bool window_mode, std::unique_ptr<Platform::WindowPicker> picker,
											   std::vector<ScreenStill> stills)
	: QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
	m_window_mode = window_mode;
	m_button_down = false;
	m_picker = std::move(picker);
	m_stills = std::move(stills);

	setAttribute(Qt::WA_TranslucentBackground);
	setAttribute(Qt::WA_DeleteOnClose);
	setAttribute(Qt::WA_MouseTracking);
	setCursor(window_mode? Qt::ArrowCursor : Qt::CrossCursor);

	QRect desktop;
	for(const QRect& screen : GetScreenGeometries()) {
		desktop = desktop.united(screen);
	}
	// The overlay covers the union of all screens, mapped to logical pixels through the screen
	// that holds the union's centre.
	setGeometry(MapToLogicalCoordinates(desktop));

	if(m_window_mode)
		UpdateFromCursor(nullptr);
}

SelectionOverlayWindow::~SelectionOverlayWindow() {}

bool SelectionOverlayWindow::FindWindowRectangle(Platform::WindowPicker* picker, const QPoint& point, int64_t own_process_id,
												  QRect* rect) {
	if(picker == nullptr)
		return false;
	// The first window from the top that contains the point wins, so a covered window is never
	// chosen over the one above it.
	for(uint64_t window : picker->GetWindowsTopToBottom()) {
		Platform::WindowInfo info;
		if(!picker->GetWindowInfo(window, &info))
			continue;
		// Our own windows (this overlay, the main window) are never what the user wants to record.
		if(info.process_id == own_process_id || !info.visible || info.frame.IsEmpty())
			continue;
		QRect frame = ToQRect(info.frame);
		if(!frame.contains(point))
			continue;
		QRect client = info.client.IsEmpty()? QRect() : ToQRect(info.client);
		*rect = client.contains(point)? client : frame;
		return true;
	}
	return false;
}

std::unique_ptr<Platform::WindowPicker> SelectionOverlayWindow::CreateDefaultPicker() {
	// Without a real desktop (tests, headless runs) there are no windows to pick.
	QString platform = QGuiApplication::platformName();
	if(platform == "offscreen" || platform == "minimal")
		return nullptr;
	Platform::UserText error;
	std::unique_ptr<Platform::WindowPicker> picker = Platform::CreateWindowPicker(&error);
	// A missing picker is only logged; positions then come from Qt, and window mode finds no
	// window.
	if(picker == nullptr)
		Logger::LogWarning("[SelectionOverlayWindow::CreateDefaultPicker] " +
						   tr("Warning: Can't find the windows of the desktop: %1").arg(Translate(error)));
	return picker;
}

std::vector<SelectionOverlayWindow::ScreenStill> SelectionOverlayWindow::GrabScreenStills() {
	// A compositing desktop shows the live screen through the translucent overlay, so no stills
	// are grabbed.
	if(IsDesktopComposited())
		return {};
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenPlatform> platform = Platform::CreateScreenPlatform(&error);
	std::unique_ptr<Platform::ScreenGrabber> grabber = (platform != nullptr)? platform->CreateGrabber(&error) : nullptr;
	if(grabber == nullptr) {
		Logger::LogWarning("[SelectionOverlayWindow::GrabScreenStills] " +
						   tr("Warning: Can't read the screen to show it under the selection: %1").arg(Translate(error)));
		return {};
	}
	std::vector<ScreenStill> stills;
	for(const QRect& screen : GetScreenGeometries()) {
		if(screen.isEmpty())
			continue;
		// A screen that cannot be read is skipped with a warning, while the others are still
		// grabbed.
		if(!grabber->Prepare(screen.width(), screen.height()) || grabber->Grab(screen.x(), screen.y()) != Platform::ScreenGrabber::GrabResult::OK) {
			Logger::LogWarning("[SelectionOverlayWindow::GrabScreenStills] " +
							   tr("Warning: Can't read the screen at %1,%2 to show it under the selection.")
							   .arg(screen.x()).arg(screen.y()));
			continue;
		}
		Platform::ScreenImage pixels = grabber->GetImage();
		QImage image((int) pixels.width, (int) pixels.height, QImage::Format_RGB32);
		// Each source pixel is four bytes read as blue, green, red with the fourth ignored; rows
		// start every stride bytes, which may be more than width*4.
		for(unsigned int y = 0; y < pixels.height; ++y) {
			const uint8_t* in = pixels.data + (ptrdiff_t) pixels.stride * y;
			QRgb* out = reinterpret_cast<QRgb*>(image.scanLine((int) y));
			for(unsigned int x = 0; x < pixels.width; ++x) {
				out[x] = qRgb(in[2], in[1], in[0]);
				in += 4;
			}
		}
		// The still keeps its physical rectangle so that paintEvent can map it to logical pixels.
		stills.push_back(ScreenStill{screen, std::move(image)});
	}
	return stills;
}

QPoint SelectionOverlayWindow::GetCursorPosition(QMouseEvent* event) {
	if(m_picker != nullptr) {
		int32_t x, y;
		// When the picker cannot read the cursor, the position 0,0 is used instead.
		if(!m_picker->GetCursorPosition(&x, &y))
			return QPoint(0, 0);
		return QPoint(x, y);
	}
	// Without a mouse event, as in the constructor, the current cursor position is read.
	QPoint logical = (event != nullptr)? event->globalPosition().toPoint() : QCursor::pos();
	return MapToPhysicalCoordinates(logical);
}

void SelectionOverlayWindow::UpdateFromCursor(QMouseEvent* event) {
	QPoint point = GetCursorPosition(event);
	QRect rect;
	// When no window lies under the point, the previous selection stays.
	if(FindWindowRectangle(m_picker.get(), point, QCoreApplication::applicationPid(), &rect))
		m_selected_rectangle = rect;
}

void SelectionOverlayWindow::Cancel() {
	// The signal goes out first, so receivers hear of the cancel before the overlay closes and is
	// deleted through WA_DeleteOnClose.
	emit SelectionCancelled();
	close();
}

void SelectionOverlayWindow::paintEvent(QPaintEvent* event) {
	Q_UNUSED(event);
	QPainter painter(this);
	for(const ScreenStill& still : m_stills) {
		// Stills are in physical pixels; mapping them to logical pixels and subtracting the
		// window's position gives widget coordinates, and drawImage scales each image into that
		// rectangle.
		QRect target = MapToLogicalCoordinates(still.rectangle).translated(-pos());
		painter.drawImage(target, still.image);
	}
	// The dimming covers the stills too, so both kinds of desktop look alike under the overlay.
	painter.fillRect(rect(), QColor(0, 0, 0, 100));

	if(!m_selected_rectangle.isNull()) {
		// The outline shows the same clamped rectangle that releasing the button would return.
		QRect r = MapToLogicalCoordinates(ValidateRubberBandRectangle(m_selected_rectangle));
		r.translate(-pos());
		// QPainter draws a QRect outline one pixel past right() and bottom(), and this pulls it
		// back onto the selection's last pixels.
		r.adjust(0, 0, -1, -1);
		painter.setBrush(Qt::NoBrush);
		painter.setPen(QPen(QColor(0, 255, 255), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
		painter.drawRect(r);
	}

	QString text = m_window_mode? tr("Click a window to select it (Esc or right-click to cancel)")
								: tr("Drag to select a rectangle (Esc or right-click to cancel)");
	QFont font = this->font();
	// A font set in pixels reports a point size of -1, so only a point-sized font is enlarged.
	if(font.pointSizeF() > 0.0)
		font.setPointSizeF(font.pointSizeF() + 2.0);
	font.setWeight(QFont::Bold);
	painter.setFont(font);
	QRect text_rect = rect().adjusted(24, 24, -24, -24);
	int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
	painter.setPen(QColor(0, 0, 0, 180));
	// A dark copy one pixel down and to the right serves as a shadow, so the white text reads on
	// any background.
	painter.drawText(text_rect.translated(1, 1), flags, text);
	painter.setPen(QColor(255, 255, 255));
	painter.drawText(text_rect, flags, text);
}

void SelectionOverlayWindow::keyPressEvent(QKeyEvent* event) {
	if(event->key() == Qt::Key_Escape) {
		Cancel();
		return;
	}
	// Every other key is left unhandled.
	event->ignore();
}

void SelectionOverlayWindow::mousePressEvent(QMouseEvent* event) {
	if(event->button() == Qt::RightButton) {
		Cancel();
		return;
	}
	if(event->button() == Qt::LeftButton) {
		m_button_down = true;
		if(m_window_mode) {
			// In window mode the press only refreshes the window under the cursor; the choice is
			// made on release.
			UpdateFromCursor(event);
		} else {
			QPoint point = GetCursorPosition(event);
			// A drag starts as a one-pixel rectangle at the press point. Moves then set only its
			// bottom-right corner, which may end up above or left of the start.
			m_selected_rectangle = QRect(point, point);
		}
		update();
	}
}

void SelectionOverlayWindow::mouseMoveEvent(QMouseEvent* event) {
	if(m_window_mode) {
		UpdateFromCursor(event);
	} else if(m_button_down) {
		m_selected_rectangle.setBottomRight(GetCursorPosition(event));
	}
	update();
}

void SelectionOverlayWindow::mouseReleaseEvent(QMouseEvent* event) {
	// A release of another button, or one without a press on this overlay, is ignored.
	if(event->button() != Qt::LeftButton || !m_button_down)
		return;
	m_button_down = false;
	QRect rect = NormalizeCorners(m_selected_rectangle);
	if(m_window_mode) {
		// No window was found under any press or move, so there is nothing to select.
		if(m_selected_rectangle.isNull()) {
			Cancel();
			return;
		}
	} else {
		// Example: a press at 100,100 and a release at 101,100 give width 2 but height 1, which
		// also cancels.
		if(rect.width() <= 1 || rect.height() <= 1) {
			// A click without a drag selects nothing.
			Cancel();
			return;
		}
	}
	QRect result = ValidateRubberBandRectangle(rect);
	// The clamped rectangle is empty when the selection lay wholly beyond the desktop margin, and
	// that counts as a cancel.
	if(result.width() > 0 && result.height() > 0) {
		emit SelectionFinished(result);
	} else {
		emit SelectionCancelled();
	}
	// Either way the overlay closes and, through WA_DeleteOnClose, is deleted.
	close();
}
