/*
 * The recording page of the wizard: when shown it copies the input and output pages' choices into
 * a snapshot and output settings, then drives the capture inputs, an OutputManager that encodes
 * and writes, the previews, a schedule, a global hotkey and an optional tray menu. Buttons, the
 * hotkey, the schedule timer and screen cast events all lead into OnRecordStart, OnRecordPause,
 * OnRecordCancel and OnRecordSave, which call StartOutput, StopOutput and StopPage. UpdateInput
 * then starts or stops the inputs from m_output_started and m_previewing and rewires them to the
 * synchronizer, previewers and watchdog. Failures gather in m_failure and reach the warning label,
 * the statistics file and the done page. While FinishOutput runs its nested event loop,
 * m_finishing keeps most actions from re-entering.
 */
#include "gui/PageRecord.h"

#include "av/Clock.h"
#include "av/Exceptions.h"
#include "gui/AudioPreviewer.h"
#include "gui/DialogRecordSchedule.h"
#include "gui/Dialogs.h"
#include "gui/ElidedLabel.h"
#include "gui/HotkeyListener.h"
#include "gui/MainWindow.h"
#include "gui/PageDone.h"
#include "gui/QTextEditSmall.h"
#include "gui/RecordingFrameWindow.h"
#include "gui/RecordingInformation.h"
#include "gui/RecordingWatchdog.h"
#include "gui/SettingsValues.h"
#include "gui/VideoPreviewer.h"
#include "input/AudioMixer.h"
#include "input/AudioInput.h"
#include "input/ScreenInput.h"
#include "main/CommandLineOptions.h"
#include "main/Icons.h"
#include "main/Translations.h"
#include "output/Muxer.h"
#include "output/OutputManager.h"
#include "platform/Display.h"
#include "platform/OutputFile.h"
#include "platform/ScreenCast.h"
#include "processing/Synchronizer.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedLayout>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// A Wayland session lets no program take keys from the others.
bool HasGlobalHotkeys() {
	// Every session other than Wayland counts as one where the hotkey can be grabbed; on Wayland
	// the hotkey widgets are disabled and OnUpdateHotkey unbinds.
	return Platform::GetDisplaySession() != Platform::DisplaySession::WAYLAND;
}

// At most this many schedule entries are loaded.
constexpr unsigned int SCHEDULE_MAX_ENTRIES = 1000;

// The same format writes and reads schedule times, so a saved entry loads back unchanged; it holds
// no time zone, which LoadSettings adds from the schedule's zone setting.
const char* const SCHEDULE_TIME_FORMAT = "yyyy-MM-dd hh:mm:ss";

}

// Splits "a=1, b = 2 ,c" into ("a","1"), ("b","2"), ("c",""): parts are separated by commas, empty
// parts from ",," are skipped, and only the first '=' divides key from value, so "x=a=b" gives
// ("x","a=b"). Keys and values are trimmed; duplicate keys are kept in their order. A part of only
// spaces is not empty, so it yields two empty strings.
std::vector<std::pair<QString, QString>> GetOptionsFromString(const QString& str) {
	std::vector<std::pair<QString, QString>> options;
	const QStringList parts = str.split(',', Qt::SkipEmptyParts);
	for(const QString& part : parts) {
		int p = part.indexOf('=');
		if(p == -1)
			options.emplace_back(part.trimmed(), QString(""));
		else
			options.emplace_back(part.mid(0, p).trimmed(), part.mid(p + 1).trimmed());
	}
	return options;
}

PageRecord::PageRecord(MainWindow* main_window)
	: QWidget(main_window) {

	m_main_window = main_window;

	// Nothing runs until StartPage: no page, no inputs, no output, no preview.
	m_page_started = false;
	m_input_started = false;
	m_output_started = false;
	m_previewing = false;
	m_recorded_something = false;
	m_finishing = false;
	m_error_seen = false;
	m_schedule_active = false;
	m_stats_file_failed = false;
	m_hurry_output = false;
	m_kept_total_time = 0;
	m_kept_file_size = 0;
	m_file_removed_reported = false;
	m_audio_cuts_seen = 0;

	m_video_input = nullptr;
	m_audio_input = nullptr;
	m_audio_input2 = nullptr;
	m_audio_mixer = nullptr;
	m_output_manager = nullptr;
	// The watchdog lives as long as the page; StartOutput resets it for every start and
	// UpdateInput connects it only while recording.
	m_watchdog = new RecordingWatchdog();
	m_screen_cast_notifier = nullptr;
	m_screen_cast_running = false;
	m_start_when_screen_cast_runs = false;

	m_schedule_time_zone = SCHEDULE_TIME_ZONE_LOCAL;
	m_schedule_position = 0;

	m_recording_frame = nullptr;

	// The hotkey callback exists from the start; OnUpdateHotkey binds or unbinds it whenever the
	// hotkey fields change.
	m_hotkey_callback = new HotkeyCallback(this);

	QGroupBox* groupbox_recording = new QGroupBox(tr("Recording"), this);
	{
		m_pushbutton_start_pause = new QPushButton(groupbox_recording);

		m_label_schedule_status = new QLabel(groupbox_recording);
		m_pushbutton_schedule_activate = new QPushButton(groupbox_recording);
		m_pushbutton_schedule_edit = new QPushButton(tr("Edit schedule"), groupbox_recording);
		m_pushbutton_schedule_edit->setToolTip(tr("The recording schedule can be used to automatically start or pause the recording at a predefined time."));

		m_checkbox_hotkey_enable = new QCheckBox(tr("Enable recording hotkey"), groupbox_recording);
		m_checkbox_hotkey_enable->setToolTip(tr("The recording hotkey is a global keyboard shortcut that can be used to start or pause the recording at any time,\n"
												"even when the Vistrel window is not visible. This way you can create recordings without having the\n"
												"Vistrel window show up in the final video."));
		QLabel* label_hotkey = new QLabel(tr("Hotkey:"), groupbox_recording);
		m_checkbox_hotkey_ctrl = new QCheckBox(tr("Ctrl +"), groupbox_recording);
		m_checkbox_hotkey_shift = new QCheckBox(tr("Shift +"), groupbox_recording);
		m_checkbox_hotkey_alt = new QCheckBox(tr("Alt +"), groupbox_recording);
		m_checkbox_hotkey_super = new QCheckBox(tr("Win +"), groupbox_recording);
		m_combobox_hotkey_key = new QComboBox(groupbox_recording);
		m_combobox_hotkey_key->setToolTip(tr("The key that you have to press (combined with the given modifiers) to start or pause recording.\n"
											 "The program that you are recording will not receive the key press."));
		// The list is 'A' to 'Z', 26 entries; its index is what the settings store, and
		// LoadSettings clamps a stored index to 25.
		for(unsigned int i = 0; i < 26; ++i)
			m_combobox_hotkey_key->addItem(QString(QChar(char16_t('A' + i))));

		connect(m_pushbutton_start_pause, &QPushButton::clicked, this, &PageRecord::OnRecordStartPause);
		connect(m_pushbutton_schedule_activate, &QPushButton::clicked, this, &PageRecord::OnScheduleActivateDeactivate);
		connect(m_pushbutton_schedule_edit, &QPushButton::clicked, this, &PageRecord::OnScheduleEdit);
		// Said where the hotkey is chosen, not only in the log: a hotkey that never fires looks like a broken one.
		m_label_hotkey_status = new QLabel(tr("This hotkey can't be used: another program may hold it, or the system does not accept it. "
											  "Please choose another combination."), groupbox_recording);
		m_label_hotkey_status->setWordWrap(true);
		m_label_hotkey_status->setStyleSheet("QLabel { color: #c00000; }");
		// Stays hidden until OnUpdateHotkey finds that the chosen combination was bound but not
		// grabbed.
		m_label_hotkey_status->setVisible(false);
		// Where no program may grab keys (Wayland), the desktop's own shortcuts can run the command.
		QLabel* label_control = new QLabel(!HasGlobalHotkeys()?
			tr("A Wayland session has no global hotkeys. Instead, set a keyboard shortcut in your desktop's own settings that runs "
			   "'vistrel --control start' (or pause, save, cancel).") :
			tr("The recording can also be controlled with 'vistrel --control start|pause|save|cancel', "
			   "for example from your desktop's own keyboard shortcut settings."), groupbox_recording);
		// Under Wayland the checkbox can't be switched, and OnUpdateHotkeyFields keeps the
		// modifier and key fields disabled as well.
		m_checkbox_hotkey_enable->setEnabled(HasGlobalHotkeys());
		label_control->setWordWrap(true);
		label_control->setTextInteractionFlags(Qt::TextSelectableByMouse);
		connect(m_checkbox_hotkey_enable, &QCheckBox::clicked, this, &PageRecord::OnUpdateHotkeyFields);
		connect(m_checkbox_hotkey_ctrl, &QCheckBox::clicked, this, &PageRecord::OnUpdateHotkey);
		connect(m_checkbox_hotkey_shift, &QCheckBox::clicked, this, &PageRecord::OnUpdateHotkey);
		connect(m_checkbox_hotkey_alt, &QCheckBox::clicked, this, &PageRecord::OnUpdateHotkey);
		connect(m_checkbox_hotkey_super, &QCheckBox::clicked, this, &PageRecord::OnUpdateHotkey);
		// activated fires only on a choice by the user, not on setCurrentIndex from LoadSettings,
		// which runs OnUpdateHotkeyFields itself.
		connect(m_combobox_hotkey_key, QOverload<int>::of(&QComboBox::activated), this, &PageRecord::OnUpdateHotkey);

		QVBoxLayout* layout = new QVBoxLayout(groupbox_recording);
		layout->addWidget(m_pushbutton_start_pause);
		{
			QHBoxLayout* layout2 = new QHBoxLayout();
			layout->addLayout(layout2);
			layout2->addWidget(m_label_schedule_status, 2);
			layout2->addWidget(m_pushbutton_schedule_activate, 1);
			layout2->addWidget(m_pushbutton_schedule_edit, 1);
		}
		{
			QHBoxLayout* layout2 = new QHBoxLayout();
			layout->addLayout(layout2);
			layout2->addWidget(m_checkbox_hotkey_enable);
		}
		{
			QHBoxLayout* layout2 = new QHBoxLayout();
			layout->addLayout(layout2);
			layout2->addWidget(label_hotkey);
			layout2->addWidget(m_checkbox_hotkey_ctrl);
			layout2->addWidget(m_checkbox_hotkey_shift);
			layout2->addWidget(m_checkbox_hotkey_alt);
			layout2->addWidget(m_checkbox_hotkey_super);
			layout2->addWidget(m_combobox_hotkey_key);
		}
		layout->addWidget(m_label_hotkey_status);
		layout->addWidget(label_control);
	}
	QSplitter* splitter_vertical = new QSplitter(Qt::Vertical, this);
	splitter_vertical->setChildrenCollapsible(false);
	{
		QSplitter* splitter_horizontal = new QSplitter(Qt::Horizontal, splitter_vertical);
		splitter_horizontal->setChildrenCollapsible(false);
		{
			QGroupBox* groupbox_information = new QGroupBox(tr("Information"), splitter_horizontal);
			{
				QLabel* label_total_time = new QLabel(tr("Total time:"), groupbox_information);
				m_label_info_total_time = new QLabel(groupbox_information);
				QLabel* label_frame_rate_in = new QLabel(tr("FPS in:"), groupbox_information);
				m_label_info_frame_rate_in = new QLabel(groupbox_information);
				QLabel* label_frame_rate_out = new QLabel(tr("FPS out:"), groupbox_information);
				m_label_info_frame_rate_out = new QLabel(groupbox_information);
				QLabel* label_size_in = new QLabel(tr("Size in:"), groupbox_information);
				m_label_info_size_in = new QLabel(groupbox_information);
				QLabel* label_size_out = new QLabel(tr("Size out:"), groupbox_information);
				m_label_info_size_out = new QLabel(groupbox_information);
				QLabel* label_file_name = new QLabel(tr("File name:"), groupbox_information);
				// Elided in the middle, so a long file name still shows its start and its suffix.
				m_label_info_file_name = new ElidedLabel(QString(), Qt::ElideMiddle, groupbox_information);
				m_label_info_file_name->setMinimumWidth(100);
				QLabel* label_file_size = new QLabel(tr("File size:"), groupbox_information);
				m_label_info_file_size = new QLabel(groupbox_information);
				QLabel* label_bit_rate = new QLabel(tr("Bit rate:"), groupbox_information);
				m_label_info_bit_rate = new QLabel(groupbox_information);
				m_label_info_warning = new QLabel(groupbox_information);
				m_label_info_warning->setWordWrap(true);
				m_label_info_warning->setStyleSheet("color: red;");
				m_label_info_warning->hide();
				m_checkbox_show_recording_area = new QCheckBox(tr("Show recording area"), groupbox_information);
				m_checkbox_show_recording_area->setToolTip(tr("When enabled, the recorded area is marked on the screen."));
				connect(m_checkbox_show_recording_area, &QCheckBox::clicked, this, &PageRecord::OnUpdateRecordingFrame);

				QGridLayout* layout = new QGridLayout(groupbox_information);
				// Each pair is a caption and its value; the loop puts them on grid rows 0 to 7,
				// the warning spans row 8, the empty row 9 takes the stretch and pushes the
				// checkbox down to row 10.
				const std::pair<QLabel*, QLabel*> rows[] = {
					{label_total_time, m_label_info_total_time}, {label_frame_rate_in, m_label_info_frame_rate_in},
					{label_frame_rate_out, m_label_info_frame_rate_out}, {label_size_in, m_label_info_size_in},
					{label_size_out, m_label_info_size_out}, {label_file_name, m_label_info_file_name},
					{label_file_size, m_label_info_file_size}, {label_bit_rate, m_label_info_bit_rate},
				};
				for(int i = 0; i < 8; ++i) {
					layout->addWidget(rows[i].first, i, 0);
					layout->addWidget(rows[i].second, i, 1);
				}
				layout->addWidget(m_label_info_warning, 8, 0, 1, 2);
				layout->setColumnStretch(1, 1);
				layout->setRowStretch(9, 1);
				layout->addWidget(m_checkbox_show_recording_area, 10, 0, 1, 2);
			}
			QGroupBox* groupbox_preview = new QGroupBox(tr("Preview"), splitter_horizontal);
			{
				// Page 0 holds the preview settings and page 1 the previewers; UpdatePreview
				// switches between them as previewing starts and stops.
				m_stackedlayout_preview = new QStackedLayout();
				{
					QWidget* widget_preview_settings = new QWidget(groupbox_preview);
					{
						QLabel* label_preview_frame_rate = new QLabel(tr("Preview frame rate:"), widget_preview_settings);
						m_spinbox_preview_frame_rate = new QSpinBox(widget_preview_settings);
						// The default of 10 matches the default LoadSettings uses for the preview
						// frame rate.
						m_spinbox_preview_frame_rate->setRange(1, 1000);
						m_spinbox_preview_frame_rate->setValue(10);
						QLabel* label_preview_note = new QLabel(tr("Note: Previewing requires extra CPU time (especially at high frame rates)."), widget_preview_settings);
						label_preview_note->setWordWrap(true);
						label_preview_note->setAlignment(Qt::AlignLeft | Qt::AlignTop);

						QGridLayout* layout = new QGridLayout(widget_preview_settings);
						layout->setContentsMargins(0, 0, 0, 0);
						layout->addWidget(label_preview_frame_rate, 0, 0);
						layout->addWidget(m_spinbox_preview_frame_rate, 0, 1);
						layout->addWidget(label_preview_note, 1, 0, 1, 2);
					}
					QWidget* widget_preview_page = new QWidget(groupbox_preview);
					{
						m_video_previewer = new VideoPreviewer(widget_preview_page);
						m_label_mic_icon = new QLabel(widget_preview_page);
						m_label_mic_icon->setPixmap(g_icon_microphone.pixmap(24, 24));
						m_audio_previewer = new AudioPreviewer(widget_preview_page);

						QHBoxLayout* layout = new QHBoxLayout(widget_preview_page);
						layout->setContentsMargins(0, 0, 0, 0);
						layout->addWidget(m_video_previewer);
						{
							QVBoxLayout* layout2 = new QVBoxLayout();
							layout->addLayout(layout2);
							layout2->addStretch();
							layout2->addWidget(m_label_mic_icon);
							layout2->addWidget(m_audio_previewer);
							layout2->addStretch();
						}
					}
					m_stackedlayout_preview->addWidget(widget_preview_settings);
					m_stackedlayout_preview->addWidget(widget_preview_page);
				}
				m_pushbutton_preview_start_stop = new QPushButton(groupbox_preview);
				connect(m_pushbutton_preview_start_stop, &QPushButton::clicked, this, &PageRecord::OnPreviewStartStop);

				QVBoxLayout* layout = new QVBoxLayout(groupbox_preview);
				layout->addLayout(m_stackedlayout_preview);
				layout->addWidget(m_pushbutton_preview_start_stop);
			}
			splitter_horizontal->addWidget(groupbox_information);
			splitter_horizontal->addWidget(groupbox_preview);
			// The preview gets three times the width the information box gets when the splitter
			// grows.
			splitter_horizontal->setStretchFactor(0, 1);
			splitter_horizontal->setStretchFactor(1, 3);
		}
		QGroupBox* groupbox_log = new QGroupBox(tr("Log"), splitter_vertical);
		{
			m_textedit_log = new QTextEditSmall(groupbox_log);
			m_textedit_log->setReadOnly(true);

			QVBoxLayout* layout = new QVBoxLayout(groupbox_log);
			layout->addWidget(m_textedit_log);
		}
		splitter_vertical->addWidget(splitter_horizontal);
		splitter_vertical->addWidget(groupbox_log);
		splitter_vertical->setStretchFactor(0, 3);
		splitter_vertical->setStretchFactor(1, 1);
	}

	m_pushbutton_cancel = new QPushButton(g_icon_cancel, tr("Cancel recording"), this);
	// The lambda calls the slot without arguments, so clicked's checked flag is not handed to it
	// as the confirm parameter; the save button below does the same.
	connect(m_pushbutton_cancel, &QPushButton::clicked, this, [this]() { OnRecordCancel(); });
	m_pushbutton_save = new QPushButton(g_icon_save, tr("Save recording"), this);
	connect(m_pushbutton_save, &QPushButton::clicked, this, [this]() { OnRecordSave(); });

	QVBoxLayout* layout = new QVBoxLayout(this);
	layout->addWidget(groupbox_recording);
	layout->addWidget(splitter_vertical, 1);
	{
		QHBoxLayout* layout2 = new QHBoxLayout();
		layout->addLayout(layout2);
		layout2->addWidget(m_pushbutton_cancel);
		layout2->addWidget(m_pushbutton_save);
	}

	m_timer_schedule = new QTimer(this);
	m_timer_schedule->setSingleShot(true);
	m_timer_update_info = new QTimer(this);
	connect(m_timer_schedule, &QTimer::timeout, this, &PageRecord::OnScheduleTimer);
	connect(m_timer_update_info, &QTimer::timeout, this, &PageRecord::OnUpdateInformation);
	// Queued: OnRecordStartPause runs later from the event loop, not inside the call that emits
	// Triggered.
	connect(m_hotkey_callback, &HotkeyCallback::Triggered, this, &PageRecord::OnRecordStartPause, Qt::QueuedConnection);
	// Without a logger instance the log box gets no lines; queued, so lines logged on other
	// threads are added on the GUI thread.
	if(Logger::GetInstance() != nullptr)
		connect(Logger::GetInstance(), &Logger::NewLine, this, &PageRecord::OnNewLogLine, Qt::QueuedConnection);

	// The tray icon exists only with the command-line option; otherwise every tray pointer is null
	// and UpdateSysTray and UpdateShowHide return early.
	if(CommandLineOptions::GetSystray()) {
		m_systray_icon = new QSystemTrayIcon(g_icon_cdx_idle, m_main_window);
		m_systray_menu = new QMenu(m_main_window);
		// Its text and icon are set by UpdateSysTray, which runs at the end of this constructor.
		m_systray_action_start_pause = m_systray_menu->addAction(QString(), this, &PageRecord::OnRecordStartPause);
		m_systray_action_cancel = m_systray_menu->addAction(g_icon_cancel, tr("Cancel recording"), this, [this]() { OnRecordCancel(); });
		m_systray_action_save = m_systray_menu->addAction(g_icon_save, tr("Save recording"), this, [this]() { OnRecordSave(); });
		m_systray_menu->addSeparator();
		// Its text is left empty here and set by UpdateShowHide from the window's visibility.
		m_systray_action_show_hide = m_systray_menu->addAction(QString(), m_main_window, &MainWindow::OnShowHide);
		m_systray_action_quit = m_systray_menu->addAction(g_icon_quit, tr("Quit"), m_main_window, &MainWindow::close);
		for(QAction* action : m_systray_menu->actions())
			action->setIconVisibleInMenu(true);
		m_systray_icon->setContextMenu(m_systray_menu);
		m_systray_icon->setToolTip(MainWindow::WINDOW_CAPTION);
		connect(m_systray_icon, &QSystemTrayIcon::activated, m_main_window, &MainWindow::OnSysTrayActivated);
	} else {
		m_systray_icon = nullptr;
		m_systray_menu = nullptr;
		m_systray_action_start_pause = nullptr;
		m_systray_action_cancel = nullptr;
		m_systray_action_save = nullptr;
		m_systray_action_show_hide = nullptr;
		m_systray_action_quit = nullptr;
	}

	// Brings the widgets into the not-started state: idle tray icon, "Start recording", the
	// preview settings page and no recording frame; UpdateSchedule returns at once because no page
	// is started.
	UpdateSysTray();
	UpdateRecordButton();
	UpdateSchedule();
	UpdatePreview();
	OnUpdateRecordingFrame();

	// Shown last, once its menu, icon and tooltip are set.
	if(m_systray_icon != nullptr)
		m_systray_icon->show();
}

// StopPage(false) drops an unsaved recording and deletes its plain file before the frame window
// and the watchdog go.
PageRecord::~PageRecord() {
	StopPage(false);
	delete m_recording_frame;
	m_recording_frame = nullptr;
	delete m_watchdog;
	m_watchdog = nullptr;
}

// Returns true to keep the window open. Saving runs OnRecordSave(true), which saves and moves to
// the done page, and still blocks the close so the outcome is seen; cancelling blocks too. Any
// other answer lets the window close, and the destructor's StopPage(false) then drops the
// recording.
bool PageRecord::ShouldBlockClose() {
	if(m_output_manager == nullptr)
		return false;
	enum_button button = MessageBoxW(QMessageBox::Warning, this, MainWindow::WINDOW_CAPTION,
									 tr("You have not saved the current recording yet, if you quit now it will be lost.\n"
										"What would you like to do with it?"), BUTTON_SAVE | BUTTON_DISCARD | BUTTON_CANCEL, BUTTON_NONE);
	if(button == BUTTON_SAVE) {
		OnRecordSave(true);
		return true;
	}
	if(button == BUTTON_CANCEL)
		return true;
	return false;
}

// The menu entry names the opposite of the window's current state: "Hide window" while it is
// visible.
void PageRecord::UpdateShowHide() {
	if(m_systray_icon == nullptr)
		return;
	m_systray_action_show_hide->setText(m_main_window->isVisible()? tr("Hide window") : tr("Show window"));
}

// Defaults are Ctrl+Shift and index 17, which is 'R' in the A-to-Z list; a stored index above 25
// becomes 'Z'.
void PageRecord::LoadSettings(QSettings* settings) {
	m_checkbox_hotkey_enable->setChecked(ReadSettingBool(settings, "record/hotkey_enable", true));
	m_checkbox_hotkey_ctrl->setChecked(ReadSettingBool(settings, "record/hotkey_ctrl", true));
	m_checkbox_hotkey_shift->setChecked(ReadSettingBool(settings, "record/hotkey_shift", true));
	m_checkbox_hotkey_alt->setChecked(ReadSettingBool(settings, "record/hotkey_alt", false));
	m_checkbox_hotkey_super->setChecked(ReadSettingBool(settings, "record/hotkey_super", false));
	m_combobox_hotkey_key->setCurrentIndex(std::min(ReadSettingUInt(settings, "record/hotkey_key", 17), 25u));
	m_checkbox_show_recording_area->setChecked(ReadSettingBool(settings, "record/show_recording_area", false));
	m_spinbox_preview_frame_rate->setValue(SettingToSpinBoxValue(ReadSettingUInt(settings, "record/preview_frame_rate", 10)));

	// An unknown or empty stored zone falls back to local time.
	m_schedule_time_zone = StringToEnum(ReadSettingString(settings, "record/schedule_time_zone", QString()), SCHEDULE_TIME_ZONE_LOCAL);
	QTimeZone time_zone = GetScheduleQTimeZone(m_schedule_time_zone);
	// At most SCHEDULE_MAX_ENTRIES entries are read, in stored order without sorting;
	// OnScheduleTimer waits for them one after another in that order.
	unsigned int count = std::min(ReadSettingUInt(settings, "record/schedule_num_entries", 0), SCHEDULE_MAX_ENTRIES);
	m_schedule.clear();
	m_schedule.reserve(count);
	for(unsigned int i = 0; i < count; ++i) {
		ScheduleEntry entry;
		QString time_text = ReadSettingString(settings, QString("record/schedule_entry%1_time").arg(i), QString());
		// Text that does not match the format gives an invalid time, which the schedule treats as
		// already due.
		entry.time = QDateTime::fromString(time_text, SCHEDULE_TIME_FORMAT);
		// The clock time read from the text is taken as a time in the schedule's zone, so
		// comparing it with the UTC now in OnScheduleTimer accounts for the zone's offset.
		entry.time.setTimeZone(time_zone);
		// An unknown action text becomes a start.
		entry.action = StringToEnum(ReadSettingString(settings, QString("record/schedule_entry%1_action").arg(i), QString()), SCHEDULE_ACTION_START);
		m_schedule.push_back(entry);
	}

	// Setting checkboxes above emits no clicked signal, so the field enabling, the hotkey binding
	// and the frame are applied here.
	OnUpdateHotkeyFields();
	OnUpdateRecordingFrame();
}

void PageRecord::SaveSettings(QSettings* settings) {
	settings->setValue("record/hotkey_enable", m_checkbox_hotkey_enable->isChecked());
	settings->setValue("record/hotkey_ctrl", m_checkbox_hotkey_ctrl->isChecked());
	settings->setValue("record/hotkey_shift", m_checkbox_hotkey_shift->isChecked());
	settings->setValue("record/hotkey_alt", m_checkbox_hotkey_alt->isChecked());
	settings->setValue("record/hotkey_super", m_checkbox_hotkey_super->isChecked());
	settings->setValue("record/hotkey_key", m_combobox_hotkey_key->currentIndex());
	settings->setValue("record/show_recording_area", m_checkbox_show_recording_area->isChecked());
	settings->setValue("record/preview_frame_rate", m_spinbox_preview_frame_rate->value());

	settings->setValue("record/schedule_time_zone", EnumToString(m_schedule_time_zone));
	// The count tells LoadSettings how many entry keys to read; entry keys beyond it, left by an
	// earlier longer schedule, are never read.
	settings->setValue("record/schedule_num_entries", (unsigned int) m_schedule.size());
	for(unsigned int i = 0; i < m_schedule.size(); ++i) {
		// Written as clock time without a zone; LoadSettings adds the zone back from
		// schedule_time_zone.
		settings->setValue(QString("record/schedule_entry%1_time").arg(i), m_schedule[i].time.toString(SCHEDULE_TIME_FORMAT));
		settings->setValue(QString("record/schedule_entry%1_action").arg(i), EnumToString(m_schedule[i].action));
	}
}

// Two seconds of frames, rounded: 30 fps gives 60, 25 fps gives 50; a frame rate of 0 still gives
// 1.
unsigned int PageRecord::GetKeyFrameInterval(unsigned int frame_rate) {
	return std::max(1u, (unsigned int) (double(frame_rate) * 2.0 + 0.5));
}

// Only an "Other..." container named flv gets 44100 Hz; every other choice records at 48000 Hz.
unsigned int PageRecord::GetAudioSampleRate(PageOutput::enum_container container, const QString& container_av) {
	return (container == PageOutput::CONTAINER_OTHER && container_av == "flv")? 44100 : 48000;
}

// The choices are copied once per StartPage, so changes on the other pages do not reach a running
// recording; resetting to Snapshot() first leaves no value from the previous run.
void PageRecord::ReadSnapshot() {
	PageInput* page_input = m_main_window->GetPageInput();
	PageOutput* page_output = m_main_window->GetPageOutput();
	Snapshot& s = m_snapshot;
	s = Snapshot();
	s.video_area = page_input->GetVideoArea();
	s.video_area_follow_fullscreen = page_input->GetVideoAreaFollowFullscreen();
	s.video_x = page_input->GetVideoX();
	s.video_y = page_input->GetVideoY();
	s.video_in_width = page_input->GetVideoW();
	s.video_in_height = page_input->GetVideoH();
	s.video_frame_rate = page_input->GetVideoFrameRate();
	s.video_scaling = page_input->GetVideoScalingEnabled();
	s.video_scaled_width = page_input->GetVideoScaledW();
	s.video_scaled_height = page_input->GetVideoScaledH();
	s.video_record_cursor = page_input->GetVideoRecordCursor();
	s.audio_enabled = page_input->GetAudioEnabled();
	// Sound is always recorded in stereo.
	s.audio_channels = 2;
	s.audio_sample_rate = GetAudioSampleRate(page_output->GetContainer(), page_output->GetContainerAVName());
	s.audio_source = page_input->GetAudioSourceName();
	s.audio_source2 = page_input->GetAudioSourceName2();
	s.file_template = page_output->GetFile();
	s.file_protocol = page_output->GetFileProtocol();
	// A local file given as an address is a local file: created new like any other, never over one.
	if(s.file_protocol.compare("file", Qt::CaseInsensitive) == 0) {
		s.file_template = QUrl(s.file_template).toLocalFile();
		s.file_protocol = QString();
	}
	s.separate_files = page_output->GetSeparateFiles();
	s.add_timestamp = page_output->GetAddTimestamp();
}

// The file name and the video size stay empty here: StartOutput fills them when it creates the
// file and knows the input's size. Without audio the codec name is empty.
void PageRecord::FillOutputSettings() {
	PageOutput* page_output = m_main_window->GetPageOutput();
	OutputSettings& o = m_output_settings;
	o = OutputSettings();
	o.file = QString();
	o.container_av = page_output->GetContainerAVName();
	o.video_codec_av = page_output->GetVideoCodecAVName();
	o.video_kbit_rate = page_output->GetVideoKBitRate();
	o.video_width = 0;
	o.video_height = 0;
	o.video_frame_rate = m_snapshot.video_frame_rate;
	o.video_allow_frame_skipping = page_output->GetVideoAllowFrameSkipping();
	o.audio_codec_av = m_snapshot.audio_enabled? page_output->GetAudioCodecAVName() : QString();
	o.audio_kbit_rate = page_output->GetAudioKBitRate();
	o.audio_channels = m_snapshot.audio_channels;
	o.audio_sample_rate = m_snapshot.audio_sample_rate;

	unsigned int quality = page_output->GetH264CRF();
	// Clamped so any preset value still has a name for EnumToString.
	unsigned int preset = std::min((unsigned int) page_output->GetH264Preset(), (unsigned int) PageOutput::H264_PRESET_PLACEBO);
	switch(page_output->GetVideoCodec()) {
		case PageOutput::VIDEO_CODEC_H264:
		case PageOutput::VIDEO_CODEC_H265: {
			// H.264 and H.265 share the same option names: the CRF value, the preset name and a
			// key frame every two seconds.
			o.video_options.emplace_back("crf", QString::number(quality));
			o.video_options.emplace_back("preset", EnumToString((PageOutput::enum_h264_preset) preset));
			o.video_options.emplace_back("g", QString::number(GetKeyFrameInterval(m_snapshot.video_frame_rate)));
			break;
		}
		case PageOutput::VIDEO_CODEC_H265_AMF: {
			o.video_options.emplace_back("rc", "cqp");
			o.video_options.emplace_back("qp_i", QString::number(quality));
			o.video_options.emplace_back("qp_p", QString::number(quality));
			o.video_options.emplace_back("quality", (preset < 5)? "speed" : (preset == 5)? "balanced" : "quality");
			break;
		}
		case PageOutput::VIDEO_CODEC_VP8: {
			o.video_options.emplace_back("deadline", "good");
			// The page gives the value itself (the combo box lists 5 down to 0).
			o.video_options.emplace_back("cpu-used", QString::number(std::min(page_output->GetVP8CPUUsed(), 5u)));
			break;
		}
		// Theora gets no options beyond the bit rate.
		case PageOutput::VIDEO_CODEC_THEORA: {
			break;
		}
		case PageOutput::VIDEO_CODEC_OTHER: {
			// Only "Other..." codecs take the typed option strings; the fixed codecs ignore them,
			// and the same holds for audio below.
			o.video_options = GetOptionsFromString(page_output->GetVideoOptions());
			break;
		}
	}
	if(page_output->GetAudioCodec() == PageOutput::AUDIO_CODEC_OTHER)
		o.audio_options = GetOptionsFromString(page_output->GetAudioOptions());
}

// Does nothing when the page already runs. The settings are saved first, then the snapshot and
// output settings are built; recording itself only begins with StartOutput. A preview left on from
// an earlier run restarts through UpdateInput with reset previewers.
void PageRecord::StartPage() {

	if(m_page_started)
		return;

	m_main_window->SaveSettings();

	m_textedit_log->clear();
	if(m_previewing) {
		m_video_previewer->Reset();
		m_audio_previewer->Reset();
	}

	ReadSnapshot();
	FillOutputSettings();

	// The recording-area frame can only be drawn for a fixed rectangle.
	m_checkbox_show_recording_area->setVisible(m_snapshot.video_area == PageInput::VIDEO_AREA_FIXED);
	m_label_mic_icon->setVisible(m_snapshot.audio_enabled);
	m_audio_previewer->setVisible(m_snapshot.audio_enabled);

	Logger::LogInfo("[PageRecord::StartPage] " + tr("Starting page ..."));
	Logger::LogInfo("[PageRecord::StartPage] " + tr("Started page."));

	m_page_started = true;
	m_recorded_something = false;
	m_finishing = false;
	m_error_seen = false;
	m_failure.clear();
	m_start_error.clear();
	m_kept_total_time = 0;
	m_kept_file_size = 0;
	// A screen cast area asks the system now, so its dialog appears before the user presses start.
	if(m_snapshot.video_area == PageInput::VIDEO_AREA_SCREEN_CAST)
		StartScreenCast();

	UpdateSysTray();
	UpdateInput();
	OnUpdateRecordingFrame();
	OnUpdateInformation();
	// The information labels refresh every second until StopPage stops the timer.
	m_timer_update_info->start(1000);

	// Every run of the page starts with the schedule inactive.
	m_schedule_active = false;
	UpdateSchedule();
}

// Returns the failure text for the done page, empty when all went well. The schedule goes off
// first so no scheduled action fires while the page is taken down; inputs stop before the output
// finishes so nothing new reaches it.
QString PageRecord::StopPage(bool save) {

	if(!m_page_started)
		return QString();

	m_schedule_active = false;
	UpdateSchedule();

	// final: with separate files, the file is not completed here but by the save or discard below.
	StopOutput(true);
	StopInput();
	StopScreenCast();

	Logger::LogInfo("[PageRecord::StopPage] " + tr("Stopping page ..."));

	QString failure;
	if(m_output_manager != nullptr) {
		if(save) {
			failure = FinishOutput();
			// A save that wrote not a single packet is treated as a failure and its file removed.
			if(failure.isEmpty() && m_output_manager->GetWrittenPacketCount() == 0) {
				// A file without a single frame or sample is no recording: it goes, and that is said.
				failure = tr("Error: Nothing was recorded (no picture and no sound arrived), so no file was kept.");
				Logger::LogError("[PageRecord::StopPage] " + failure);
				// DropNewOutput deletes the manager and sets the pointer to null, so the delete
				// below does nothing in this case.
				DropNewOutput();
			}
			delete m_output_manager;
			m_output_manager = nullptr;
		} else {
			delete m_output_manager;
			m_output_manager = nullptr;
			// An unfinished plain file is useless; a stream has nothing to delete.
			if(m_snapshot.file_protocol.isEmpty() && !m_output_settings.file.isEmpty() && QFileInfo::exists(m_output_settings.file))
				QFile(m_output_settings.file).remove();
		}
	}

	// Whatever failed earlier is part of the outcome as much as this save.
	if(save && !m_failure.isEmpty())
		failure = failure.isEmpty()? m_failure : m_failure + "\n" + failure;

	Logger::LogInfo("[PageRecord::StopPage] " + tr("Stopped page."));

	m_page_started = false;

	UpdateSysTray();
	OnUpdateRecordingFrame();
	m_timer_update_info->stop();
	OnUpdateInformation();
	return failure;
}

// The flag is kept, so an OutputManager created later by StartOutput also gets the short write
// timeout.
void PageRecord::HurryOutput() {
	m_hurry_output = true;
	if(m_output_manager != nullptr)
		m_output_manager->SetWriteTimeout(Muxer::SHORT_WRITE_TIMEOUT);
}

void PageRecord::SaveOnExit() {
	// No recording is going on any more for a reader of the statistics file.
	if(!CommandLineOptions::GetStatsFile().isNull())
		RemoveStatisticsFile(CommandLineOptions::GetStatsFile());
	// Nothing to save when no output exists.
	if(m_output_manager == nullptr)
		return;
	Logger::LogError("[PageRecord::SaveOnExit] " + tr("Error: The program has to end (the connection to the display was lost?), "
													  "saving the recording ..."));
	// Cleared before StopInput so the output counts as stopped while the encoders drain.
	m_output_started = false;
	StopInput();
	m_output_manager->Finish();
	// No dialog and no event loop any more; the encoders drain on their own threads.
	for(int i = 0; i < 3000 && !m_output_manager->IsFinished(); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	// Read before the manager is deleted; the polling above waits at most 3000 × 20 ms, the minute
	// the message below names.
	bool finished = m_output_manager->IsFinished(), failed = m_output_manager->HasErrorOccurred();
	QString reason = failed? m_output_manager->GetWriteErrorText() : QString();
	delete m_output_manager;
	m_output_manager = nullptr;
	if(!finished) {
		Logger::LogError("[PageRecord::SaveOnExit] " + tr("Error: The recording could not be saved within a minute; what was not "
														  "encoded by then is lost, the file keeps the rest."));
	} else if(failed) {
		Logger::LogError("[PageRecord::SaveOnExit] " + tr("Error: The recording could not be saved completely (%1). The file keeps "
														  "what was written until then.").arg(reason.isEmpty()? tr("see the log") : reason));
	} else {
		Logger::LogInfo("[PageRecord::SaveOnExit] " + tr("Saved the recording."));
	}
}

// Builds one file name to try: "/v/rec.mkv" gives "/v/rec.mkv" for attempt 1 and "/v/rec-2.mkv"
// for attempt 2; with a timestamp it is "rec-<timestamp>-2.mkv". Only the last suffix counts, so
// "a.b.mkv" keeps "a.b" as its base; an empty base gets no leading dash.
QString PageRecord::GetOutputFileCandidate(const QString& file_template, const QDateTime& timestamp, unsigned int attempt) {
	QFileInfo fi(file_template);
	QString name = fi.completeBaseName();
	if(timestamp.isValid()) {
		if(!name.isEmpty())
			name += "-";
		name += timestamp.toString("yyyy-MM-dd_hh.mm.ss");
	}
	if(attempt > 1) {
		if(!name.isEmpty())
			name += "-";
		name += QString::number(attempt);
	}
	if(!fi.suffix().isEmpty())
		name += "." + fi.suffix();
	return fi.path() + "/" + name;
}

// Tries attempt 1, 2, 3 and so on until a name does not exist yet; the timestamp is taken once, so
// every attempt shares it. On failure it returns a null string and the reason in *error; on
// success *fd holds the new file's descriptor.
QString PageRecord::CreateNewOutputFile(const QString& file_template, bool add_timestamp, int* fd, QString* error) {
	QDateTime now = add_timestamp? QDateTime::currentDateTime() : QDateTime();
	for(unsigned int attempt = 1; ; ++attempt) {
		QString candidate = GetOutputFileCandidate(file_template, now, attempt);
		std::string reason;
		switch(Platform::CreateNewFile(QFile::encodeName(candidate).toStdString(), fd, &reason)) {
			case Platform::NewFileResult::CREATED: return candidate;
			case Platform::NewFileResult::EXISTS: break;
			case Platform::NewFileResult::FAILED: {
				*error = QString::fromLocal8Bit(reason.c_str());
				return QString();
			}
		}
	}
}

// Starts or resumes recording. A screen cast that is not running yet defers the start until
// OnScreenCastEvent sees it running. Every failure ends in the catch below, which shows a reason
// and leaves m_output_started false.
void PageRecord::StartOutput() {

	if(m_output_started)
		return;

	// The recording's size is the shared screen's or window's: it starts once the system shares it.
	if(m_snapshot.video_area == PageInput::VIDEO_AREA_SCREEN_CAST && !m_screen_cast_running) {
		m_start_when_screen_cast_runs = true;
		StartScreenCast();
		return;
	}

	// The reason of a failure is the first error this start logs.
	(void) Logger::TakeFirstThreadError();
	// A reason left from an earlier start must not be reported for this one.
	m_start_error.clear();
	bool new_output = false;
	try {

		Logger::LogInfo("[PageRecord::StartOutput] " + tr("Starting output ..."));

		// A manager still present means a pause without separate files, so the recording
		// continues; after CompleteFile or DropNewOutput it is null and a new file is made.
		if(m_output_manager != nullptr) {
			// A paused recording continues into the same file.
			m_output_manager->GetSynchronizer()->NewSegment();
		} else {

			// A plain file is created here, new, and written through its descriptor.
			int file_descriptor = -1;
			if(m_snapshot.file_protocol.isEmpty()) {
				QString reason;
				m_output_settings.file = CreateNewOutputFile(m_snapshot.file_template, m_snapshot.add_timestamp, &file_descriptor, &reason);
				// CreateNewOutputFile returns a null string on failure, never an empty name on
				// success.
				if(m_output_settings.file.isNull()) {
					Logger::LogError("[PageRecord::StartOutput] " + tr("Error: Can't create the output file in %1: %2")
									 .arg(QFileInfo(m_snapshot.file_template).path(), reason));
					throw LibavException();
				}
			} else {
				m_output_settings.file = m_snapshot.file_template;
			}
			if(m_snapshot.file_protocol.isEmpty())
				Logger::LogInfo("[PageRecord::StartOutput] " + tr("Output file: %1").arg(m_output_settings.file));
			else
				Logger::LogInfo("[PageRecord::StartOutput] " + tr("Output file: %1").arg("(" + m_snapshot.file_protocol + ")"));

			// An input that already runs knows its current size (a screen cast or a following area
			// may differ from the snapshot), and that size is used.
			if(m_video_input != nullptr)
				m_video_input->GetCurrentSize(&m_snapshot.video_in_width, &m_snapshot.video_in_height);
			if(m_snapshot.video_scaling) {
				// Rounded down to even numbers: 1366 × 767 becomes 1366 × 766.
				m_output_settings.video_width = m_snapshot.video_scaled_width / 2 * 2;
				m_output_settings.video_height = m_snapshot.video_scaled_height / 2 * 2;
			} else {
				m_output_settings.video_width = m_snapshot.video_in_width / 2 * 2;
				m_output_settings.video_height = m_snapshot.video_in_height / 2 * 2;
				// Without scaling, the captured size is cut to the same even size, so input and
				// output match.
				m_snapshot.video_in_width = m_output_settings.video_width;
				m_snapshot.video_in_height = m_output_settings.video_height;
			}

			try {
				m_output_manager = new OutputManager(m_output_settings, file_descriptor);
				// Set here too, because HurryOutput may have come before this manager existed.
				if(m_hurry_output)
					m_output_manager->SetWriteTimeout(Muxer::SHORT_WRITE_TIMEOUT);
				m_audio_cuts_seen = 0;
				m_kept_total_time = 0;
				m_kept_file_size = 0;
				m_file_removed_reported = false;
				new_output = true;
			} catch(...) {
				// The file this start created is empty and useless, and would push the next name on.
				if(file_descriptor != -1)
					QFile::remove(m_output_settings.file);
				m_output_settings.file = QString();
				throw;
			}

		}

		// A recording without its capture records nothing: the inputs must start with it.
		m_output_started = true;
		UpdateInput();
		if(!m_input_started) {
			m_output_started = false;
			UpdateInput();
			if(new_output)
				DropNewOutput();
			throw LibavException();
		}

		Logger::LogInfo("[PageRecord::StartOutput] " + tr("Started output."));

		// Marks the run as having something to save, which OnRecordSave checks.
		m_recorded_something = true;
		m_audio_cut_warning.clear();
		// The watchdog starts measuring from now and expects sound only when audio is enabled.
		m_watchdog->Reset(hrt_time_micro(), m_snapshot.audio_enabled);
		m_label_info_warning->clear();
		m_label_info_warning->hide();
		UpdateSysTray();
		UpdateRecordButton();
		OnUpdateRecordingFrame();

	} catch(...) {
		Logger::LogError("[PageRecord::StartOutput] " + tr("Error: Something went wrong during initialization."));
		// The input's own reason names the input; otherwise the first error of this start says why.
		QString reason = Logger::TakeFirstThreadError();
		ReportFailedStart(m_start_error.isEmpty()? reason : m_start_error);
		UpdateSysTray();
		UpdateRecordButton();
	}
}

// Pauses, or with final set stops for good; with final the output manager is left to StopPage.
// UpdateInput afterwards disconnects the synchronizer and keeps the inputs only while previewing.
void PageRecord::StopOutput(bool final) {

	if(!m_output_started)
		return;

	Logger::LogInfo("[PageRecord::StopOutput] " + tr("Stopping output ..."));

	// With separate files, a pause completes the current file; the next start chooses a new name.
	if(m_snapshot.separate_files && !final) {
		// The file is finished now, so the next StartOutput creates a new name.
		QString failure = CompleteFile();
		if(!failure.isEmpty()) {
			AddFailure(failure);
			m_label_info_warning->setText(failure);
			m_label_info_warning->show();
		}
	}

	Logger::LogInfo("[PageRecord::StopOutput] " + tr("Stopped output."));

	m_output_started = false;
	UpdateSysTray();
	UpdateRecordButton();
	UpdateInput();
	OnUpdateRecordingFrame();
}

// Finishes and deletes the output and clears the file name and output size, so the information
// shows "?" and the next start makes a new file.
QString PageRecord::CompleteFile() {
	QString failure = FinishOutput();
	delete m_output_manager;
	m_output_manager = nullptr;
	m_output_settings.file = QString();
	m_output_settings.video_width = 0;
	m_output_settings.video_height = 0;
	return failure;
}

// Ends an output that reported an error while recording. The reason, disk state and total time are
// read before finishing. Lost time: 90 lost frames at 30 fps are 3 s, so the kept time is the
// total minus 3,000,000 µs, never below zero.
void PageRecord::StopFailedOutput() {
	QString reason = m_output_manager->GetWriteErrorText();
	bool disk_full = m_output_manager->IsDiskFull();
	Synchronizer* synchronizer = m_output_manager->GetSynchronizer();
	int64_t total_time = (synchronizer != nullptr)? synchronizer->GetTotalTime() : 0;

	// Inputs are disconnected before finishing so no more frames reach the failed output.
	m_output_started = false;
	UpdateInput();
	// The encoders and the muxer have stopped taking data: finishing only lets them end.
	(void) FinishOutput();
	bool nothing_written = (m_output_manager->GetWrittenPacketCount() == 0);
	uint64_t file_size = m_output_manager->GetTotalBytes();
	double lost_seconds = double(m_output_manager->GetLostVideoFrameCount()) / std::max(1u, m_output_settings.video_frame_rate);
	QString what = disk_full? tr("the disk is full") : reason.isEmpty()? tr("see the log") : reason;
	QString message;
	if(nothing_written) {
		// Not a single frame or sample reached the file: this start failed, and its file goes.
		DropNewOutput();
		message = m_snapshot.file_protocol.isEmpty()? tr("Error: The recording could not be started (%1). No file was kept.").arg(what)
			: tr("Error: The recording could not be started (%1).").arg(what);
		// Kept as the start error, so the reason of this failed start is the one reported.
		m_start_error = what;
	} else {
		delete m_output_manager;
		m_output_manager = nullptr;
		// Kept values let OnUpdateInformation go on showing the time and size of the file after
		// the manager is gone.
		int64_t kept = std::max<int64_t>(0, total_time - int64_t(lost_seconds * 1e6));
		m_kept_total_time = kept;
		m_kept_file_size = file_size;
		QString file = m_snapshot.file_protocol.isEmpty()? QFileInfo(m_output_settings.file).fileName() : QString();
		message = file.isEmpty()?
			tr("Error: The recording was stopped because the output failed (%1). About %2 were sent before.").arg(what, ReadableTime(kept)) :
			disk_full?
			tr("Error: The recording was stopped because the disk is full. The file %1 keeps what was recorded until then "
			   "(about %2).").arg(file, ReadableTime(kept)) :
			tr("Error: The recording was stopped because the output failed (%1). The file %2 keeps what was recorded until "
			   "then (about %3).").arg(what, file, ReadableTime(kept));
	}
	Logger::LogError("[PageRecord::StopFailedOutput] " + message);
	AddFailure(message);

	m_label_info_warning->setText(message);
	m_label_info_warning->show();
	UpdateSysTray();
	UpdateRecordButton();
	OnUpdateRecordingFrame();
}

// Lines are compared whole, so the same message added on every resume appears once in the
// newline-separated list.
void PageRecord::AddFailure(const QString& text) {
	// Once is enough for what happens again (a second source that fails at every resume).
	if(m_failure.split('\n').contains(text))
		return;
	m_failure = m_failure.isEmpty()? text : m_failure + "\n" + text;
}

// Removes the manager and, for a plain file only, its file; a stream has nothing to delete. The
// output size is reset with it.
void PageRecord::DropNewOutput() {
	delete m_output_manager;
	m_output_manager = nullptr;
	if(m_snapshot.file_protocol.isEmpty() && !m_output_settings.file.isEmpty())
		QFile::remove(m_output_settings.file);
	m_output_settings.file = QString();
	m_output_settings.video_width = 0;
	m_output_settings.video_height = 0;
}

// An empty reason becomes "see the log"; the reason is kept in m_start_error as well.
void PageRecord::ReportFailedStart(const QString& reason) {
	m_start_error = reason.isEmpty()? tr("see the log") : reason;
	QString message = tr("Error: The recording could not be started (%1).").arg(m_start_error);
	m_label_info_warning->setText(message);
	m_label_info_warning->show();
}

// Does nothing while a cast exists. The restore token lets the system reuse an earlier choice; the
// notifier on the cast's event descriptor calls OnScreenCastEvent on each change. A failed start
// clears a pending recording start.
void PageRecord::StartScreenCast() {
	if(m_screen_cast != nullptr)
		return;
	Platform::ScreenCastOptions options;
	options.record_cursor = m_snapshot.video_record_cursor;
	options.restore_token = m_main_window->GetPageInput()->GetScreenCastRestoreToken().toStdString();
	Platform::UserText error;
	m_screen_cast = Platform::StartScreenCast(options, &error);
	if(m_screen_cast == nullptr) {
		QString message = tr("Error: The screen cast could not be started (%1).").arg(Translate(error));
		Logger::LogError("[PageRecord::StartScreenCast] " + message);
		m_label_info_warning->setText(message);
		m_label_info_warning->show();
		m_start_when_screen_cast_runs = false;
		return;
	}
	Logger::LogInfo("[PageRecord::StartScreenCast] " + tr("Asking the system to share a screen or window (it may show its dialog) ..."));
	m_label_info_warning->setText(tr("Choose the screen or window to record in the system's dialog."));
	m_label_info_warning->show();
	m_screen_cast_notifier = new QSocketNotifier(m_screen_cast->GetEventDescriptor(), QSocketNotifier::Read, this);
	connect(m_screen_cast_notifier, &QSocketNotifier::activated, this, &PageRecord::OnScreenCastEvent);
}

// Also forgets a pending start, so a later StartOutput asks the system again.
void PageRecord::StopScreenCast() {
	if(m_screen_cast == nullptr)
		return;
	// The notifier may be the one whose signal runs right now.
	m_screen_cast_notifier->setEnabled(false);
	m_screen_cast_notifier->deleteLater();
	m_screen_cast_notifier = nullptr;
	m_screen_cast.reset();
	m_screen_cast_running = false;
	m_start_when_screen_cast_runs = false;
}

// Reacts to a change of the cast's state. Running is handled once: the first monitor's size
// becomes the input size at position 0,0, the restore token is saved, the inputs are started if
// needed and a deferred start is carried out.
void PageRecord::OnScreenCastEvent() {
	if(m_screen_cast == nullptr)
		return;
	switch(m_screen_cast->GetState()) {
		case Platform::ScreenCast::State::STARTING: {
			break;
		}
		case Platform::ScreenCast::State::RUNNING: {
			if(m_screen_cast_running)
				break;
			m_screen_cast_running = true;
			std::vector<Platform::ScreenRect> monitors = m_screen_cast->GetScreen()->GetMonitors();
			m_snapshot.video_x = 0;
			m_snapshot.video_y = 0;
			m_snapshot.video_in_width = unsigned(monitors[0].x2 - monitors[0].x1);
			m_snapshot.video_in_height = unsigned(monitors[0].y2 - monitors[0].y1);
			Logger::LogInfo("[PageRecord::OnScreenCastEvent] " + tr("The system shares a screen or window of %1 x %2 pixels.")
							.arg(m_snapshot.video_in_width).arg(m_snapshot.video_in_height));
			// The next cast may share the same without asking.
			QString token = QString::fromStdString(m_screen_cast->GetRestoreToken());
			if(!token.isEmpty() && token != m_main_window->GetPageInput()->GetScreenCastRestoreToken()) {
				m_main_window->GetPageInput()->SetScreenCastRestoreToken(token);
				m_main_window->SaveSettings();
			}
			m_label_info_warning->clear();
			m_label_info_warning->hide();
			UpdateInput();
			if(m_start_when_screen_cast_runs) {
				m_start_when_screen_cast_runs = false;
				StartOutput();
			}
			break;
		}
		// A cancelled choice is a warning, a failure an error; in both cases the cast is dropped
		// so the next start asks again.
		case Platform::ScreenCast::State::CANCELLED:
		case Platform::ScreenCast::State::FAILED: {
			bool cancelled = (m_screen_cast->GetState() == Platform::ScreenCast::State::CANCELLED);
			QString message = cancelled? tr("No screen or window was chosen, so nothing is recorded. Start the recording to be asked again.")
									   : tr("Error: The screen cast could not be started (%1).").arg(Translate(m_screen_cast->GetError()));
			if(cancelled)
				Logger::LogWarning("[PageRecord::OnScreenCastEvent] " + message);
			else
				Logger::LogError("[PageRecord::OnScreenCastEvent] " + message);
			StopScreenCast();
			m_label_info_warning->setText(message);
			m_label_info_warning->show();
			break;
		}
		case Platform::ScreenCast::State::ENDED: {
			OnScreenCastEnded(Translate(m_screen_cast->GetError()));
			break;
		}
	}
}

// A cast that ends during FinishOutput is retried every 100 ms until finishing is over, unless the
// cast is gone by then. Otherwise recording and preview stop, the file is completed and the
// message says so.
void PageRecord::OnScreenCastEnded(const QString& reason) {
	// A file being completed is left to finish first.
	if(m_finishing) {
		QTimer::singleShot(100, this, [this, reason]() {
			if(m_screen_cast != nullptr)
				OnScreenCastEnded(reason);
		});
		return;
	}
	QString message = tr("Warning: The screen cast ended (%1). The video stopped there; the recording was saved.").arg(reason);
	if(m_output_manager == nullptr)
		message = tr("Warning: The screen cast ended (%1). Start the recording to choose a screen or window again.").arg(reason);
	Logger::LogWarning("[PageRecord::OnScreenCastEnded] " + message);
	m_output_started = false;
	m_previewing = false;
	UpdatePreview();
	StopInput();
	StopScreenCast();
	if(m_output_manager != nullptr) {
		QString failure = CompleteFile();
		if(!failure.isEmpty())
			message += "\n" + failure;
	}
	// Both flags are off now, so this disconnects every consumer.
	UpdateInput();
	m_label_info_warning->setText(message);
	m_label_info_warning->show();
	UpdateSysTray();
	UpdateRecordButton();
	OnUpdateRecordingFrame();
}

// Creates the screen input and, with audio, one or two sound inputs; a second source that fails is
// dropped and recording continues with the first. Any other failure deletes all inputs and leaves
// m_input_started false, which callers check.
void PageRecord::StartInput() {

	if(m_input_started)
		return;

	QString failing; // what the step that is under way needs, for the message when it fails
	try {

		std::shared_ptr<Platform::ScreenPlatform> screen;
		if(m_snapshot.video_area == PageInput::VIDEO_AREA_SCREEN_CAST) {
			// Nothing to read before the system shares something; the input starts when it does.
			if(!m_screen_cast_running) {
				StartScreenCast();
				return;
			}
			screen = m_screen_cast->GetScreen();
		}

		Logger::LogInfo("[PageRecord::StartInput] " + tr("Starting input ..."));

		failing = tr("the screen can't be captured");
		// The area follows the cursor only for the cursor mode; screen is empty unless a screen
		// cast supplies it.
		m_video_input = new ScreenInput(m_snapshot.video_x, m_snapshot.video_y, m_snapshot.video_in_width, m_snapshot.video_in_height,
										 m_snapshot.video_record_cursor, m_snapshot.video_area == PageInput::VIDEO_AREA_CURSOR,
										 m_snapshot.video_area_follow_fullscreen, screen);
		// Queued, so the frame window is moved from the event loop.
		connect(m_video_input, &ScreenInput::CurrentRectangleChanged, this, &PageRecord::OnUpdateRecordingFrame, Qt::QueuedConnection);

		if(m_snapshot.audio_enabled) {
			failing = tr("the sound source '%1' can't be opened").arg(m_snapshot.audio_source);
			m_audio_input = new AudioInput(m_snapshot.audio_source, m_snapshot.audio_sample_rate);
			if(!m_snapshot.audio_source2.isEmpty()) {
				try {
					m_audio_input2 = new AudioInput(m_snapshot.audio_source2, m_snapshot.audio_sample_rate);
					m_audio_mixer = new AudioMixer();
					m_audio_mixer->GetInput(0)->ConnectAudioSource(m_audio_input);
					m_audio_mixer->GetInput(1)->ConnectAudioSource(m_audio_input2);
				} catch(...) {
					// The recording goes on with the first source; that the second is missing is part of its outcome.
					QString message = tr("Error: Can't open the second audio source.");
					Logger::LogError("[PageRecord::StartInput] " + message);
					// Only a recording's outcome names the missing source; during a preview it is
					// only logged.
					if(m_output_started)
						AddFailure(message + " " + tr("The recording has only the sound of '%1'.").arg(m_snapshot.audio_source));
					delete m_audio_mixer;
					m_audio_mixer = nullptr;
					delete m_audio_input2;
					m_audio_input2 = nullptr;
				}
			}
		}

		Logger::LogInfo("[PageRecord::StartInput] " + tr("Started input."));
		m_input_started = true;

	} catch(...) {
		Logger::LogError("[PageRecord::StartInput] " + tr("Error: Something went wrong during initialization."));
		QString reason = Logger::TakeFirstThreadError();
		m_start_error = failing + (reason.isEmpty()? QString() : " (" + reason + ")");
		// A partial start leaves nothing behind.
		DeleteInputs();
	}
}

// The mixer goes before the inputs it is connected to.
void PageRecord::DeleteInputs() {
	delete m_audio_mixer;
	m_audio_mixer = nullptr;
	delete m_audio_input2;
	m_audio_input2 = nullptr;
	delete m_video_input;
	m_video_input = nullptr;
	delete m_audio_input;
	m_audio_input = nullptr;
}

void PageRecord::StopInput() {

	if(!m_input_started)
		return;

	Logger::LogInfo("[PageRecord::StopInput] " + tr("Stopping input ..."));
	DeleteInputs();

	Logger::LogInfo("[PageRecord::StopInput] " + tr("Stopped input."));
	m_input_started = false;
}

// Starts or stops the inputs from the two flags, then wires the current sources: the mixer when
// two sources run, otherwise the single audio input. Every call reconnects all consumers, handing
// nullptr where a consumer should get nothing.
void PageRecord::UpdateInput() {

	if(m_output_started || m_previewing)
		StartInput();
	else
		StopInput();

	AudioSource* audio_source = nullptr;
	if(m_audio_mixer != nullptr)
		audio_source = m_audio_mixer;
	else if(m_audio_input != nullptr)
		audio_source = m_audio_input;

	// The synchronizer first, so the previews never hold the capture back.
	// (A finishing output manager has no synchronizer any more.)
	Synchronizer* synchronizer = (m_output_manager != nullptr)? m_output_manager->GetSynchronizer() : nullptr;
	if(synchronizer != nullptr) {
		synchronizer->ConnectVideoSource(m_output_started? m_video_input : nullptr, 0);
		synchronizer->ConnectAudioSource(m_output_started? audio_source : nullptr, 0);
	}
	m_video_previewer->ConnectVideoSource(m_previewing? m_video_input : nullptr, -1);
	m_audio_previewer->ConnectAudioSource(m_previewing? audio_source : nullptr, -1);
	m_watchdog->ConnectVideoSource(m_output_started? m_video_input : nullptr, -2);
	m_watchdog->ConnectAudioSource(m_output_started? audio_source : nullptr, -2);
}

// Waits for the output to drain while showing progress, then reports a write error as failure
// text. The progress counts frames done as the peak queue minus the current queue, never going
// back: queue 500 gives 0 of 500, queue 200 gives 300, a rise to 250 keeps 300.
QString PageRecord::FinishOutput() {

	// Held locally: nothing that runs while events are processed below may replace or delete it, but
	// the loop must not depend on that.
	OutputManager* output_manager = m_output_manager;
	m_finishing = true;
	output_manager->Finish();

	QProgressDialog dialog(tr("Encoding remaining data ..."), QString(), 0, 0, this);
	dialog.setWindowTitle(MainWindow::WINDOW_CAPTION);
	dialog.setWindowModality(Qt::WindowModal);
	dialog.setCancelButton(nullptr);
	// The dialog appears only when draining takes longer than half a second.
	dialog.setMinimumDuration(500);

	unsigned int frames_max = 0, frames_done = 0;
	while(!output_manager->IsFinished()) {
		unsigned int frames = output_manager->GetTotalQueuedFrameCount();
		frames_max = std::max(frames_max, frames);
		frames_done = std::max(frames_done, frames_max - frames);
		dialog.setMaximum(frames_max);
		dialog.setValue(frames_done);
		// The window stays responsive while the encoders drain; the finishing flag keeps every
		// action from re-entering.
		QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}

	m_finishing = false;

	if(!output_manager->HasErrorOccurred())
		return QString();
	// The file keeps what reached it; say what did not.
	QString reason = output_manager->GetWriteErrorText();
	// Lost frames turned into time: 45 frames at 30 fps are 1.5 s.
	double lost_seconds = double(output_manager->GetLostVideoFrameCount()) / std::max(1u, m_output_settings.video_frame_rate);
	QString failure = tr("Error: The recording could not be saved completely (%1). The file keeps what was written until then; "
						 "about %2 of video at its end were lost.").arg(reason.isEmpty()? tr("see the log") : reason)
						 .arg(ReadableTime(int64_t(lost_seconds * 1e6)));
	Logger::LogError("[PageRecord::FinishOutput] " + failure);
	return failure;
}

// The tray icon shows, in this priority: idle without a page, error after an error line,
// recording, paused.
void PageRecord::UpdateSysTray() {
	if(m_systray_icon == nullptr)
		return;
	m_systray_action_cancel->setEnabled(m_page_started);
	m_systray_action_save->setEnabled(m_page_started);
	if(!m_page_started)
		m_systray_icon->setIcon(g_icon_cdx_idle);
	else if(m_error_seen)
		m_systray_icon->setIcon(g_icon_cdx_error);
	else if(m_output_started)
		m_systray_icon->setIcon(g_icon_cdx_recording);
	else
		m_systray_icon->setIcon(g_icon_cdx_paused);
	if(m_page_started && m_output_started) {
		m_systray_action_start_pause->setIcon(g_icon_pause);
		m_systray_action_start_pause->setText(tr("Pause recording"));
	} else {
		m_systray_action_start_pause->setIcon(g_icon_record);
		m_systray_action_start_pause->setText(tr("Start recording"));
	}
}

void PageRecord::UpdateRecordButton() {
	if(m_output_started) {
		m_pushbutton_start_pause->setIcon(g_icon_pause);
		m_pushbutton_start_pause->setText(tr("Pause recording"));
	} else {
		m_pushbutton_start_pause->setIcon(g_icon_record);
		m_pushbutton_start_pause->setText(tr("Start recording"));
	}
}

// Activation drops every entry whose time is not after now, an invalid time included, then
// OnScheduleTimer shows the next one or the inactive state.
void PageRecord::UpdateSchedule() {
	if(!m_page_started)
		return;
	if(m_schedule_active) {
		m_pushbutton_schedule_activate->setText(tr("Deactivate schedule"));
		// Entries that are already past are skipped, never carried out.
		QDateTime now = QDateTime::currentDateTimeUtc();
		m_schedule_position = 0;
		while(m_schedule_position < m_schedule.size() && !(m_schedule[m_schedule_position].time > now))
			++m_schedule_position;
	} else {
		m_pushbutton_schedule_activate->setText(tr("Activate schedule"));
	}
	OnScheduleTimer();
}

void PageRecord::UpdatePreview() {
	if(m_previewing) {
		m_video_previewer->SetFrameRate(m_spinbox_preview_frame_rate->value());
		m_stackedlayout_preview->setCurrentIndex(1);
		m_pushbutton_preview_start_stop->setText(tr("Stop preview"));
	} else {
		m_stackedlayout_preview->setCurrentIndex(0);
		m_pushbutton_preview_start_stop->setText(tr("Start preview"));
	}
}

// Modifier and key fields are usable only where hotkeys exist and the hotkey is enabled.
void PageRecord::OnUpdateHotkeyFields() {
	bool enabled = HasGlobalHotkeys() && m_checkbox_hotkey_enable->isChecked();
	m_checkbox_hotkey_ctrl->setEnabled(enabled);
	m_checkbox_hotkey_shift->setEnabled(enabled);
	m_checkbox_hotkey_alt->setEnabled(enabled);
	m_checkbox_hotkey_super->setEnabled(enabled);
	m_combobox_hotkey_key->setEnabled(enabled);
	OnUpdateHotkey();
}

void PageRecord::OnUpdateHotkey() {
	if(!HasGlobalHotkeys() || !m_checkbox_hotkey_enable->isChecked()) {
		m_hotkey_callback->Unbind();
		m_label_hotkey_status->setVisible(false);
		return;
	}
	unsigned int modifiers = 0;
	if(m_checkbox_hotkey_shift->isChecked())
		modifiers |= Platform::HOTKEY_MODIFIER_SHIFT;
	if(m_checkbox_hotkey_ctrl->isChecked())
		modifiers |= Platform::HOTKEY_MODIFIER_CTRL;
	if(m_checkbox_hotkey_alt->isChecked())
		modifiers |= Platform::HOTKEY_MODIFIER_ALT;
	if(m_checkbox_hotkey_super->isChecked())
		modifiers |= Platform::HOTKEY_MODIFIER_SUPER;
	// 0x41 is 'A' in ASCII, so indices 0 to 25 give the key codes of 'A' to 'Z'.
	m_hotkey_callback->Bind(0x41 + m_combobox_hotkey_key->currentIndex(), modifiers);
	// The warning appears only when grabbing is possible at all, a binding exists and the grab
	// failed.
	m_label_hotkey_status->setVisible(HotkeyCallback::CanGrab() && m_hotkey_callback->IsBound() && !m_hotkey_callback->IsGrabbed());
}

// The frame window exists only while the page runs with a fixed area and the checkbox on;
// otherwise it is deleted. A running input's live rectangle is preferred over the snapshot's.
void PageRecord::OnUpdateRecordingFrame() {
	if(m_page_started && m_snapshot.video_area == PageInput::VIDEO_AREA_FIXED && m_checkbox_show_recording_area->isChecked()) {
		if(m_recording_frame == nullptr)
			m_recording_frame = new RecordingFrameWindow(this, true);
		unsigned int x, y, width, height;
		if(m_video_input != nullptr) {
			m_video_input->GetCurrentRectangle(&x, &y, &width, &height);
		} else {
			x = m_snapshot.video_x;
			y = m_snapshot.video_y;
			width = m_snapshot.video_in_width;
			height = m_snapshot.video_in_height;
		}
		// x and y are the two's complement of possibly negative desktop coordinates.
		m_recording_frame->SetRectangle(QRect((int) x, (int) y, (int) width, (int) height));
	} else {
		delete m_recording_frame;
		m_recording_frame = nullptr;
	}
}

// Outside a running page the wizard is first validated and switched to this page; a start during
// finishing or while already recording does nothing.
void PageRecord::OnRecordStart() {
	if(m_main_window->IsBusy())
		return;
	if(!m_page_started) {
		if(!m_main_window->Validate())
			return;
		m_main_window->GoPageRecord();
	}
	if(!m_finishing && !m_output_started)
		StartOutput();
}

void PageRecord::OnRecordPause() {
	if(m_main_window->IsBusy())
		return;
	if(m_page_started && !m_finishing && m_output_started)
		StopOutput(false);
}

// Only a running recording is paused; anything else is a start.
void PageRecord::OnRecordStartPause() {
	if(m_page_started && m_output_started)
		OnRecordPause();
	else
		OnRecordStart();
}

// Asks only when there is an output to lose; then the page stops without saving and the wizard
// goes back to the output page.
void PageRecord::OnRecordCancel(bool confirm) {
	if(m_main_window->IsBusy())
		return;
	if(!m_page_started || m_finishing)
		return;
	if(m_output_manager != nullptr && confirm) {
		if(MessageBoxW(QMessageBox::Warning, this, MainWindow::WINDOW_CAPTION, tr("Are you sure that you want to cancel this recording?"),
					   BUTTON_YES | BUTTON_NO, BUTTON_YES) != BUTTON_YES)
			return;
	}
	StopPage(false);
	m_main_window->GoPageOutput();
}

// With confirm set, an empty run is refused with a message; otherwise the page stops with saving
// and its failure text goes to the done page.
void PageRecord::OnRecordSave(bool confirm) {
	if(m_main_window->IsBusy())
		return;
	if(!m_page_started || m_finishing)
		return;
	if(!m_recorded_something && confirm) {
		MessageBoxW(QMessageBox::Information, this, MainWindow::WINDOW_CAPTION, tr("You haven't recorded anything, there is nothing to save."),
					BUTTON_OK, BUTTON_OK);
		return;
	}
	QString failure = StopPage(true);
	m_main_window->GetPageDone()->SetFailure(failure);
	m_main_window->GoPageDone();
}

// Carries out every due entry in order and waits for the next. An entry skipped because a
// recording is being saved or a dialog is open is still consumed. The wait refreshes the label
// just after each whole second: 2350 ms left waits 350 ms; from 1000 ms up the wait is between 100
// and 1099 ms.
void PageRecord::OnScheduleTimer() {
	if(!m_page_started)
		return;
	if(!m_schedule_active) {
		m_label_schedule_status->setText(tr("Schedule: (inactive)"));
		m_timer_schedule->stop();
		return;
	}
	QDateTime now = QDateTime::currentDateTimeUtc();
	while(m_schedule_position < m_schedule.size()) {
		// A copy, so the entry stays valid whatever the action does.
		const ScheduleEntry entry = m_schedule[m_schedule_position];
		if(!(entry.time > now)) {
			// Due (an invalid time counts as past).
			Logger::LogInfo("[PageRecord::OnScheduleTimer] " + tr("Triggering scheduled action '%1' ...").arg(EnumToString(entry.action)));
			++m_schedule_position;
			if(m_finishing || m_main_window->IsBusy()) {
				Logger::LogWarning("[PageRecord::OnScheduleTimer] " + (m_finishing?
					tr("Warning: The scheduled action '%1' was not carried out because a recording was being saved.") :
					tr("Warning: The scheduled action '%1' was not carried out because a dialog was open.")).arg(EnumToString(entry.action)));
				continue;
			}
			switch(entry.action) {
				case SCHEDULE_ACTION_START: OnRecordStart(); break;
				case SCHEDULE_ACTION_PAUSE: OnRecordPause(); break;
				// Actions other than start and pause are skipped.
				default: break;
			}
			// The action may have stopped the page or deactivated the schedule.
			if(!m_page_started || !m_schedule_active)
				return;
		} else {
			int64_t ms = now.msecsTo(entry.time);
			m_label_schedule_status->setText(tr("Schedule: %1 in %2").arg(GetScheduleActionText(entry.action)).arg(ReadableTime(ms * 1000)));
			// Refresh the label just after the remaining time passes a whole second; the last wait ends at the moment.
			int64_t wait = (ms <= 999)? ms : (ms - 100) % 1000 + 100;
			m_timer_schedule->start((int) wait);
			return;
		}
	}
	m_label_schedule_status->setText(tr("Schedule: (none)"));
	m_timer_schedule->stop();
}

// May start the page first, as a recording start does; an active schedule stays as it is.
void PageRecord::OnScheduleActivate() {
	if(m_main_window->IsBusy() || m_finishing)
		return;
	if(!m_page_started) {
		if(!m_main_window->Validate())
			return;
		m_main_window->GoPageRecord();
	}
	if(m_schedule_active)
		return;
	m_schedule_active = true;
	UpdateSchedule();
}

void PageRecord::OnScheduleDeactivate() {
	if(m_main_window->IsBusy() || m_finishing)
		return;
	if(m_page_started && m_schedule_active) {
		m_schedule_active = false;
		UpdateSchedule();
	}
}

void PageRecord::OnScheduleActivateDeactivate() {
	if(m_page_started && m_schedule_active)
		OnScheduleDeactivate();
	else
		OnScheduleActivate();
}

// A schedule changed while the page is not running is applied when it is next activated, since
// UpdateSchedule returns early then.
void PageRecord::OnScheduleEdit() {
	// A dialog opened while the output finishes would hold the finishing loop inside its own.
	if(m_main_window->IsBusy() || m_finishing)
		return;
	DialogRecordSchedule dialog(this);
	dialog.exec();
	UpdateSchedule();
}

// Previewing can change only while the page runs and no output is finishing.
void PageRecord::OnPreviewStartStop() {
	if(!m_page_started || m_finishing)
		return;
	m_previewing = !m_previewing;
	if(m_previewing) {
		m_video_previewer->Reset();
		m_audio_previewer->Reset();
	}
	UpdatePreview();
	UpdateInput();
	OnUpdateRecordingFrame();
}

// Runs every second from the timer and directly on page changes. Without a page it clears the
// labels and removes the statistics file. A failed output is handled first, so the labels below
// already show the kept time and size.
void PageRecord::OnUpdateInformation() {

	const QString& stats_file = CommandLineOptions::GetStatsFile();

	if(!m_page_started) {
		for(QLabel* label : {m_label_info_total_time, m_label_info_frame_rate_in, m_label_info_frame_rate_out, m_label_info_size_in,
							 m_label_info_size_out, m_label_info_file_size, m_label_info_bit_rate})
			label->clear();
		m_label_info_file_name->setText(QString());
		m_label_info_warning->clear();
		m_label_info_warning->hide();
		if(!stats_file.isNull())
			RemoveStatisticsFile(stats_file);
		return;
	}

	// While finishing, the failure is FinishOutput's to report: stopping the output from here would
	// delete it under FinishOutput's feet.
	if(!m_finishing && m_output_manager != nullptr && m_output_manager->HasErrorOccurred())
		StopFailedOutput();

	// A file deleted while it is written (or its whole folder) still takes what is recorded, but
	// nobody will find it: said at once, and again by the outcome.
	if(!m_finishing && m_output_manager != nullptr && !m_file_removed_reported && m_output_manager->IsFileRemoved()) {
		m_file_removed_reported = true;
		QString message = tr("Error: The file %1 was deleted while recording (the file or its folder). What is recorded into it "
							 "can't be saved.").arg(m_output_settings.file);
		Logger::LogError("[PageRecord::OnUpdateInformation] " + message);
		AddFailure(message);
		m_label_info_warning->setText(m_failure);
		m_label_info_warning->show();
	}

	RecordingStatistics s;
	s.capturing = m_input_started;
	s.recording = m_output_started;
	s.frame_rate_in = (m_video_input != nullptr)? m_video_input->GetFPS() : 0.0;
	if(m_output_manager != nullptr) {
		Synchronizer* synchronizer = m_output_manager->GetSynchronizer();
		s.total_time = (synchronizer != nullptr)? synchronizer->GetTotalTime() : 0;
		s.frame_rate_out = m_output_manager->GetActualFrameRate();
		// Rounded to whole bits per second.
		s.bit_rate = (uint64_t) (m_output_manager->GetActualBitRate() + 0.5);
		s.file_size = m_output_manager->GetTotalBytes();
	} else {
		// The file of an output that failed keeps what it had.
		s.total_time = m_kept_total_time;
		s.file_size = m_kept_file_size;
	}
	if(!m_snapshot.file_protocol.isEmpty())
		s.file_name = "(" + m_snapshot.file_protocol + ")";
	else if(!m_output_settings.file.isEmpty())
		s.file_name = QFileInfo(m_output_settings.file).fileName();
	else
		s.file_name = "?";
	// Keeps the snapshot size up to date, so a resize of the captured area shows at once.
	if(m_video_input != nullptr)
		m_video_input->GetCurrentSize(&m_snapshot.video_in_width, &m_snapshot.video_in_height);
	s.size_in_width = m_snapshot.video_in_width;
	s.size_in_height = m_snapshot.video_in_height;
	s.size_out_width = m_output_settings.video_width;
	s.size_out_height = m_output_settings.video_height;

	m_label_info_total_time->setText(ReadableTime(s.total_time));
	m_label_info_frame_rate_in->setText(QString::number(s.frame_rate_in, 'f', 2));
	m_label_info_frame_rate_out->setText(QString::number(s.frame_rate_out, 'f', 2));
	m_label_info_size_in->setText(ReadableWidthHeight(s.size_in_width, s.size_in_height));
	m_label_info_size_out->setText(ReadableWidthHeight(s.size_out_width, s.size_out_height));
	m_label_info_file_name->setText(s.file_name);
	m_label_info_file_size->setText(ReadableFileSize(s.file_size));
	m_label_info_bit_rate->setText(ReadableBitRate(s.bit_rate));

	// Problems are looked for only while recording; a warning stays until the next recording starts.
	if(m_output_started && m_output_manager != nullptr) {
		// Queued frames as time: 150 frames at 30 fps are 5 s.
		double queued_seconds = double(m_output_manager->GetTotalQueuedFrameCount()) / std::max(1u, m_output_settings.video_frame_rate);
		QString warning;
		m_watchdog->Check(hrt_time_micro(), queued_seconds, &warning);
		for(AudioInput* input : {m_audio_input, m_audio_input2}) {
			if(input != nullptr && input->IsSourceMissing())
				warning += (warning.isEmpty()? "" : "\n") + input->GetSourceMissingText();
		}
		// A silence long enough to be cut out of the file is a jump in the video: say so.
		Synchronizer* synchronizer = m_output_manager->GetSynchronizer();
		double gap_seconds = 0.0;
		unsigned int cuts = (synchronizer != nullptr)? synchronizer->GetAudioCutCount(&gap_seconds) : 0;
		// Only a new cut changes the text; m_audio_cuts_seen starts at 0 with each new output
		// manager.
		if(cuts > m_audio_cuts_seen) {
			m_audio_cuts_seen = cuts;
			m_audio_cut_warning = tr("The sound stopped for %1 s; that part was cut from the recording (picture and sound) to keep "
									 "them together.").arg(gap_seconds, 0, 'f', 1);
		}
		if(!m_audio_cut_warning.isEmpty())
			warning += (warning.isEmpty()? "" : "\n") + m_audio_cut_warning;
		// What failed earlier in this page's run stays in view until the user has seen the outcome.
		if(!m_failure.isEmpty())
			warning += (warning.isEmpty()? "" : "\n") + m_failure;
		m_label_info_warning->setText(warning);
		m_label_info_warning->setVisible(!warning.isEmpty());
	}
	// The statistics get the label's text even when not recording, so a warning kept from earlier
	// is reported too.
	s.warning = m_label_info_warning->text();
	s.failure = m_failure;

	// A failure does not disturb the recording (the file is a convenience for other programs), but
	// it is said once, and again after the file could be written in between.
	if(!stats_file.isNull())
		UpdateStatisticsFile(stats_file, GetStatisticsText(s), &m_stats_file_failed);
}

// The first error while the page runs turns the tray icon to error until the next StartPage clears
// m_error_seen.
void PageRecord::OnNewLogLine(Logger::enum_type type, QString text) {

	if(m_page_started && type == Logger::TYPE_ERROR && !m_error_seen) {
		m_error_seen = true;
		UpdateSysTray();
	}

	QTextCharFormat format;
	switch(type) {
		case Logger::TYPE_INFO: format.setForeground(m_textedit_log->palette().windowText()); break;
		case Logger::TYPE_WARNING: format.setForeground(Qt::darkYellow); break;
		case Logger::TYPE_ERROR: format.setForeground(Qt::red); break;
		case Logger::TYPE_STDERR: format.setForeground(Qt::gray); break;
	}

	QScrollBar* scroll = m_textedit_log->verticalScrollBar();
	// Checked before the line is added, so the view stays put when the user had scrolled up.
	bool should_scroll = (scroll->value() >= scroll->maximum());
	QTextCursor cursor = m_textedit_log->textCursor();
	cursor.movePosition(QTextCursor::End);
	// A new block only goes between lines, so the log never starts with an empty line.
	if(!m_textedit_log->document()->isEmpty())
		cursor.insertBlock();
	cursor.insertText(text, format);
	// Follow new lines only while the user has not scrolled up.
	if(should_scroll)
		scroll->setValue(scroll->maximum());
}
