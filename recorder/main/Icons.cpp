/*
 * Fills the program-wide icons declared in Icons.h. Each one comes from one of three sources: the
 * compiled-in PNG resources, the current style's standard icons, or a small image painted here.
 * LoadIcons sets all of them in one pass. It reads the application style, layout direction and
 * palette, so it must run after the application object exists. Later changes to any of these are
 * not picked up.
 */
#include "main/Icons.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QPolygonF>
#include <QPixmap>
#include <QStyle>

// Construction order matters only for destruction at exit (reverse order); keep it as listed.
QIcon g_icon_cdx, g_icon_cdx_idle, g_icon_cdx_error, g_icon_cdx_paused, g_icon_cdx_recording;
QIcon g_icon_go_home, g_icon_go_previous, g_icon_go_next, g_icon_folder_open, g_icon_pause;
QIcon g_icon_record, g_icon_cancel, g_icon_save, g_icon_quit, g_icon_microphone;

// Every size whose file exists is added, so QIcon can choose the closest size when the icon is
// shown. When no file exists for the name, the result is a null icon.
QIcon LoadResourceIcon(const QString& name) {
	static const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
	QIcon icon;
	for(int size : sizes) {
		QString path = QString(":/icons/%1/%2.png").arg(size).arg(name);
		if(QFile::exists(path))
			icon.addFile(path);
	}
	return icon;
}

namespace {

// A red disc drawn once at 24×24 with a 3-pixel margin on each side. Other sizes are scaled from
// this one pixmap.
QIcon RecordIcon() {
	QPixmap pixmap(24, 24);
	pixmap.fill(Qt::transparent);
	QPainter painter(&pixmap);
	painter.setRenderHint(QPainter::Antialiasing);
	painter.setPen(Qt::NoPen);
	painter.setBrush(QColor(204, 0, 0));
	painter.drawEllipse(3, 3, 18, 18);
	return QIcon(pixmap);
}

// A house, for going back to the start screen (the style's "home" icon is a folder where no icon
// theme provides one). Drawn in the button text colour, so it suits light and dark palettes.
QIcon HomeIcon() {
	QColor color = QApplication::palette().color(QPalette::ButtonText);
	QIcon icon;
	// Unlike the record icon, the house is painted separately at each size, so thin strokes stay
	// sharp.
	for(int size : {16, 24, 32, 48}) {
		QPixmap pixmap(size, size);
		pixmap.fill(Qt::transparent);
		QPainter painter(&pixmap);
		painter.setRenderHint(QPainter::Antialiasing);
		// The shape is drawn in 24-unit coordinates. At 16 px the factor is 16/24 ≈ 0.67, so the
		// 2.0 pen becomes about 1.3 px.
		painter.scale(size / 24.0, size / 24.0);
		painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
		painter.setBrush(Qt::NoBrush);
		painter.drawPolyline(QPolygonF({QPointF(2.5, 12.0), QPointF(12.0, 3.0), QPointF(21.5, 12.0)}));
		painter.drawPolyline(QPolygonF({QPointF(5.5, 10.0), QPointF(5.5, 21.0), QPointF(18.5, 21.0), QPointF(18.5, 10.0)}));
		painter.setPen(Qt::NoPen);
		painter.setBrush(color);
		painter.drawRect(QRectF(10.0, 14.0, 4.0, 7.0));
		// Ends painting before the pixmap is copied into the icon; the painter would otherwise
		// still be active on it.
		painter.end();
		icon.addPixmap(pixmap);
	}
	return icon;
}

}

void LoadIcons() {
	QStyle* style = QApplication::style();
	// In right-to-left layouts "previous" points right and "next" points left, so the two arrows
	// are swapped.
	bool rtl = (QApplication::layoutDirection() == Qt::RightToLeft);
	g_icon_cdx = LoadResourceIcon("cadrolux");
	g_icon_cdx_idle = LoadResourceIcon("cadrolux-idle");
	g_icon_cdx_error = LoadResourceIcon("cadrolux-error");
	g_icon_cdx_paused = LoadResourceIcon("cadrolux-paused");
	g_icon_cdx_recording = LoadResourceIcon("cadrolux-recording");
	// The theme's "go-home" icon is preferred. HomeIcon() is still built on every call, because
	// the argument is evaluated before fromTheme runs.
	g_icon_go_home = QIcon::fromTheme("go-home", HomeIcon());
	g_icon_go_previous = style->standardIcon(rtl? QStyle::SP_ArrowForward : QStyle::SP_ArrowBack);
	g_icon_go_next = style->standardIcon(rtl? QStyle::SP_ArrowBack : QStyle::SP_ArrowForward);
	g_icon_folder_open = style->standardIcon(QStyle::SP_DirOpenIcon);
	g_icon_pause = style->standardIcon(QStyle::SP_MediaPause);
	g_icon_record = RecordIcon();
	g_icon_cancel = style->standardIcon(QStyle::SP_DialogCancelButton);
	g_icon_save = style->standardIcon(QStyle::SP_DialogSaveButton);
	g_icon_quit = style->standardIcon(QStyle::SP_DialogCloseButton);
	g_icon_microphone = QIcon();
}
