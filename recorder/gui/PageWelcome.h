#pragma once

#include <QWidget>

class MainWindow;
class QCheckBox;
class QSettings;

// The first page of the wizard: a greeting, the about button and "Skip this page next time".
// Its only setting is "welcome/skip_page".
class PageWelcome : public QWidget {
	Q_OBJECT

private:
	MainWindow* m_main_window;

	QCheckBox* m_checkbox_skip_page;

public:
	PageWelcome(MainWindow* main_window);

	void LoadSettings(QSettings* settings);
	void SaveSettings(QSettings* settings);

	bool GetSkipPage();
	void SetSkipPage(bool skip);

public slots:
	void AboutDialog();

};
