#include "gui/MainWindow.h"

#include "main/CommandLineOptions.h"
#include "main/Icons.h"

#include <QApplication>
#include <QCloseEvent>
#include <QShortcut>
#include <QStackedLayout>

const QString MainWindow::WINDOW_CAPTION = "Vistrel 0.4.4";

MainWindow::MainWindow() {
	setWindowTitle(WINDOW_CAPTION);
	setWindowIcon(g_icon_cdx);

	QWidget* central = new QWidget(this);
	setCentralWidget(central);
	m_stacked_layout = new QStackedLayout(central);

	QShortcut* shortcut_close = new QShortcut(QKeySequence::Close, this);
	connect(shortcut_close, &QShortcut::activated, this, &MainWindow::close);

	resize(800, 600);
	if(!CommandLineOptions::GetStartHidden())
		show();
}

MainWindow::~MainWindow() {
}

void MainWindow::closeEvent(QCloseEvent* event) {
	event->accept();
	QApplication::quit();
}
