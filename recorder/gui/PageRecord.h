#pragma once

#include "gui/PageInput.h"
#include "gui/PageOutput.h"
#include "gui/ScheduleEntry.h"
#include "main/Logger.h"
#include "output/OutputSettings.h"

#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

namespace Platform {
class ScreenCast;
}

class AudioMixer;
class AudioPreviewer;
class ElidedLabel;
class HotkeyCallback;
class MainWindow;
class OutputManager;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSettings;
class QSocketNotifier;
class QSpinBox;
class QStackedLayout;
class QTextEdit;
class QTimer;
class RecordingFrameWindow;
class RecordingWatchdog;
class VideoPreviewer;
class AudioInput;
class ScreenInput;

// The fourth page of the wizard. When it starts it takes a snapshot of the input and output pages
// and from then on owns the recording pipeline: the screen input, one or two audio inputs (with a
// mixer for two) and the output manager. It turns the user's actions (the page's buttons, the tray
// menu, the global hotkey, the schedule, the command line) into changes of that pipeline, and shows
// what the pipeline does (information panel, previews, log). GUI thread only; the pipeline runs its
// own threads.
class PageRecord : public QWidget {
	Q_OBJECT

public:
	// What the page snapshots of the input and output pages when it starts; never read back from
	// them while the page runs.
	struct Snapshot {
		PageInput::enum_video_area video_area = PageInput::VIDEO_AREA_SCREEN;
		bool video_area_follow_fullscreen = false;
		unsigned int video_x = 0, video_y = 0, video_in_width = 0, video_in_height = 0;
		unsigned int video_frame_rate = 0;
		bool video_scaling = false;
		unsigned int video_scaled_width = 0, video_scaled_height = 0;
		bool video_record_cursor = false;
		bool audio_enabled = false;
		unsigned int audio_channels = 2, audio_sample_rate = 48000;
		QString audio_source, audio_source2; // an empty second name means no second source
		QString file_template;
		QString file_protocol; // null for a plain file
		bool separate_files = false, add_timestamp = false;
	};

private:
	MainWindow* m_main_window;

	// The snapshot and the output settings; valid while the page is started.
	Snapshot m_snapshot;
	OutputSettings m_output_settings;

	// State flags.
	bool m_page_started, m_input_started, m_output_started, m_previewing;
	bool m_recorded_something, m_finishing, m_error_seen, m_schedule_active;
	bool m_stats_file_failed; // the last write of the statistics file failed (and was logged)
	bool m_hurry_output; // the program is ending: see HurryOutput
	// What failed since the page started and what the files keep, one line each: the panel, the
	// statistics file, the done page, --control and the exit status all read it, and nothing calls the
	// recording saved while it holds something. Cleared only when the page starts again.
	QString m_failure;
	// Why the last start failed, for the panel and --control start; empty after a start that worked.
	QString m_start_error;
	// The current file was deleted (or its folder) while recording, and that is in m_failure.
	bool m_file_removed_reported;
	// What the file of an output that failed holds, shown by the panel after the output has gone.
	int64_t m_kept_total_time;
	uint64_t m_kept_file_size;
	// The long silences cut out of the current file that the information panel has told of, and what
	// it says of the last one (it stays until the next recording starts).
	unsigned int m_audio_cuts_seen;
	QString m_audio_cut_warning;

	// The pipeline; each owned and null when it does not exist.
	ScreenInput* m_video_input;
	AudioInput* m_audio_input, *m_audio_input2;
	AudioMixer* m_audio_mixer;
	OutputManager* m_output_manager;
	// Watches the pipeline while recording; owned for the page's lifetime.
	RecordingWatchdog* m_watchdog;

	// In a Wayland session: the screen or window the system shares, asked for when the page starts
	// (or when a recording starts after a cast ended), with the watch on its state changes. The video
	// input starts once it runs, and so does a recording asked for before that.
	std::unique_ptr<Platform::ScreenCast> m_screen_cast;
	QSocketNotifier* m_screen_cast_notifier;
	bool m_screen_cast_running, m_start_when_screen_cast_runs;

	// The schedule (in the user's order, never sorted), its time zone and the next entry to handle.
	std::vector<ScheduleEntry> m_schedule;
	enum_schedule_time_zone m_schedule_time_zone;
	unsigned int m_schedule_position;

	HotkeyCallback* m_hotkey_callback;
	RecordingFrameWindow* m_recording_frame; // owned, null when not shown

	QTimer* m_timer_schedule, *m_timer_update_info;

	QPushButton* m_pushbutton_start_pause;
	QLabel* m_label_schedule_status;
	QPushButton* m_pushbutton_schedule_activate, *m_pushbutton_schedule_edit;
	QCheckBox* m_checkbox_hotkey_enable;
	QCheckBox* m_checkbox_hotkey_ctrl, *m_checkbox_hotkey_shift, *m_checkbox_hotkey_alt, *m_checkbox_hotkey_super;
	QComboBox* m_combobox_hotkey_key;
	// Shown while the chosen hotkey can't be grabbed.
	QLabel* m_label_hotkey_status;

	QLabel* m_label_info_total_time, *m_label_info_frame_rate_in, *m_label_info_frame_rate_out;
	QLabel* m_label_info_size_in, *m_label_info_size_out;
	ElidedLabel* m_label_info_file_name;
	QLabel* m_label_info_file_size, *m_label_info_bit_rate;
	QLabel* m_label_info_warning;
	QCheckBox* m_checkbox_show_recording_area;

	QStackedLayout* m_stackedlayout_preview;
	QSpinBox* m_spinbox_preview_frame_rate;
	VideoPreviewer* m_video_previewer;
	QLabel* m_label_mic_icon;
	AudioPreviewer* m_audio_previewer;
	QPushButton* m_pushbutton_preview_start_stop;

	QTextEdit* m_textedit_log;

	QPushButton* m_pushbutton_cancel, *m_pushbutton_save;

	// Null with --no-systray.
	QSystemTrayIcon* m_systray_icon;
	QMenu* m_systray_menu;
	QAction* m_systray_action_start_pause, *m_systray_action_cancel, *m_systray_action_save;
	QAction* m_systray_action_show_hide, *m_systray_action_quit;

public:
	PageRecord(MainWindow* main_window);
	// Stops the page without saving (an unfinished file is deleted).
	~PageRecord();

	// Asked by the main window before it closes: true keeps the window open. Asks the user what to
	// do with a recording that is not saved yet.
	bool ShouldBlockClose();
	// Sets the tray menu's show/hide entry after the window was shown or hidden.
	void UpdateShowHide();

	void LoadSettings(QSettings* settings);
	void SaveSettings(QSettings* settings);

	void StartPage();
	// Stops the pipeline and finishes (`save`) or drops the output. Nothing when not started. Returns
	// the failure text when saving failed (see FinishOutput), or an empty text.
	QString StopPage(bool save);
	// The program has been asked to end: a network peer that stopped reading is given up on soon
	// instead of after the usual time, so that saving ends in time.
	void HurryOutput();
	// The process is ending without the event loop (the display is gone): stops the capture and
	// finishes the output without showing anything, so what was recorded is saved.
	void SaveOnExit();

	// The schedule, as the schedule dialog reads and writes it.
	enum_schedule_time_zone GetScheduleTimeZone() const { return m_schedule_time_zone; }
	void SetScheduleTimeZone(enum_schedule_time_zone time_zone) { m_schedule_time_zone = time_zone; }
	const std::vector<ScheduleEntry>& GetSchedule() const { return m_schedule; }
	void SetSchedule(const std::vector<ScheduleEntry>& schedule) { m_schedule = schedule; }

	// The state, for the main window, the tests and the information panel.
	bool IsPageStarted() const { return m_page_started; }
	bool IsInputStarted() const { return m_input_started; }
	bool IsOutputStarted() const { return m_output_started; }
	// A recording was started and begins once the system shares the screen (its dialog may be open).
	bool IsWaitingForScreenCast() const { return m_start_when_screen_cast_runs; }
	bool IsPreviewing() const { return m_previewing; }
	bool IsFinishing() const { return m_finishing; }
	bool IsScheduleActive() const { return m_schedule_active; }
	bool HasOutputManager() const { return m_output_manager != nullptr; }
	// What failed since the page started (see m_failure), and why the last start failed.
	const QString& GetFailure() const { return m_failure; }
	const QString& GetStartError() const { return m_start_error; }
	const Snapshot& GetSnapshot() const { return m_snapshot; }
	const OutputSettings& GetOutputSettings() const { return m_output_settings; }
	QSystemTrayIcon* GetSysTrayIcon() const { return m_systray_icon; }
	QMenu* GetSysTrayMenu() const { return m_systray_menu; }
	QLabel* GetScheduleStatusLabel() const { return m_label_schedule_status; }
	QPushButton* GetStartPauseButton() const { return m_pushbutton_start_pause; }
	QTextEdit* GetLogView() const { return m_textedit_log; }
	QLabel* GetWarningLabel() const { return m_label_info_warning; }
	RecordingWatchdog* GetWatchdog() const { return m_watchdog; }
	RecordingFrameWindow* GetRecordingFrame() const { return m_recording_frame; }

	// Candidate `attempt` (1, 2, ...) for the output file: the template's folder and base name, with
	// "-" + the time (when `timestamp` is valid) and "-" + attempt (from 2 on), and the extension.
	static QString GetOutputFileCandidate(const QString& file_template, const QDateTime& timestamp, unsigned int attempt);
	// Creates the first candidate that does not exist yet, new (never over a file, never through a
	// link at the name: one that appears meanwhile makes the next candidate the choice), and gives
	// its name and open descriptor; a null name with `*error` set when it cannot be created.
	static QString CreateNewOutputFile(const QString& file_template, bool add_timestamp, int* fd, QString* error);
	// The "g" option of H.264/H.265: two seconds of frames, at least 1.
	static unsigned int GetKeyFrameInterval(unsigned int frame_rate);
	// The sample rate for the container: 44100 for FLV, otherwise 48000.
	static unsigned int GetAudioSampleRate(PageOutput::enum_container container, const QString& container_av);

private:
	void UpdateSysTray();
	void UpdateRecordButton();
	void UpdateSchedule();
	void UpdatePreview();

	void StartOutput();
	void StopOutput(bool final);
	// Asks the system to share a screen or window (its dialog may show), unless that is under way.
	void StartScreenCast();
	void StopScreenCast();
	void OnScreenCastEvent();
	// The system ended the cast: the recording stops, its file is completed, and the panel and the
	// statistics file say why.
	void OnScreenCastEnded(const QString& reason);
	void StartInput();
	void StopInput();
	// Destroys whatever input objects exist: mixer, second audio input, screen input, first audio input.
	void DeleteInputs();
	void UpdateInput();
	// Finishes the output (the encoders drain while the window stays responsive). Returns the failure
	// text when the output failed before the file was complete (the file keeps what was written), or
	// an empty text. Nothing may act on the output while it runs: the finishing flag is set.
	QString FinishOutput();
	// Finishes the current file and lets its output go, so that the next start makes a new file.
	// Returns FinishOutput's failure text.
	QString CompleteFile();

	void ReadSnapshot();
	void FillOutputSettings();
	// The output failed (a full disk, a write error, an encoder): stop recording into it at once and
	// keep what was written; a file that holds no picture and no sound is a failed start and goes.
	void StopFailedOutput();
	// Adds a line to m_failure.
	void AddFailure(const QString& text);
	// Lets the output of a start go that recorded nothing, and removes the file that start created.
	void DropNewOutput();
	// The start failed: says why in the panel (and keeps the reason for --control start).
	void ReportFailedStart(const QString& reason);

public slots:
	void OnUpdateHotkeyFields();
	void OnUpdateHotkey();
	void OnUpdateRecordingFrame();
	void OnRecordStart();
	void OnRecordPause();
	void OnRecordStartPause();
	void OnRecordCancel(bool confirm = true);
	void OnRecordSave(bool confirm = true);
	void OnScheduleTimer();
	void OnScheduleActivate();
	void OnScheduleDeactivate();
	void OnScheduleActivateDeactivate();
	void OnScheduleEdit();
	void OnPreviewStartStop();
	void OnUpdateInformation();
	void OnNewLogLine(Logger::enum_type type, QString text);

};

// Parses an encoder options text ("key=value,key2=value2,flag") into (key, value) pairs in the
// order of the text. Empty parts are skipped; a part without "=" has an empty value.
std::vector<std::pair<QString, QString>> GetOptionsFromString(const QString& str);
