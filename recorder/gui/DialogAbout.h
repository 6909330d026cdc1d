#pragma once

#include <QDialog>

class PageWelcome;
class QTextBrowser;

// The about dialog: version, credits, libraries and licence, from the compiled-in template
// ":/about.htm" with its placeholders filled in. An unreadable template gives an empty page.
class DialogAbout : public QDialog {
	Q_OBJECT

private:
	QTextBrowser* m_textbrowser;

public:
	DialogAbout(PageWelcome* parent);

	QTextBrowser* GetTextBrowser() const { return m_textbrowser; }

	// The template's text with every placeholder replaced.
	static QString BuildHtml();

};
