// Saves a picture of every page of the main window and of the about dialog, as a person would see
// them, for looking at the layout (labels cut off, groups out of line). Run by scripts/screenshots.sh
// under its own X server. The settings file is a fresh temporary one, so the pages show defaults.
// Usage: vistrel_screenshots OUTPUT_FOLDER
#include "gui/DialogAbout.h"
#include "gui/DialogRecordSchedule.h"
#include "gui/MainWindow.h"
#include "gui/PageOutput.h"
#include "gui/PageRecord.h"
#include "gui/PageWelcome.h"
#include "main/CPUFeatures.h"
#include "main/CommandLineOptions.h"
#include "main/Icons.h"
#include "main/Logger.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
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

}

int main(int argc, char* argv[]) {
	if(argc != 2) {
		std::fprintf(stderr, "Usage: %s OUTPUT_FOLDER\n", argv[0]);
		return 2;
	}
	QString out = QString::fromLocal8Bit(argv[1]);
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
	}
	return ok? 0 : 1;
}
