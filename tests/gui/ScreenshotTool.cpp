// Saves a picture of every page of the main window and of the about dialog, as a person would see
// them, for looking at the layout (labels cut off, groups out of line), and of the whole screen while
// an area is selected and while the filled recording frame is shown. Run by scripts/screenshots.sh
// under its own X server. The settings file is a fresh temporary one, so the pages show defaults.
// Usage: vistrel_screenshots [--composited] OUTPUT_FOLDER
// With --composited, just the two screen pictures are saved, once a compositing manager (which the
// script has just started) announces itself. Their names say whether the desktop was composited.
#include "gui/DialogAbout.h"
#include "gui/DialogRecordSchedule.h"
#include "gui/MainWindow.h"
#include "gui/PageOutput.h"
#include "gui/PageRecord.h"
#include "gui/PageWelcome.h"
#include "gui/RecordingFrameWindow.h"
#include "gui/ScreenGeometry.h"
#include "gui/SelectionOverlayWindow.h"
#include "main/CPUFeatures.h"
#include "main/CommandLineOptions.h"
#include "main/Icons.h"
#include "main/Logger.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

void Settle() {
	for(int i = 0; i < 20; ++i) {
		QApplication::processEvents();
		QThread::msleep(10);
	}
}

bool Save(QWidget* widget, const QString& file) {
	Settle();
	if(!widget->grab().save(file)) {
		std::fprintf(stderr, "Can't save %s\n", qPrintable(file));
		return false;
	}
	std::printf("%s\n", qPrintable(file));
	return true;
}

// The whole screen as the X server shows it, with everything on it.
bool SaveScreen(const QString& file) {
	Settle();
	if(!QGuiApplication::primaryScreen()->grabWindow(0).save(file)) {
		std::fprintf(stderr, "Can't save %s\n", qPrintable(file));
		return false;
	}
	std::printf("%s\n", qPrintable(file));
	return true;
}

// The input page on the screen, first under the selection overlay with a rectangle being dragged,
// then with the filled frame that marks the area while its fields are edited.
bool SaveSelectionScreens(MainWindow* window, const QString& out) {
	QString desktop = IsDesktopComposited()? "composited" : "not-composited";
	window->GoPageInput();
	window->move(40, 40);
	window->show();
	Settle();
	bool ok = true;
	{
		QPointer<SelectionOverlayWindow> overlay = new SelectionOverlayWindow(false);
		overlay->show();
		// A drag in progress, as the user sees it. The overlay reads the pointer from the X server.
		QPoint start = window->geometry().center() - QPoint(200, 150), end = start + QPoint(400, 300);
		QCursor::setPos(start);
		QMouseEvent press(QEvent::MouseButtonPress, QPointF(), QPointF(start), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
		QApplication::sendEvent(overlay, &press);
		QCursor::setPos(end);
		QMouseEvent move(QEvent::MouseMove, QPointF(), QPointF(end), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
		QApplication::sendEvent(overlay, &move);
		ok = SaveScreen(out + "/selection-" + desktop + ".png") && ok;
		if(overlay != nullptr) {
			overlay->disconnect();
			overlay->close();
		}
	}
	{
		RecordingFrameWindow frame(window, false);
		frame.SetRectangle(QRect(MapToPhysicalCoordinates(window->geometry().center() - QPoint(200, 150)), QSize(400, 300)));
		ok = SaveScreen(out + "/frame-" + desktop + ".png") && ok;
	}
	return ok;
}

}

int main(int argc, char* argv[]) {
	bool composited = (argc == 3 && std::strcmp(argv[1], "--composited") == 0);
	if(argc != 2 && !composited) {
		std::fprintf(stderr, "Usage: %s [--composited] OUTPUT_FOLDER\n", argv[0]);
		return 2;
	}
	QString out = QString::fromLocal8Bit(argv[argc - 1]);
	QDir().mkpath(out);

	// A private per-user folder: settings file and profiles start empty.
	QTemporaryDir user_dir;
	qputenv("XDG_DATA_HOME", user_dir.path().toLocal8Bit());

	QApplication application(argc, argv);
	QApplication::setApplicationName("Vistrel");
	QApplication::setQuitOnLastWindowClosed(false);
	Logger logger;
	CommandLineOptions options; // defaults; the arguments are this tool's own
	CPUFeatures::Detect();
	LoadIcons();

	bool ok = true;
	if(composited) {
		for(int i = 0; i < 50 && !IsDesktopComposited(); ++i)
			QThread::msleep(100);
		if(!IsDesktopComposited()) {
			std::fprintf(stderr, "No compositing manager announced itself\n");
			return 1;
		}
		MainWindow window;
		window.resize(window.minimumSize().expandedTo(QSize(800, 600)));
		return SaveSelectionScreens(&window, out)? 0 : 1;
	}
	{
		MainWindow window;
		window.resize(window.minimumSize().expandedTo(QSize(800, 600)));
		Settle();
		const std::pair<const char*, std::function<void()>> pages[] = {
			{"welcome", [&]() { window.GoPageWelcome(); }},
			{"input", [&]() { window.GoPageInput(); }},
			{"output", [&]() { window.GoPageOutput(); }},
			{"record", [&]() { window.GoPageRecord(); }},
			{"done", [&]() { window.GoPageDone(); }},
		};
		for(const auto& page : pages) {
			page.second();
			ok = Save(&window, out + "/" + page.first + ".png") && ok;
		}
		// The smallest size the window allows: everything must still be readable.
		window.GoPageOutput();
		window.resize(window.minimumSize());
		ok = Save(&window, out + "/output-minimum.png") && ok;
		window.GoPageInput();
		ok = Save(&window, out + "/input-minimum.png") && ok;

		// The recording page while it records, with the preview on, and the schedule dialog.
		PageRecord* page = window.GetPageRecord();
		window.resize(window.minimumSize().expandedTo(QSize(800, 600)));
		window.GetPageOutput()->SetFile(user_dir.filePath("screenshot.mkv"));
		page->StopPage(false);
		window.GoPageRecord();
		page->OnRecordStart();
		page->OnPreviewStartStop();
		for(int i = 0; i < 10; ++i)
			Settle();
		ok = Save(&window, out + "/record-recording.png") && ok;
		{
			QDateTime now = QDateTime::currentDateTime();
			page->SetSchedule({{now.addSecs(3600), SCHEDULE_ACTION_START}, {now.addSecs(7200), SCHEDULE_ACTION_PAUSE}});
			DialogRecordSchedule dialog(page);
			dialog.show();
			ok = Save(&dialog, out + "/schedule.png") && ok;
		}
		page->OnRecordCancel(false);

		DialogAbout about(window.GetPageWelcome());
		about.show();
		ok = Save(&about, out + "/about.png") && ok;
		about.close();

		window.resize(window.minimumSize().expandedTo(QSize(800, 600)));
		ok = SaveSelectionScreens(&window, out) && ok;
	}
	return ok? 0 : 1;
}
