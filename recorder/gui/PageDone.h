#pragma once

#include <QWidget>

class MainWindow;
class QLabel;

// The page after a saved recording: a note, "Open folder" and the way back to the start.
class PageDone : public QWidget {
	Q_OBJECT

private:
	MainWindow* m_main_window;
	QLabel* m_label_done, *m_label_failure;

public:
	PageDone(MainWindow* main_window);

	// What the page says about the recording that was just saved: the success text, or (with a
	// non-empty `failure`) that saving failed and why, instead.
	void SetFailure(const QString& failure);
	QLabel* GetFailureLabel() const { return m_label_failure; }

	// The folder that "Open folder" opens: the absolute folder of the output file template
	// (where the numbered or time-stamped files were written).
	QString GetFolder();

public slots:
	void OnOpenFolder();

};
