#pragma once

#include <QWidget>

class MainWindow;

// The page after a saved recording: a note, "Open folder" and the way back to the start.
class PageDone : public QWidget {
	Q_OBJECT

private:
	MainWindow* m_main_window;

public:
	PageDone(MainWindow* main_window);

	// The folder that "Open folder" opens: the absolute folder of the output file template
	// (where the numbered or time-stamped files were written).
	QString GetFolder();

public slots:
	void OnOpenFolder();

};
