/*
 * Builds the wizard's input page, where the screen area, frame rate, scaling, cursor and up to two
 * audio sources are chosen, and moves those choices between the widgets and settings or profiles.
 * The widgets hold the state: getters read them, loaders and setters write them, and the OnUpdate
 * slots recompute which fields are enabled and, for screen-based areas, overwrite the rectangle.
 * While m_selecting is set, an overlay window picks the rectangle, and Continue and Validate
 * refuse. In a Wayland session only the screen-cast choice is shown.
 */
#include "gui/PageInput.h"

#include "gui/HiddenScrollArea.h"
#include "gui/MainWindow.h"
#include "gui/ProfileBox.h"
#include "gui/QComboBoxWithSignal.h"
#include "gui/QSpinBoxWithSignal.h"
#include "gui/RecordingFrameWindow.h"
#include "gui/ScreenGeometry.h"
#include "gui/ScreenLabelWindow.h"
#include "gui/SelectionOverlayWindow.h"
#include "gui/SettingsValues.h"
#include "gui/WizardPageLayout.h"
#include "main/Icons.h"
#include "platform/Display.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

// The names stored under input/video_area and read back by StringToEnum.
template<> const EnumStrings<PageInput::enum_video_area> EnumStrings<PageInput::enum_video_area>::SINGLETON({
	{PageInput::VIDEO_AREA_SCREEN, "screen"},
	{PageInput::VIDEO_AREA_FIXED, "fixed"},
	{PageInput::VIDEO_AREA_CURSOR, "cursor"},
	{PageInput::VIDEO_AREA_SCREEN_CAST, "screencast"},
});

namespace {

// Keeps names in their own direction inside right-to-left translations.
const QChar LRM(0x200e);

// Longest text of an audio source entry, in pixels; longer descriptions lose their middle.
constexpr int AUDIO_SOURCE_TEXT_WIDTH = 400;

// Upper bound of the position, size and scaled-size spin boxes.
constexpr int MAX_RECTANGLE_VALUE = 20000;

}

// Lists the sources through AudioInput. The other constructor takes any lister, which
// LoadAudioSources calls during Init and on every Refresh.
PageInput::PageInput(MainWindow* main_window)
	: PageInput(main_window, []() { return AudioInput::GetSourceList(); }) {}

PageInput::PageInput(MainWindow* main_window, AudioSourceLister audio_source_lister)
	: QWidget(main_window) {
	m_main_window = main_window;
	m_audio_source_lister = std::move(audio_source_lister);
	m_selecting = false;
	// These must be set before Init. Init's own SetVideoRectangle calls emit valueChanged into
	// OnUpdateRecordingFrame, which deletes m_recording_frame, so an uninitialised pointer would
	// be deleted.
	m_recording_frame = nullptr;
	Init();
}

PageInput::~PageInput() {
	// Focus moves and popups close while the child widgets go away, after this object has stopped
	// being a PageInput: the page must not hear of any of it any more.
	disconnect(qApp, nullptr, this, nullptr);
	// Cuts every child's connections to this page, including the spin boxes' focusOut and the
	// combo box's popupHidden, which could otherwise fire during teardown.
	for(QObject* child : findChildren<QObject*>())
		child->disconnect(this);
	delete m_recording_frame;
	m_recording_frame = nullptr;
	// An overlay that is still open has no parent; it must not report to a page that is gone.
	if(m_selection_overlay != nullptr) {
		m_selection_overlay->disconnect(this);
		m_selection_overlay->close();
	}
}

void PageInput::Init() {

	// Only the profile box and the two group boxes scroll. Back and Continue are laid out outside
	// the scroll area by LayOutWizardPage.
	HiddenScrollArea* scrollarea = new HiddenScrollArea(this);
	QWidget* scrollarea_contents = new QWidget(scrollarea);
	scrollarea->setWidget(scrollarea_contents);
	{
		// The page passes itself as userdata, and the static callbacks cast it back to call the
		// member loaders and savers.
		m_profile_box = new ProfileBox(tr("Input profile"), scrollarea_contents, "input-profiles",
									   &LoadProfileSettingsCallback, &SaveProfileSettingsCallback, this);

		QGroupBox* groupbox_video = new QGroupBox(tr("Video input"), scrollarea_contents);
		{
			m_buttongroup_video_area = new QButtonGroup(groupbox_video);
			m_radio_area_screen = new QRadioButton(tr("Record the entire screen"), groupbox_video);
			m_radio_area_fixed = new QRadioButton(tr("Record a fixed rectangle"), groupbox_video);
			m_radio_area_cursor = new QRadioButton(tr("Follow the cursor"), groupbox_video);
			// The button ids are the enum values, so checkedId() reads back directly as an
			// enum_video_area. The screen-cast radio is never added to this group, so the group
			// can't report that value; GetVideoArea takes it from the session instead.
			m_buttongroup_video_area->addButton(m_radio_area_screen, VIDEO_AREA_SCREEN);
			m_buttongroup_video_area->addButton(m_radio_area_fixed, VIDEO_AREA_FIXED);
			m_buttongroup_video_area->addButton(m_radio_area_cursor, VIDEO_AREA_CURSOR);
			m_combobox_screens = new QComboBoxWithSignal(groupbox_video);
			m_combobox_screens->setToolTip(tr("Select what monitor should be recorded in a multi-monitor configuration."));
			m_checkbox_follow_fullscreen = new QCheckBox(tr("Record entire screen with cursor"), groupbox_video);
			m_checkbox_follow_fullscreen->setToolTip(tr("Record the entire screen on which the cursor is located, rather than following the cursor position."));
			m_pushbutton_video_select_rectangle = new QPushButton(tr("Select rectangle..."), groupbox_video);
			m_pushbutton_video_select_rectangle->setToolTip(tr("Use the mouse to select the recorded rectangle."));
			m_pushbutton_video_select_window = new QPushButton(tr("Select window..."), groupbox_video);
			m_pushbutton_video_select_window->setToolTip(tr("Use the mouse to select a window to record.\n"
															"Hint: If you click the border of a window, the entire window will be recorded (including the borders). Otherwise only\n"
															"the client area of the window will be recorded."));
			m_label_video_x = new QLabel(tr("Left:"), groupbox_video);
			m_spinbox_video_x = new QSpinBoxWithSignal(groupbox_video);
			m_spinbox_video_x->setRange(0, MAX_RECTANGLE_VALUE);
			m_spinbox_video_x->setToolTip(tr("The x coordinate of the upper-left corner of the recorded rectangle.\n"
											 "Hint: You can also change this value with the scroll wheel or the up/down arrows."));
			m_label_video_y = new QLabel(tr("Top:"), groupbox_video);
			m_spinbox_video_y = new QSpinBoxWithSignal(groupbox_video);
			m_spinbox_video_y->setRange(0, MAX_RECTANGLE_VALUE);
			m_spinbox_video_y->setToolTip(tr("The y coordinate of the upper-left corner of the recorded rectangle.\n"
											 "Hint: You can also change this value with the scroll wheel or the up/down arrows."));
			m_label_video_w = new QLabel(tr("Width:"), groupbox_video);
			m_spinbox_video_w = new QSpinBoxWithSignal(groupbox_video);
			m_spinbox_video_w->setRange(0, MAX_RECTANGLE_VALUE);
			m_spinbox_video_w->setToolTip(tr("The width of the recorded rectangle.\n"
											 "Hint: You can also change this value with the scroll wheel or the up/down arrows."));
			m_label_video_h = new QLabel(tr("Height:"), groupbox_video);
			m_spinbox_video_h = new QSpinBoxWithSignal(groupbox_video);
			m_spinbox_video_h->setRange(0, MAX_RECTANGLE_VALUE);
			m_spinbox_video_h->setToolTip(tr("The height of the recorded rectangle.\n"
											 "Hint: You can also change this value with the scroll wheel or the up/down arrows."));
			QLabel* label_frame_rate = new QLabel(tr("Frame rate:"), groupbox_video);
			m_spinbox_video_frame_rate = new QSpinBox(groupbox_video);
			// The lowest frame rate is 1, so GetVideoFrameRate never returns zero.
			m_spinbox_video_frame_rate->setRange(1, 1000);
			m_spinbox_video_frame_rate->setToolTip(tr("The number of frames per second in the final video. Higher frame rates use more CPU time."));
			m_checkbox_scale = new QCheckBox(tr("Scale video"), groupbox_video);
			m_checkbox_scale->setToolTip(tr("Enable or disable scaling. Scaling uses more CPU time, but if the scaled video is smaller, it could make the encoding faster."));
			m_label_video_scaled_w = new QLabel(tr("Scaled width:"), groupbox_video);
			m_spinbox_video_scaled_w = new QSpinBox(groupbox_video);
			m_spinbox_video_scaled_w->setRange(0, MAX_RECTANGLE_VALUE);
			m_label_video_scaled_h = new QLabel(tr("Scaled height:"), groupbox_video);
			m_spinbox_video_scaled_h = new QSpinBox(groupbox_video);
			m_spinbox_video_scaled_h->setRange(0, MAX_RECTANGLE_VALUE);
			m_checkbox_record_cursor = new QCheckBox(tr("Record cursor"), groupbox_video);
			m_radio_area_screen_cast = new QRadioButton(tr("Screen or window (chosen in the system's dialog)"), groupbox_video);
			m_radio_area_screen_cast->setChecked(true);
			m_label_screen_cast = new QLabel(tr("This is a Wayland session, where programs can't see the desktop by themselves: the "
												"system asks you which screen or window to share when the recording page opens, and "
												"remembers your choice for the next time. Recording the entire screen, a fixed rectangle "
												"or following the cursor needs an X11 session."), groupbox_video);
			m_label_screen_cast->setWordWrap(true);

			// Expanding lets each spin box fill its grid column instead of staying at its minimum
			// width.
			for(QSpinBox* spinbox : {(QSpinBox*) m_spinbox_video_x, (QSpinBox*) m_spinbox_video_y, (QSpinBox*) m_spinbox_video_w,
									 (QSpinBox*) m_spinbox_video_h, m_spinbox_video_frame_rate, m_spinbox_video_scaled_w,
									 m_spinbox_video_scaled_h}) {
				spinbox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
			}

			connect(m_buttongroup_video_area, &QButtonGroup::buttonClicked, this, &PageInput::OnUpdateVideoAreaFields);
			connect(m_combobox_screens, &QComboBox::activated, this, &PageInput::OnUpdateVideoAreaFields);
			// The screen list shows a numbered label on each screen while its popup is open and
			// removes them when it closes.
			connect(m_combobox_screens, &QComboBoxWithSignal::popupShown, this, &PageInput::OnIdentifyScreens);
			connect(m_combobox_screens, &QComboBoxWithSignal::popupHidden, this, &PageInput::OnStopIdentifyScreens);
			connect(m_checkbox_follow_fullscreen, &QCheckBox::clicked, this, &PageInput::OnUpdateVideoAreaFields);
			connect(m_pushbutton_video_select_rectangle, &QPushButton::clicked, this, &PageInput::OnStartSelectRectangle);
			connect(m_pushbutton_video_select_window, &QPushButton::clicked, this, &PageInput::OnStartSelectWindow);
			// The preview frame follows focus: it appears when one of these four boxes gains
			// focus, moves with every value change, and goes away when focus leaves them.
			for(QSpinBoxWithSignal* spinbox : {m_spinbox_video_x, m_spinbox_video_y, m_spinbox_video_w, m_spinbox_video_h}) {
				connect(spinbox, &QSpinBoxWithSignal::focusIn, this, &PageInput::OnUpdateRecordingFrame);
				connect(spinbox, &QSpinBoxWithSignal::focusOut, this, &PageInput::OnUpdateRecordingFrame);
				connect(spinbox, &QSpinBox::valueChanged, this, &PageInput::OnUpdateRecordingFrame);
			}
			connect(m_checkbox_scale, &QCheckBox::clicked, this, &PageInput::OnUpdateVideoScaleFields);

			QVBoxLayout* layout = new QVBoxLayout(groupbox_video);
			layout->addWidget(m_radio_area_screen_cast);
			layout->addWidget(m_label_screen_cast);
			{
				QHBoxLayout* layout2 = new QHBoxLayout();
				layout->addLayout(layout2);
				layout2->addWidget(m_radio_area_screen);
				layout2->addWidget(m_combobox_screens);
			}
			layout->addWidget(m_radio_area_fixed);
			{
				QHBoxLayout* layout2 = new QHBoxLayout();
				layout->addLayout(layout2);
				layout2->addWidget(m_radio_area_cursor);
				layout2->addWidget(m_checkbox_follow_fullscreen);
			}
			{
				QHBoxLayout* layout2 = new QHBoxLayout();
				layout->addLayout(layout2);
				layout2->addWidget(m_pushbutton_video_select_rectangle);
				layout2->addWidget(m_pushbutton_video_select_window);
				layout2->addStretch();
			}
			{
				QGridLayout* layout2 = new QGridLayout();
				layout->addLayout(layout2);
				layout2->addWidget(m_label_video_x, 0, 0);
				layout2->addWidget(m_spinbox_video_x, 0, 1);
				layout2->addWidget(m_label_video_y, 0, 2);
				layout2->addWidget(m_spinbox_video_y, 0, 3);
				layout2->addWidget(m_label_video_w, 1, 0);
				layout2->addWidget(m_spinbox_video_w, 1, 1);
				layout2->addWidget(m_label_video_h, 1, 2);
				layout2->addWidget(m_spinbox_video_h, 1, 3);
			}
			{
				QGridLayout* layout2 = new QGridLayout();
				layout->addLayout(layout2);
				layout2->addWidget(label_frame_rate, 0, 0);
				layout2->addWidget(m_spinbox_video_frame_rate, 0, 1);
			}
			layout->addWidget(m_checkbox_scale);
			{
				QGridLayout* layout2 = new QGridLayout();
				layout->addLayout(layout2);
				layout2->addWidget(m_label_video_scaled_w, 0, 0);
				layout2->addWidget(m_spinbox_video_scaled_w, 0, 1);
				layout2->addWidget(m_label_video_scaled_h, 0, 2);
				layout2->addWidget(m_spinbox_video_scaled_h, 0, 3);
			}
			layout->addWidget(m_checkbox_record_cursor);
		}

		QGroupBox* groupbox_audio = new QGroupBox(tr("Audio input"), scrollarea_contents);
		{
			m_checkbox_audio_enable = new QCheckBox(tr("Record audio"), groupbox_audio);
			m_label_audio_source = new QLabel(tr("Source 1:"), groupbox_audio);
			m_combobox_audio_source = new QComboBox(groupbox_audio);
			m_combobox_audio_source->setToolTip(tr("The audio source that will be used for recording.\n"
												   "'System audio' records the audio played by other applications (what you hear),\n"
												   "while the microphone options record from an audio input device."));
			m_combobox_audio_source->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
			m_label_audio_source2 = new QLabel(tr("Source 2:"), groupbox_audio);
			m_combobox_audio_source2 = new QComboBox(groupbox_audio);
			m_combobox_audio_source2->setToolTip(tr("Optional second audio source, recorded at the same time as the first one.\n"
													"Select 'None' to record only the first source."));
			m_combobox_audio_source2->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
			m_pushbutton_audio_refresh = new QPushButton(tr("Refresh"), groupbox_audio);
			m_pushbutton_audio_refresh->setToolTip(tr("Refreshes the list of audio sources."));

			connect(m_checkbox_audio_enable, &QCheckBox::clicked, this, &PageInput::OnUpdateAudioFields);
			connect(m_pushbutton_audio_refresh, &QPushButton::clicked, this, &PageInput::OnUpdateAudioSources);

			QVBoxLayout* layout = new QVBoxLayout(groupbox_audio);
			layout->addWidget(m_checkbox_audio_enable);
			{
				QGridLayout* layout2 = new QGridLayout();
				layout->addLayout(layout2);
				layout2->addWidget(m_label_audio_source, 0, 0);
				layout2->addWidget(m_combobox_audio_source, 0, 1);
				layout2->addWidget(m_label_audio_source2, 1, 0);
				layout2->addWidget(m_combobox_audio_source2, 1, 1);
				// The Refresh button spans both source rows, and one click reloads both lists.
				layout2->addWidget(m_pushbutton_audio_refresh, 0, 2, 2, 1);
			}
		}

		QVBoxLayout* layout = new QVBoxLayout(scrollarea_contents);
		layout->addWidget(m_profile_box);
		layout->addWidget(groupbox_video);
		layout->addWidget(groupbox_audio);
		layout->addStretch();
	}

	m_pushbutton_back = new QPushButton(g_icon_go_previous, tr("Back"), this);
	m_pushbutton_continue = new QPushButton(g_icon_go_next, tr("Continue"), this);
	// The page may have no main window. Back is then left unconnected, and OnContinue checks for
	// the same case.
	if(m_main_window != nullptr)
		connect(m_pushbutton_back, &QPushButton::clicked, m_main_window, &MainWindow::GoPageWelcome);
	connect(m_pushbutton_continue, &QPushButton::clicked, this, &PageInput::OnContinue);

	LayOutWizardPage(this, scrollarea, m_pushbutton_back, m_pushbutton_continue);

	// Focus changes can cancel a running selection. Added or removed screens rebuild the screen
	// list.
	connect(qApp, &QApplication::focusChanged, this, &PageInput::OnFocusChange);
	connect(qApp, &QGuiApplication::screenAdded, this, &PageInput::OnScreenAdded);
	connect(qApp, &QGuiApplication::screenRemoved, this, &PageInput::OnUpdateScreenConfiguration);
	// A new resolution keeps its screen object, so the screens there already are followed too.
	for(QScreen* screen : QGuiApplication::screens())
		FollowScreen(screen);

	// Where only the system's dialog shares the screen, the page offers that alone.
	bool screen_cast = (Platform::GetDisplaySession() == Platform::DisplaySession::WAYLAND);
	m_radio_area_screen_cast->setVisible(screen_cast);
	m_label_screen_cast->setVisible(screen_cast);
	// A Wayland session hides every widget that picks a screen, rectangle or cursor-following
	// area. Frame rate, scaling, cursor and audio stay visible.
	for(QWidget* w : std::initializer_list<QWidget*>{m_radio_area_screen, m_combobox_screens, m_radio_area_fixed, m_radio_area_cursor,
			m_checkbox_follow_fullscreen, m_pushbutton_video_select_rectangle, m_pushbutton_video_select_window, m_label_video_x,
			m_spinbox_video_x, m_label_video_y, m_spinbox_video_y, m_label_video_w, m_spinbox_video_w, m_label_video_h, m_spinbox_video_h}) {
		w->setVisible(!screen_cast);
	}

	// Screens come first so that the area update at the end has a screen list. The first
	// LoadAudioSources has no previous selection: it asks for the loopback source if listed, else
	// the first entry, and for None as the second source.
	LoadScreenConfigurations();
	LoadAudioSources();
	m_checkbox_audio_enable->setChecked(true);
	OnUpdateVideoAreaFields();
	OnUpdateVideoScaleFields();
	OnUpdateAudioFields();
}

void PageInput::LoadSettings(QSettings* settings) {
	// Picks the stored profile in the box. The page's values are then read from `settings` itself.
	m_profile_box->SetProfile(m_profile_box->FindProfile(ReadSettingString(settings, "input/profile", QString())));
	LoadProfileSettings(settings);
	// The screen-cast token is read and written only here and in SaveSettings, never in the
	// profile functions, so profiles do not carry it.
	m_screen_cast_restore_token = ReadSettingString(settings, "input/video_screen_cast_token", QString());
}

void PageInput::SaveSettings(QSettings* settings) {
	settings->setValue("input/profile", m_profile_box->GetProfileName());
	SaveProfileSettings(settings);
	settings->setValue("input/video_screen_cast_token", m_screen_cast_restore_token);
}

// Static trampolines for ProfileBox; `userdata` is the page given to it in Init.
void PageInput::LoadProfileSettingsCallback(QSettings* settings, void* userdata) {
	static_cast<PageInput*>(userdata)->LoadProfileSettings(settings);
}

void PageInput::SaveProfileSettingsCallback(QSettings* settings, void* userdata) {
	static_cast<PageInput*>(userdata)->SaveProfileSettings(settings);
}

void PageInput::LoadProfileSettings(QSettings* settings) {
	// A missing or unknown name falls back to VIDEO_AREA_SCREEN. SetVideoArea also clamps the
	// value into the screen-to-cursor range, so some direct button always ends up checked.
	SetVideoArea(StringToEnum(ReadSettingString(settings, "input/video_area", QString()), VIDEO_AREA_SCREEN));
	// A stored index beyond the current screens is clamped to the last entry by
	// SetVideoAreaScreen.
	SetVideoAreaScreen(ReadSettingUInt(settings, "input/video_screen", 0));
	SetVideoAreaFollowFullscreen(ReadSettingBool(settings, "input/video_follow_fullscreen", false));
	m_spinbox_video_x->setValue(SettingToSpinBoxValue(ReadSettingUInt(settings, "input/video_x", 0)));
	m_spinbox_video_y->setValue(SettingToSpinBoxValue(ReadSettingUInt(settings, "input/video_y", 0)));
	// Defaults: an 800x600 rectangle at 0,0, 60 frames per second, and scaling to 854x480 when it
	// is enabled.
	m_spinbox_video_w->setValue(SettingToSpinBoxValue(ReadSettingUInt(settings, "input/video_width", 800)));
	m_spinbox_video_h->setValue(SettingToSpinBoxValue(ReadSettingUInt(settings, "input/video_height", 600)));
	m_spinbox_video_frame_rate->setValue(SettingToSpinBoxValue(ReadSettingUInt(settings, "input/video_frame_rate", 60)));
	m_checkbox_scale->setChecked(ReadSettingBool(settings, "input/video_scale", false));
	m_spinbox_video_scaled_w->setValue(SettingToSpinBoxValue(ReadSettingUInt(settings, "input/video_scaled_width", 854)));
	m_spinbox_video_scaled_h->setValue(SettingToSpinBoxValue(ReadSettingUInt(settings, "input/video_scaled_height", 480)));
	m_checkbox_record_cursor->setChecked(ReadSettingBool(settings, "input/video_record_cursor", true));
	SetAudioEnabled(ReadSettingBool(settings, "input/audio_enabled", true));
	// Sources that are no longer listed fall back to the first source and to None.
	m_combobox_audio_source->setCurrentIndex(FindAudioSource(ReadSettingString(settings, "input/audio_source", QString())));
	m_combobox_audio_source2->setCurrentIndex(FindAudioSource2(ReadSettingString(settings, "input/audio_source2", QString())));

	// setChecked and setCurrentIndex do not emit clicked or activated, so the dependent fields
	// must be refreshed by hand. The area update also replaces the loaded rectangle when the area
	// is a whole screen or cursor-following at full screen.
	OnUpdateRecordingFrame();
	OnUpdateVideoAreaFields();
	OnUpdateVideoScaleFields();
	OnUpdateAudioFields();
}

void PageInput::SaveProfileSettings(QSettings* settings) {
	// The area of sessions where the program reads the screen itself: a Wayland session keeps it.
	settings->setValue("input/video_area", EnumToString(GetDirectVideoArea()));
	settings->setValue("input/video_screen", GetVideoAreaScreen());
	settings->setValue("input/video_follow_fullscreen", GetVideoAreaFollowFullscreen());
	settings->setValue("input/video_x", GetVideoX());
	settings->setValue("input/video_y", GetVideoY());
	settings->setValue("input/video_width", GetVideoW());
	settings->setValue("input/video_height", GetVideoH());
	settings->setValue("input/video_frame_rate", GetVideoFrameRate());
	settings->setValue("input/video_scale", GetVideoScalingEnabled());
	settings->setValue("input/video_scaled_width", GetVideoScaledW());
	settings->setValue("input/video_scaled_height", GetVideoScaledH());
	settings->setValue("input/video_record_cursor", GetVideoRecordCursor());
	settings->setValue("input/audio_enabled", GetAudioEnabled());
	settings->setValue("input/audio_source", GetAudioSourceName());
	settings->setValue("input/audio_source2", GetAudioSourceName2());
}

SelectionOverlayWindow* PageInput::GetSelectionOverlay() {
	return m_selection_overlay.data();
}

// Invalid only while a rectangle or window selection is running.
bool PageInput::Validate() {
	return !m_selecting;
}

QString PageInput::GetAudioSourceName() {
	// Empty only before the first listing, because LoadAudioSources always adds a placeholder
	// entry.
	if(m_audio_sources.empty())
		return AudioInput::SOURCE_LOOPBACK;
	// The clamp covers the -1 that a cleared combo box reports. For example, with three sources an
	// index of -1 reads as source 0.
	int index = std::clamp(m_combobox_audio_source->currentIndex(), 0, (int) m_audio_sources.size() - 1);
	return QString::fromStdString(m_audio_sources[index].name);
}

QString PageInput::GetAudioSourceName2() {
	// Entry 0 is "None" and every other entry is shifted by one. For example, index 2 names
	// m_audio_sources[1], and 0 or -1 give an empty name.
	int index = m_combobox_audio_source2->currentIndex();
	if(index < 1 || index > (int) m_audio_sources.size())
		return QString();
	return QString::fromStdString(m_audio_sources[index - 1].name);
}

// The first source with that exact name, else index 0. Index 0 is also the result for an empty or
// unknown name.
unsigned int PageInput::FindAudioSource(const QString& name) {
	for(unsigned int i = 0; i < m_audio_sources.size(); ++i) {
		if(QString::fromStdString(m_audio_sources[i].name) == name)
			return i;
	}
	return 0;
}

// Offset by one for the leading "None" entry. An empty or unlisted name selects None; a match at i
// selects i + 1.
unsigned int PageInput::FindAudioSource2(const QString& name) {
	if(name.isEmpty())
		return 0;
	for(unsigned int i = 0; i < m_audio_sources.size(); ++i) {
		if(QString::fromStdString(m_audio_sources[i].name) == name)
			return i + 1;
	}
	return 0;
}

// In a Wayland session the buttons are ignored and the system's dialog chooses the area.
PageInput::enum_video_area PageInput::GetVideoArea() {
	if(Platform::GetDisplaySession() == Platform::DisplaySession::WAYLAND)
		return VIDEO_AREA_SCREEN_CAST;
	return GetDirectVideoArea();
}
PageInput::enum_video_area PageInput::GetDirectVideoArea() {
	// When no button is checked, checkedId is -1; the clamp turns any id into one of the three
	// direct areas.
	return (enum_video_area) std::clamp(m_buttongroup_video_area->checkedId(), (int) VIDEO_AREA_SCREEN, (int) VIDEO_AREA_CURSOR);
}
// A combo box without a selection (-1) counts as entry 0, "All screens".
unsigned int PageInput::GetVideoAreaScreen() { return std::max(0, m_combobox_screens->currentIndex()); }
bool PageInput::GetVideoAreaFollowFullscreen() { return m_checkbox_follow_fullscreen->isChecked(); }
unsigned int PageInput::GetVideoX() { return m_spinbox_video_x->value(); }
unsigned int PageInput::GetVideoY() { return m_spinbox_video_y->value(); }
unsigned int PageInput::GetVideoW() { return m_spinbox_video_w->value(); }
unsigned int PageInput::GetVideoH() { return m_spinbox_video_h->value(); }
unsigned int PageInput::GetVideoFrameRate() { return m_spinbox_video_frame_rate->value(); }
bool PageInput::GetVideoScalingEnabled() { return m_checkbox_scale->isChecked(); }
unsigned int PageInput::GetVideoScaledW() { return m_spinbox_video_scaled_w->value(); }
unsigned int PageInput::GetVideoScaledH() { return m_spinbox_video_scaled_h->value(); }
bool PageInput::GetVideoRecordCursor() { return m_checkbox_record_cursor->isChecked(); }
bool PageInput::GetAudioEnabled() { return m_checkbox_audio_enable->isChecked(); }

void PageInput::SetVideoArea(enum_video_area area) {
	m_buttongroup_video_area->button(std::clamp((int) area, (int) VIDEO_AREA_SCREEN, (int) VIDEO_AREA_CURSOR))->setChecked(true);
}
void PageInput::SetVideoAreaScreen(unsigned int screen) {
	// The list always has the "All screens" entry, so count() - 1 is at least 0. With two screens
	// (three entries), a stored 5 becomes index 2.
	m_combobox_screens->setCurrentIndex((int) std::min(screen, (unsigned int) m_combobox_screens->count() - 1));
}
void PageInput::SetVideoAreaFollowFullscreen(bool enable) { m_checkbox_follow_fullscreen->setChecked(enable); }
// Each setValue emits valueChanged, so the preview frame moves along while a rectangle box has
// focus.
void PageInput::SetVideoRectangle(const QRect& rect) {
	m_spinbox_video_x->setValue(rect.left());
	m_spinbox_video_y->setValue(rect.top());
	m_spinbox_video_w->setValue(rect.width());
	m_spinbox_video_h->setValue(rect.height());
}
void PageInput::SetAudioEnabled(bool enable) { m_checkbox_audio_enable->setChecked(enable); }

// Entry 0 is the bounding rectangle of all screens; entries 1 to n are the screens in
// GetScreenGeometries order. For example, two 1920x1080 screens side by side give "All screens:
// 3840x1080".
void PageInput::LoadScreenConfigurations() {
	QList<QRect> screens = GetScreenGeometries();
	QRect combined;
	for(const QRect& screen : screens) {
		combined = combined.united(screen);
	}
	// Clearing and refilling leaves entry 0 selected, so callers that want to keep the selection
	// must restore it afterwards, as OnUpdateScreenConfiguration does.
	m_combobox_screens->clear();
	m_combobox_screens->addItem(tr("All screens: %1x%2", "This appears in the screen selection combobox")
								.arg(combined.width()).arg(combined.height()));
	for(int i = 0; i < screens.size(); ++i) {
		const QRect& geometry = screens[i];
		m_combobox_screens->addItem(tr("Screen %1: %2x%3 at %4,%5", "This appears in the screen selection combobox")
									.arg(i + 1).arg(geometry.width()).arg(geometry.height()).arg(geometry.left()).arg(geometry.top()));
	}
	OnUpdateVideoAreaFields();
}

void PageInput::LoadAudioSources() {
	// The current names are saved before the list is replaced, so each selection survives a
	// refresh if that source is still listed.
	QString name1 = GetAudioSourceName(), name2 = GetAudioSourceName2();

	m_audio_sources = m_audio_source_lister();
	// A placeholder keeps both lists non-empty. It carries the loopback name, so saving still
	// writes a real source name.
	if(m_audio_sources.empty())
		m_audio_sources.push_back(AudioInput::Source{AudioInput::SOURCE_LOOPBACK, tr("(no sources found)").toStdString()});

	QFontMetrics metrics(m_combobox_audio_source->font());
	QStringList texts;
	for(const AudioInput::Source& source : m_audio_sources) {
		// The description is taken as UTF-8 bytes of the given length.
		QString description = QString::fromUtf8(source.description.data(), (qsizetype) source.description.size());
		// Long descriptions are cut in the middle to 400 pixels, and the marks keep the name left
		// to right even in right-to-left translations.
		texts.push_back(LRM + metrics.elidedText(description, Qt::ElideMiddle, AUDIO_SOURCE_TEXT_WIDTH) + LRM);
	}

	m_combobox_audio_source->clear();
	m_combobox_audio_source->addItems(texts);
	m_combobox_audio_source->setCurrentIndex(FindAudioSource(name1));

	m_combobox_audio_source2->clear();
	m_combobox_audio_source2->addItem(tr("None"));
	m_combobox_audio_source2->addItems(texts);
	m_combobox_audio_source2->setCurrentIndex(FindAudioSource2(name2));
}

// Undoes the pressed look given to the button that started a selection.
void PageInput::ReleaseSelectButtons() {
	m_pushbutton_video_select_rectangle->setDown(false);
	m_pushbutton_video_select_window->setDown(false);
}

void PageInput::OnUpdateRecordingFrame() {
	// The preview exists only while one of the four rectangle boxes has focus. Any other call
	// deletes it, including calls from programmatic value changes.
	bool focused = m_spinbox_video_x->hasFocus() || m_spinbox_video_y->hasFocus() ||
				   m_spinbox_video_w->hasFocus() || m_spinbox_video_h->hasFocus();
	if(!focused) {
		delete m_recording_frame;
		m_recording_frame = nullptr;
		return;
	}
	if(m_recording_frame == nullptr)
		m_recording_frame = new RecordingFrameWindow(this, false);
	m_recording_frame->SetRectangle(QRect(GetVideoX(), GetVideoY(), GetVideoW(), GetVideoH()));
}

void PageInput::OnUpdateVideoAreaFields() {
	QList<QWidget*> rectangle_widgets = {m_label_video_x, m_spinbox_video_x, m_label_video_y, m_spinbox_video_y,
										 m_label_video_w, m_spinbox_video_w, m_label_video_h, m_spinbox_video_h};
	// Per area this enables the matching widgets and, for screen-based areas, writes the rectangle
	// the recording will use.
	switch(GetVideoArea()) {
		case VIDEO_AREA_SCREEN: {
			m_combobox_screens->setEnabled(true);
			m_checkbox_follow_fullscreen->setEnabled(false);
			m_pushbutton_video_select_rectangle->setEnabled(false);
			m_pushbutton_video_select_window->setEnabled(false);
			for(QWidget* w : rectangle_widgets) {
				w->setEnabled(false);
			}
			QList<QRect> screens = GetScreenGeometries();
			int index = m_combobox_screens->currentIndex();
			QRect rect;
			// Index 0, or anything outside 1 to n, means the union of all screens. Index k picks
			// screens[k - 1]; for example, entry 2 is the second screen.
			if(index < 1 || index > screens.size()) {
				for(const QRect& screen : screens) {
					rect = rect.united(screen);
				}
			} else {
				rect = screens[index - 1];
			}
			SetVideoRectangle(rect);
			break;
		}
		case VIDEO_AREA_FIXED: {
			m_combobox_screens->setEnabled(false);
			m_checkbox_follow_fullscreen->setEnabled(false);
			m_pushbutton_video_select_rectangle->setEnabled(true);
			m_pushbutton_video_select_window->setEnabled(true);
			for(QWidget* w : rectangle_widgets) {
				w->setEnabled(true);
			}
			break;
		}
		case VIDEO_AREA_CURSOR: {
			m_combobox_screens->setEnabled(false);
			m_checkbox_follow_fullscreen->setEnabled(true);
			if(m_checkbox_follow_fullscreen->isChecked()) {
				m_pushbutton_video_select_rectangle->setEnabled(false);
				m_pushbutton_video_select_window->setEnabled(false);
				for(QWidget* w : rectangle_widgets) {
					w->setEnabled(false);
				}
				// Follow-fullscreen shows the first screen's geometry, or an empty rectangle when
				// no screens are listed.
				QList<QRect> screens = GetScreenGeometries();
				SetVideoRectangle(screens.isEmpty()? QRect(0, 0, 0, 0) : screens[0]);
			} else {
				// The rectangle that follows the cursor has only a size.
				m_pushbutton_video_select_rectangle->setEnabled(true);
				m_pushbutton_video_select_window->setEnabled(true);
				for(QWidget* w : {(QWidget*) m_label_video_x, (QWidget*) m_spinbox_video_x, (QWidget*) m_label_video_y,
								  (QWidget*) m_spinbox_video_y}) {
					w->setEnabled(false);
				}
				for(QWidget* w : {(QWidget*) m_label_video_w, (QWidget*) m_spinbox_video_w, (QWidget*) m_label_video_h,
								  (QWidget*) m_spinbox_video_h}) {
					w->setEnabled(true);
				}
				// Only the size matters when following the cursor, so the position is zeroed.
				m_spinbox_video_x->setValue(0);
				m_spinbox_video_y->setValue(0);
			}
			break;
		}
		case VIDEO_AREA_SCREEN_CAST: {
			// The cast decides the rectangle.
			break;
		}
	}
}

void PageInput::OnUpdateVideoScaleFields() {
	bool enabled = m_checkbox_scale->isChecked();
	m_label_video_scaled_w->setEnabled(enabled);
	m_spinbox_video_scaled_w->setEnabled(enabled);
	m_label_video_scaled_h->setEnabled(enabled);
	m_spinbox_video_scaled_h->setEnabled(enabled);
}

void PageInput::OnUpdateAudioFields() {
	bool enabled = m_checkbox_audio_enable->isChecked();
	m_label_audio_source->setEnabled(enabled);
	m_combobox_audio_source->setEnabled(enabled);
	m_label_audio_source2->setEnabled(enabled);
	m_combobox_audio_source2->setEnabled(enabled);
	m_pushbutton_audio_refresh->setEnabled(enabled);
}

void PageInput::OnFocusChange(QWidget* old, QWidget* now) {
	Q_UNUSED(old);
	// Focus that goes to another window of this program (a message box, say) ends the selection;
	// focus that leaves the program does not.
	if(!m_selecting || now == nullptr || m_selection_overlay == nullptr)
		return;
	QWidget* now_window = now->window();
	// Focus within the page's own window or on the overlay lets the selection go on.
	if(now_window == window() || now_window == m_selection_overlay.data())
		return;
	m_selection_overlay->Cancel();
}

void PageInput::FollowScreen(QScreen* screen) {
	// A change of geometry or of physical DPI both rebuild the screen list.
	connect(screen, &QScreen::geometryChanged, this, &PageInput::OnUpdateScreenConfiguration);
	connect(screen, &QScreen::physicalDotsPerInchChanged, this, &PageInput::OnUpdateScreenConfiguration);
}

void PageInput::OnScreenAdded(QScreen* screen) {
	FollowScreen(screen);
	OnUpdateScreenConfiguration();
}

void PageInput::OnUpdateScreenConfiguration() {
	// No selection (-1) becomes the last entry too.
	unsigned int index = (unsigned int) m_combobox_screens->currentIndex();
	LoadScreenConfigurations();
	m_combobox_screens->setCurrentIndex((int) std::min(index, (unsigned int) m_combobox_screens->count() - 1));
	OnUpdateVideoAreaFields();
}

void PageInput::OnUpdateAudioSources() {
	LoadAudioSources();
}

void PageInput::OnIdentifyScreens() {
	// Old labels are removed first, so opening the popup again does not stack a second set.
	OnStopIdentifyScreens();
	QList<QRect> screens = GetScreenGeometries();
	for(int i = 0; i < screens.size(); ++i) {
		ScreenLabelWindow* label = new ScreenLabelWindow(this, tr("Screen %1", "This appears in the screen labels").arg(i + 1));
		// Physical and logical coordinates share each screen's top-left corner.
		label->move(screens[i].topLeft());
		label->show();
		m_screen_labels.push_back(label);
	}
}

void PageInput::OnStopIdentifyScreens() {
	// Runs when the popup closes and before each new set is shown.
	for(ScreenLabelWindow* label : m_screen_labels) {
		delete label;
	}
	m_screen_labels.clear();
}

void PageInput::OnStartSelectRectangle() {
	StartSelection(false);
}

void PageInput::OnStartSelectWindow() {
	StartSelection(true);
}

void PageInput::StartSelection(bool window_mode) {
	// Only one selection runs at a time; a second click while the overlay exists is ignored.
	if(m_selecting || m_selection_overlay != nullptr)
		return;
	m_selecting = true;
	// Created without a parent, as its own top-level window; the destructor closes it if it is
	// still open.
	m_selection_overlay = new SelectionOverlayWindow(window_mode);
	connect(m_selection_overlay.data(), &SelectionOverlayWindow::SelectionFinished, this, &PageInput::OnSelectionFinished);
	connect(m_selection_overlay.data(), &SelectionOverlayWindow::SelectionCancelled, this, &PageInput::OnSelectionCancelled);
	// However the overlay goes away, the page must not stay stuck in selection mode.
	connect(m_selection_overlay.data(), &QObject::destroyed, this, [this]() {
		if(m_selecting) {
			m_selecting = false;
			ReleaseSelectButtons();
		}
	});
	(window_mode? m_pushbutton_video_select_window : m_pushbutton_video_select_rectangle)->setDown(true);
	// Shown on top with keyboard focus. Focus that then moves to another window of this program
	// cancels the selection through OnFocusChange.
	m_selection_overlay->show();
	m_selection_overlay->raise();
	m_selection_overlay->activateWindow();
	m_selection_overlay->setFocus(Qt::OtherFocusReason);
}

void PageInput::OnSelectionFinished(QRect rect) {
	// When following the cursor only the size is kept. For example, a selection of 640x480 at
	// 100,50 becomes 640x480 at 0,0.
	if(GetVideoArea() == VIDEO_AREA_CURSOR) {
		m_spinbox_video_x->setValue(0);
		m_spinbox_video_y->setValue(0);
	} else {
		m_spinbox_video_x->setValue(rect.left());
		m_spinbox_video_y->setValue(rect.top());
	}
	m_spinbox_video_w->setValue(rect.width());
	m_spinbox_video_h->setValue(rect.height());
	// Cleared here so that the destroyed handler, when the overlay goes away later, does not
	// release the buttons a second time.
	m_selecting = false;
	ReleaseSelectButtons();
}

void PageInput::OnSelectionCancelled() {
	m_selecting = false;
	ReleaseSelectButtons();
}

void PageInput::OnContinue() {
	// Ignored during a selection, the same rule Validate applies.
	if(m_selecting)
		return;
	if(m_main_window != nullptr)
		m_main_window->GoPageOutput();
}
