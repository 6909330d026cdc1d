/*
 * Builds the about dialog: a text browser above a centred Close button that accepts the dialog.
 * BuildHtml reads the embedded template and fills its placeholders with translated sentences,
 * library links, a fixed version string and the multi-line version details.
 */
#include "gui/DialogAbout.h"

#include "gui/PageWelcome.h"
#include "main/VersionInfo.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

DialogAbout::DialogAbout(PageWelcome* parent)
	: QDialog(parent) {

	setWindowTitle(tr("About Vistrel"));

	m_textbrowser = new QTextBrowser(this);
	// Links in the page open in the system browser instead of replacing the page inside the text
	// browser.
	m_textbrowser->setOpenExternalLinks(true);
	m_textbrowser->setHtml(BuildHtml());
	m_textbrowser->setMinimumSize(700, 500);

	QPushButton* button_close = new QPushButton(tr("Close"), this);
	connect(button_close, &QPushButton::clicked, this, &DialogAbout::accept);

	QVBoxLayout* layout = new QVBoxLayout(this);
	layout->addWidget(m_textbrowser);
	{
		QHBoxLayout* layout2 = new QHBoxLayout();
		layout->addLayout(layout2);
		layout2->addStretch();
		layout2->addWidget(button_close);
		layout2->addStretch();
	}
}

QString DialogAbout::BuildHtml() {
	QString html;
	{
		QFile file(":/about.htm");
		// Text mode normalises line endings before the bytes are decoded as UTF-8.
		if(file.open(QIODevice::ReadOnly | QIODevice::Text))
			html = QString::fromUtf8(file.readAll());
	}
	QString version_info = GetVersionInfo();
	// The version details are plain text with newlines, so each newline becomes an HTML break to
	// keep one item per line.
	version_info.replace("\n", "<br>\n");
	html.replace("%MOREINFO%", tr("For more information:"));
	html.replace("%SOURCECODE%", tr("The source code of this program can be found at:"));
	html.replace("%USES%", tr("This program uses:"));
	html.replace("%USES_QT%", tr("%1 for the graphical user interface").arg("<a href=\"https://www.qt.io/\">Qt</a>"));
	html.replace("%USES_FFMPEG%", tr("%1 for video/audio encoding").arg("<a href=\"https://ffmpeg.org/\">FFmpeg</a>"));
	html.replace("%VERSION%", "0.4.4");
	html.replace("%VERSIONINFO%", version_info);
	return html;
}
