/*
 * Builds the wizard's first page: a scrollable greeting with an optional link to the installed
 * README, an about button and a "skip" checkbox, with a Continue button kept below the scroll
 * area. Continue goes straight to MainWindow::GoPageInput; the page does no navigation of its own.
 * The checkbox state is the page's one setting. LoadSettings and SaveSettings move it to and from
 * "welcome/skip_page", and both rely on the constructor having created m_checkbox_skip_page.
 */
#include "gui/PageWelcome.h"

#include "gui/DialogAbout.h"
#include "gui/MainWindow.h"
#include "gui/SettingsValues.h"
#include "main/Icons.h"
#include "main/InstallLayout.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

PageWelcome::PageWelcome(MainWindow* main_window)
	: QWidget(main_window) {

	m_main_window = main_window;

	// Everything except the Continue button lives inside the scroll area, so in a small window the
	// text scrolls while Continue stays visible.
	QScrollArea* scrollarea = new QScrollArea(this);
	QWidget* scrollarea_contents = new QWidget(scrollarea);
	scrollarea->setWidget(scrollarea_contents);
	// Resizable contents follow the viewport's width, which lets the word-wrapped label reflow
	// instead of growing sideways.
	scrollarea->setWidgetResizable(true);
	scrollarea->setFrameShape(QFrame::NoFrame);
	{
		QLabel* label_header = new QLabel(scrollarea_contents);
		label_header->setPixmap(QPixmap(":/header.png"));
		label_header->setScaledContents(true);

		// No web site of its own: the documentation installed with the program is the place to read
		// more. Without it there is nothing to link to.
		QString readme = FindProgramDocFile(QCoreApplication::applicationDirPath(), "README.md");
		QString more_information;
		if(!readme.isNull()) {
			// The path becomes a fully encoded file URL and is then HTML-escaped, so spaces,
			// quotes or "&" in the install path cannot break the href attribute.
			QString url = QUrl::fromLocalFile(readme).toString(QUrl::FullyEncoded);
			QString link = "<a href=\"" + url.toHtmlEscaped() + "\">README.md</a>";
			// When no README is found more_information stays a null string, and the appended text
			// simply ends after the welcome paragraph.
			more_information = tr("<p>For more information:<br>\n%1</p>").arg(link);
		}

		QLabel* label_welcome = new QLabel(scrollarea_contents);
		label_welcome->setWordWrap(true);
		label_welcome->setTextFormat(Qt::RichText);
		// The link flags together with setOpenExternalLinks let a click or keyboard activation
		// open the file URL with the desktop's handler, so this page needs no linkActivated slot.
		label_welcome->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
		label_welcome->setOpenExternalLinks(true);
		label_welcome->setText(tr("<p>Welcome to Vistrel!</p>")
#ifdef Q_OS_WIN
			+ tr("<p>Vistrel is a Windows port of Cadrolux, the screen recorder by the Cadrolux authors, "
				 "made by the Vistrel developers. "
				 "Despite the name, this program actually has a lot of options. Don't worry though, there are really just two things that you "
				 "need to know. One, the default settings are usually fine. If you don't know what something does, just use the default. "
				 "Two, almost all settings have tooltips. Just hover the mouse over something to find out what it does.</p>")
#else
			+ tr("<p>Vistrel is a screen recorder modelled on Cadrolux, the screen recorder by the Cadrolux authors, "
				 "made by the Vistrel developers. On Linux it records the X display, and the sound through PulseAudio. "
				 "Despite the name, this program actually has a lot of options. Don't worry though, there are really just two things that you "
				 "need to know. One, the default settings are usually fine. If you don't know what something does, just use the default. "
				 "Two, almost all settings have tooltips. Just hover the mouse over something to find out what it does.</p>")
#endif
			+ more_information);

		QPushButton* button_about = new QPushButton(tr("About Vistrel"), scrollarea_contents);
		connect(button_about, &QPushButton::clicked, this, &PageWelcome::AboutDialog);

		m_checkbox_skip_page = new QCheckBox(tr("Skip this page next time"), scrollarea_contents);
		m_checkbox_skip_page->setToolTip(tr("Go directly to the input page when the program is started."));

		QVBoxLayout* layout = new QVBoxLayout(scrollarea_contents);
		{
			// Stretches on both sides centre the header image horizontally.
			QHBoxLayout* layout2 = new QHBoxLayout();
			layout->addLayout(layout2);
			layout2->addStretch();
			layout2->addWidget(label_header);
			layout2->addStretch();
		}
		layout->addWidget(label_welcome);
		{
			QHBoxLayout* layout2 = new QHBoxLayout();
			layout->addLayout(layout2);
			layout2->addWidget(button_about);
			layout2->addStretch();
		}
		layout->addWidget(m_checkbox_skip_page);
		layout->addStretch();
	}

	QPushButton* button_continue = new QPushButton(g_icon_go_next, tr("Continue"), this);
	connect(button_continue, &QPushButton::clicked, m_main_window, &MainWindow::GoPageInput);

	QVBoxLayout* layout = new QVBoxLayout(this);
	// No outer margins, so the scroll area reaches the window edges; the button row below restores
	// the style's left, right and bottom margins itself.
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(scrollarea);
	{
		QHBoxLayout* layout2 = new QHBoxLayout();
		layout->addLayout(layout2);
		layout2->setContentsMargins(style()->pixelMetric(QStyle::PM_LayoutLeftMargin), 0,
									style()->pixelMetric(QStyle::PM_LayoutRightMargin),
									style()->pixelMetric(QStyle::PM_LayoutBottomMargin));
		layout2->addWidget(button_continue);
	}
}

void PageWelcome::LoadSettings(QSettings* settings) {
	// With false as the default, the page is shown unless the stored key says otherwise.
	SetSkipPage(ReadSettingBool(settings, "welcome/skip_page", false));
}

void PageWelcome::SaveSettings(QSettings* settings) {
	settings->setValue("welcome/skip_page", GetSkipPage());
}

bool PageWelcome::GetSkipPage() {
	return m_checkbox_skip_page->isChecked();
}

void PageWelcome::SetSkipPage(bool skip) {
	m_checkbox_skip_page->setChecked(skip);
}

void PageWelcome::AboutDialog() {
	// exec runs a modal loop and returns when the dialog closes; the stack object is destroyed
	// right after.
	DialogAbout dialog(this);
	dialog.exec();
}
