#pragma once

#include "platform/ControlProtocol.h"
#include "platform/ControlSignals.h"

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>

class PageWelcome;
class PageInput;
class PageOutput;
class PageRecord;
class PageDone;
class QMessageBox;
class QStackedLayout;

// The recorder's only top-level window: the wizard's five pages in a stack (welcome, input, output,
// record, done). It loads the settings file into the pages once, saves it when the record page
// starts and when a close is accepted, hides to the tray and comes back, and decides whether the
// program may end: only an accepted close ends the event loop. GUI thread only.
class MainWindow : public QMainWindow {
	Q_OBJECT

public:
	// Title of the window and of every message box and progress dialog of the recorder.
	static const QString WINDOW_CAPTION;

private:
	// Filled when the window hides itself, used once when it is shown again.
	QRect m_old_geometry;

	// A termination request: the program saves what was recorded, then the window closes and the
	// program ends. Closes from elsewhere wait until then.
	enum class Termination { NONE, SAVING, CLOSING, CLOSED };
	Termination m_termination;
	// Set by a close while a recording was being saved: the window closes once that is done.
	bool m_close_when_saved;
	// The program's exit status: 1 once a termination's save failed (or kept less than was recorded).
	int m_exit_code;

	// The message box that says the settings file could not be written, while it is open.
	QPointer<QMessageBox> m_settings_error_box;

	QStackedLayout* m_stacked_layout;
	PageWelcome* m_page_welcome;
	PageInput* m_page_input;
	PageOutput* m_page_output;
	PageRecord* m_page_record;
	PageDone* m_page_done;

public:
	MainWindow();
	~MainWindow();

	// The settings file named on the command line, as a whole: load into all pages (only done at
	// construction), or rewrite it from scratch from all pages. A file that can't be written is kept
	// as it was; the failure is logged and shown in a message box that does not wait for an answer
	// (none when the program ends on request), and SaveSettings returns false.
	void LoadSettings();
	bool SaveSettings();

	// True while a modal dialog or a popup is open; show/hide requests and recording actions wait.
	bool IsBusy();
	// The input page's and then (only if that one is valid) the output page's validation.
	bool Validate();

	PageWelcome* GetPageWelcome() const { return m_page_welcome; }
	PageInput* GetPageInput() const { return m_page_input; }
	PageOutput* GetPageOutput() const { return m_page_output; }
	PageRecord* GetPageRecord() const { return m_page_record; }
	PageDone* GetPageDone() const { return m_page_done; }
	// The page that is shown now.
	QWidget* GetCurrentPage() const;

	// A request from outside the window (a signal). Termination saves what was recorded without
	// asking (a dialog waiting for an answer is dismissed, a save in progress ends first) and then
	// closes the window; start/pause acts as the hotkey does; save saves, and with --start-recording
	// starts the next recording.
	void OnControlRequest(Platform::ControlRequest request);
	// A request of `vistrel --control`: start, pause and cancel act as the page's buttons do, without
	// asking; save as the save signal does. Returns why it was not carried out (translated, for the
	// client), or an empty text once it was.
	QString OnControlAction(Platform::ControlAction action);
	bool IsTerminating() const { return m_termination != Termination::NONE; }
	// The window has closed at the end of a termination request.
	bool HasTerminated() const { return m_termination == Termination::CLOSED; }
	// What the process should exit with once the window has closed (0, or 1 after a failed save).
	int GetExitCode() const { return m_exit_code; }

protected:
	virtual void closeEvent(QCloseEvent* event) override;

private:
	// Writes the settings file from all pages; on failure logs it and returns false with the reason.
	bool WriteSettingsFile(QString* reason);
	QString SettingsErrorText(const QString& reason);
	// Saves as a request from outside does: without asking; with --start-recording the next recording
	// starts. Returns why nothing or not all was saved, or an empty text.
	QString SaveOnRequest();

public slots:
	void GoPageStart();
	void GoPageWelcome();
	void GoPageInput();
	void GoPageOutput();
	void GoPageRecord();
	void GoPageDone();

	void OnShow();
	void OnHide();
	void OnShowHide();
	void OnSysTrayActivated(QSystemTrayIcon::ActivationReason reason);

private slots:
	void ContinueTermination();
	void CloseWhenSaved();

};
