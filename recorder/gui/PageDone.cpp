/*
 * Builds the page shown after a recording has been saved and switches its text between the success
 * note and a failure message. "Open folder" asks the desktop to open the folder of the output
 * page's file. The back button calls the main window's GoPageStart slot directly.
 */
#include "gui/PageDone.h"

#include "gui/MainWindow.h"
#include "gui/PageOutput.h"
#include "main/Icons.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

PageDone::PageDone(MainWindow* main_window)
	: QWidget(main_window) {

	m_main_window = main_window;

	m_label_done = new QLabel(tr("The recording has been saved. You can edit the video now, or re-encode it with better settings to "
									   "make the file smaller (the default settings are optimized for quality and speed, not file size)."), this);
	m_label_done->setWordWrap(true);
	m_label_failure = new QLabel(this);
	m_label_failure->setWordWrap(true);
	// Hidden at first; only SetFailure with a non-empty text shows it.
	m_label_failure->setStyleSheet("color: red;");
	m_label_failure->hide();

	QPushButton* button_open_folder = new QPushButton(g_icon_folder_open, tr("Open folder"), this);
	connect(button_open_folder, &QPushButton::clicked, this, &PageDone::OnOpenFolder);

	QPushButton* button_back = new QPushButton(g_icon_go_home, tr("Back to the start screen"), this);
	connect(button_back, &QPushButton::clicked, m_main_window, &MainWindow::GoPageStart);

	QVBoxLayout* layout = new QVBoxLayout(this);
	layout->addWidget(m_label_done);
	layout->addWidget(m_label_failure);
	{
		QHBoxLayout* layout2 = new QHBoxLayout();
		layout->addLayout(layout2);
		layout2->addWidget(button_open_folder);
		layout2->addStretch();
	}
	layout->addStretch();
	layout->addWidget(button_back);
}

QString PageDone::GetFolder() {
	// Reads the output page's file at click time. A relative path is resolved by QFileInfo against
	// the working directory before the file name is dropped.
	return QFileInfo(m_main_window->GetPageOutput()->GetFile()).absolutePath();
}

void PageDone::OnOpenFolder() {
	QDesktopServices::openUrl(QUrl::fromLocalFile(GetFolder()));
}

void PageDone::SetFailure(const QString& failure) {
	// Exactly one label is visible. An empty text brings back the success note, so a later
	// successful save clears the red text left by a failed one.
	m_label_failure->setText(failure);
	m_label_failure->setVisible(!failure.isEmpty());
	m_label_done->setVisible(failure.isEmpty());
}
