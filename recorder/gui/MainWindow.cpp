#include "gui/MainWindow.h"

#include "gui/Dialogs.h"
#include "gui/PageDone.h"
#include "gui/PageInput.h"
#include "gui/PageOutput.h"
#include "gui/PageRecord.h"
#include "gui/PageWelcome.h"
#include "gui/SettingsFile.h"
#include "main/CommandLineOptions.h"
#include "main/Icons.h"
#include "main/Logger.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QCloseEvent>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStackedLayout>
#include <QStyle>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <climits>

const QString MainWindow::WINDOW_CAPTION = "Vistrel 0.4.4";

MainWindow::MainWindow()
	: QMainWindow() {

	m_termination = Termination::NONE;
	m_close_when_saved = false;
	m_exit_code = 0;

	setWindowTitle(WINDOW_CAPTION);
	setWindowIcon(g_icon_cdx);

	QWidget* centralwidget = new QWidget(this);
	setCentralWidget(centralwidget);

	m_page_welcome = new PageWelcome(this);
	m_page_input = new PageInput(this);
	m_page_output = new PageOutput(this);
	m_page_record = new PageRecord(this);
	m_page_done = new PageDone(this);

	m_stacked_layout = new QStackedLayout(centralwidget);
	m_stacked_layout->addWidget(m_page_welcome);
	m_stacked_layout->addWidget(m_page_input);
	m_stacked_layout->addWidget(m_page_output);
	m_stacked_layout->addWidget(m_page_record);
	m_stacked_layout->addWidget(m_page_done);

	LoadSettings();

	// The first page; no page is started here.
	m_stacked_layout->setCurrentWidget(m_page_welcome->GetSkipPage()? (QWidget*) m_page_input : (QWidget*) m_page_welcome);

	QShortcut* shortcut_close = new QShortcut(QKeySequence::Close, this);
	connect(shortcut_close, &QShortcut::activated, this, &MainWindow::close);

	// Fit on the smallest screen, leaving room for a scroll bar when the pages have to scroll.
	int scrollbar_extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
	QSize hint = minimumSizeHint();
	const QList<QScreen*> screens = QGuiApplication::screens();
	if(!screens.isEmpty()) {
		int available_width = INT_MAX, available_height = INT_MAX;
		for(QScreen* screen : screens) {
			QRect geometry = screen->availableGeometry();
			available_width = std::min(available_width, geometry.width() - 80);
			available_height = std::min(available_height, geometry.height() - 80);
		}
		setMinimumSize(std::min(available_width, hint.width() + scrollbar_extent), std::min(hint.height(), available_height));
	}

	if(!CommandLineOptions::GetStartHidden())
		show();
	m_page_record->UpdateShowHide();

	if(CommandLineOptions::GetStartRecording())
		m_page_record->OnRecordStart();
	if(CommandLineOptions::GetActivateSchedule())
		m_page_record->OnScheduleActivate();
}

MainWindow::~MainWindow() {
}

void MainWindow::LoadSettings() {
	QSettings settings(CommandLineOptions::GetSettingsFile(), QSettings::IniFormat);
	m_page_welcome->LoadSettings(&settings);
	m_page_input->LoadSettings(&settings);
	m_page_output->LoadSettings(&settings);
	m_page_record->LoadSettings(&settings);
	// QSettings reads the file on the first access; a file that is not there is no error.
	if(settings.status() != QSettings::NoError) {
		Logger::LogWarning("[MainWindow::LoadSettings] " + tr("Warning: Can't read the settings file '%1', the defaults are used.")
						   .arg(QDir::toNativeSeparators(settings.fileName())));
	}
}

bool MainWindow::SaveSettings() {
	QString reason;
	if(WriteSettingsFile(&reason))
		return true;
	// Not modal: a page saves when the recording page starts, also when a recording starts on its own.
	if(!IsTerminating()) {
		if(m_settings_error_box.isNull()) {
			m_settings_error_box = new QMessageBox(QMessageBox::Warning, WINDOW_CAPTION, QString(), QMessageBox::Ok, this);
			m_settings_error_box->setAttribute(Qt::WA_DeleteOnClose);
			m_settings_error_box->setWindowModality(Qt::NonModal);
		}
		m_settings_error_box->setText(SettingsErrorText(reason));
		m_settings_error_box->show();
		m_settings_error_box->raise();
	}
	return false;
}

bool MainWindow::WriteSettingsFile(QString* reason) {
	QString file = CommandLineOptions::GetSettingsFile();
	// Written from scratch: keys that no page writes any more disappear from the file.
	bool written = SettingsFile::Write(file, [this](QSettings* settings) {
		m_page_welcome->SaveSettings(settings);
		m_page_input->SaveSettings(settings);
		m_page_output->SaveSettings(settings);
		m_page_record->SaveSettings(settings);
	}, reason);
	if(written)
		return true;
	Logger::LogError("[MainWindow::SaveSettings] " + tr("Error: Can't save the settings file '%1': %2").arg(QDir::toNativeSeparators(file), *reason));
	return false;
}

QString MainWindow::SettingsErrorText(const QString& reason) {
	return tr("The settings could not be saved to %1.").arg(QDir::toNativeSeparators(CommandLineOptions::GetSettingsFile())) + "\n\n" +
			reason + "\n\n" + tr("The file stays as it was; the settings of this session are not stored.");
}

bool MainWindow::IsBusy() {
	return QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr;
}

bool MainWindow::Validate() {
	if(!m_page_input->Validate())
		return false;
	return m_page_output->Validate();
}

QWidget* MainWindow::GetCurrentPage() const {
	return m_stacked_layout->currentWidget();
}

void MainWindow::OnControlRequest(Platform::ControlRequest request) {
	switch(request) {
		case Platform::ControlRequest::TERMINATE: {
			if(!IsTerminating()) {
				Logger::LogInfo("[MainWindow::OnControlRequest] " + tr("Asked to end: saving what was recorded, then quitting ..."));
				m_termination = Termination::SAVING;
				m_page_record->HurryOutput();
				ContinueTermination();
			}
			break;
		}
		case Platform::ControlRequest::TOGGLE: {
			m_page_record->OnRecordStartPause();
			break;
		}
		case Platform::ControlRequest::SAVE: {
			SaveOnRequest();
			break;
		}
	}
}

QString MainWindow::OnControlAction(Platform::ControlAction action) {
	// Each request acts where the page's own button would; where it can't, the client is told why.
	QString error;
	if(IsTerminating()) {
		error = tr("the program is quitting");
	} else if(IsBusy()) {
		error = tr("the window waits for an open dialog to be closed");
	} else if(m_page_record->IsFinishing()) {
		error = tr("a recording is being saved");
	} else {
		switch(action) {
			case Platform::ControlAction::START: {
				m_page_record->OnRecordStart();
				if(!m_page_record->IsOutputStarted() && !m_page_record->IsWaitingForScreenCast()) {
					error = m_page_record->GetStartError();
					if(error.isEmpty())
						error = tr("the recording could not be started, the log says why");
				}
				break;
			}
			case Platform::ControlAction::PAUSE: {
				if(!m_page_record->IsPageStarted())
					error = tr("there is no recording to pause");
				else
					m_page_record->OnRecordPause();
				break;
			}
			case Platform::ControlAction::SAVE: {
				error = SaveOnRequest();
				break;
			}
			case Platform::ControlAction::CANCEL: {
				if(!m_page_record->IsPageStarted())
					error = tr("there is no recording to cancel");
				else
					m_page_record->OnRecordCancel(false);
				break;
			}
		}
	}
	QString name = Platform::ControlActionName(action);
	if(error.isEmpty())
		Logger::LogInfo("[MainWindow::OnControlAction] " + tr("Carried out '%1' for the command line.").arg(name));
	else
		Logger::LogInfo("[MainWindow::OnControlAction] " + tr("Did not carry out '%1' for the command line: %2").arg(name, error));
	return error;
}

QString MainWindow::SaveOnRequest() {
	// After a failed output there is no output any more, but an outcome to report.
	if(!m_page_record->HasOutputManager() && m_page_record->GetFailure().isEmpty())
		return tr("nothing has been recorded, there is nothing to save");
	m_page_record->OnRecordSave(false);
	// The answer is one line: the done page's failure, its lines joined.
	QString error = m_page_done->GetFailureLabel()->text();
	error.replace('\n', "; ");
	if(CommandLineOptions::GetStartRecording() && !IsTerminating())
		m_page_record->OnRecordStart();
	return error;
}

void MainWindow::ContinueTermination() {
	// Nobody may be there to answer a question. A save in progress ends first; a dialog that waits
	// for an answer is dismissed (each of them leaves the recording as it is when dismissed).
	QWidget* modal = QApplication::activeModalWidget();
	if(m_page_record->IsFinishing() || modal != nullptr) {
		// Only the save's own progress dialog is waited for.
		if(modal != nullptr && qobject_cast<QProgressDialog*>(modal) == nullptr) {
			QDialog* dialog = qobject_cast<QDialog*>(modal);
			if(dialog != nullptr)
				dialog->reject();
			else
				modal->close();
		}
		QTimer::singleShot(100, this, &MainWindow::ContinueTermination);
		return;
	}
	if(QWidget* popup = QApplication::activePopupWidget())
		popup->close();
	bool recording = m_page_record->IsPageStarted();
	m_page_record->OnRecordSave(false);
	// A script that ended the program learns from the exit status that the recording is not whole.
	if(recording && !m_page_done->GetFailureLabel()->text().isEmpty())
		m_exit_code = 1;
	m_termination = Termination::CLOSING;
	close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
	// Windows' GUI toolkit closes the windows itself when the session ends, which may come before the
	// termination request for it is read. The termination closes the window once it has saved.
	if(!IsTerminating() && Platform::SessionIsEnding()) {
		event->ignore();
		QTimer::singleShot(0, this, [this]() { OnControlRequest(Platform::ControlRequest::TERMINATE); });
		return;
	}
	if(m_termination == Termination::SAVING) {
		event->ignore();
		return;
	}
	if(!IsTerminating()) {
		// While a recording is being saved, the window closes once that is done (a question now would
		// hold the save up, and its answers could not be carried out).
		if(m_page_record->IsFinishing()) {
			event->ignore();
			if(!m_close_when_saved) {
				m_close_when_saved = true;
				Logger::LogInfo("[MainWindow::closeEvent] " + tr("The recording is being saved, the program quits when that is done ..."));
				QTimer::singleShot(100, this, &MainWindow::CloseWhenSaved);
			}
			return;
		}
		// The question about the unsaved recording could not be answered while another dialog waits
		// for an answer (the tray's "Quit" can come then).
		if(QWidget* modal = QApplication::activeModalWidget()) {
			event->ignore();
			MessageBoxW(QMessageBox::Information, modal, WINDOW_CAPTION, tr("Please close the open dialog first, then quit again."),
						BUTTON_OK, BUTTON_OK);
			return;
		}
	}
	if(m_page_record->ShouldBlockClose()) {
		event->ignore();
		return;
	}
	event->accept();
	// The user closed the window and waits for it to go: the last chance to say that the settings
	// are not stored. A program that ends on request asks nobody.
	QString reason;
	if(!WriteSettingsFile(&reason) && !IsTerminating())
		MessageBoxW(QMessageBox::Warning, this, WINDOW_CAPTION, SettingsErrorText(reason), BUTTON_OK, BUTTON_OK);
	if(IsTerminating())
		m_termination = Termination::CLOSED;
	QCoreApplication::quit();
}

void MainWindow::CloseWhenSaved() {
	if(m_page_record->IsFinishing()) {
		QTimer::singleShot(100, this, &MainWindow::CloseWhenSaved);
		return;
	}
	m_close_when_saved = false;
	close();
}

void MainWindow::GoPageStart() {
	if(m_page_welcome->GetSkipPage())
		GoPageInput();
	else
		GoPageWelcome();
}

void MainWindow::GoPageWelcome() {
	m_stacked_layout->setCurrentWidget(m_page_welcome);
}

void MainWindow::GoPageInput() {
	m_stacked_layout->setCurrentWidget(m_page_input);
}

void MainWindow::GoPageOutput() {
	m_stacked_layout->setCurrentWidget(m_page_output);
	m_page_output->StartPage();
}

void MainWindow::GoPageRecord() {
	m_stacked_layout->setCurrentWidget(m_page_record);
	m_page_record->StartPage();
}

void MainWindow::GoPageDone() {
	m_stacked_layout->setCurrentWidget(m_page_done);
}

void MainWindow::OnShow() {
	if(IsBusy() || isVisible())
		return;
	show();
	if(!m_old_geometry.isNull()) {
		setGeometry(m_old_geometry);
		m_old_geometry = QRect();
	}
	m_page_record->UpdateShowHide();
}

void MainWindow::OnHide() {
	if(IsBusy())
		return;
	if(isVisible()) {
		m_old_geometry = geometry();
		hide();
		m_page_record->UpdateShowHide();
	}
}

void MainWindow::OnShowHide() {
	if(isVisible())
		OnHide();
	else
		OnShow();
}

void MainWindow::OnSysTrayActivated(QSystemTrayIcon::ActivationReason reason) {
	if(reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
		OnShowHide();
}
