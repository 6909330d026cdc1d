#pragma once

#include <QMainWindow>
#include <QString>

class QStackedLayout;

// The recorder's only top-level window: the wizard's page stack.
class MainWindow : public QMainWindow {
	Q_OBJECT

public:
	static const QString WINDOW_CAPTION;

private:
	QStackedLayout* m_stacked_layout;

public:
	MainWindow();
	~MainWindow();

protected:
	void closeEvent(QCloseEvent* event) override;

};
