#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>

#include <vector>

class MainWindow;
class QSettings;

// The recording page as far as this build has it: recording is not available yet, so the page
// only says so. It offers what the main window asks of the recording page, and keeps the
// "record/..." keys of the settings file unchanged across a save, so that nothing the user set
// with a full build is lost.
class PageRecord : public QWidget {
	Q_OBJECT

private:
	MainWindow* m_main_window;

	// The "record/..." keys as loaded, written back unchanged.
	std::vector<std::pair<QString, QVariant>> m_record_settings;

public:
	PageRecord(MainWindow* main_window);

	void LoadSettings(QSettings* settings);
	void SaveSettings(QSettings* settings);

	void StartPage();
	// Nothing can be unsaved, so a close is never blocked.
	bool ShouldBlockClose();
	// There is no tray icon whose menu would need updating.
	void UpdateShowHide();

public slots:
	// Command-line requests (--start-recording, --activate-schedule) that this build can't honour.
	void OnRecordStart();
	void OnScheduleActivate();

};
