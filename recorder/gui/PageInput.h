#pragma once

#include "gui/EnumStrings.h"
#include "input/AudioInput.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class MainWindow;
class ProfileBox;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QComboBoxWithSignal;
class QLabel;
class QPushButton;
class QRadioButton;
class QScreen;
class QSettings;
class QSpinBox;
class QSpinBoxWithSignal;
class RecordingFrameWindow;
class ScreenLabelWindow;
class SelectionOverlayWindow;

// The second page of the wizard: what is recorded (the video area and its rectangle in physical
// pixels, frame rate, scaling, cursor) and which audio sources. The page only collects choices; the
// recording page reads them from its getters when it starts. GUI thread only.
class PageInput : public QWidget {
	Q_OBJECT

public:
	enum enum_video_area {
		VIDEO_AREA_SCREEN,
		VIDEO_AREA_FIXED,
		VIDEO_AREA_CURSOR,
		// A Wayland session: a monitor or window the user chooses in the system's dialog.
		VIDEO_AREA_SCREEN_CAST,
	};

	// Lists the audio sources that can be recorded; AudioInput::GetSourceList outside of tests.
	typedef std::function<std::vector<AudioInput::Source>()> AudioSourceLister;

private:
	MainWindow* m_main_window;
	AudioSourceLister m_audio_source_lister;

	bool m_selecting;
	QPointer<SelectionOverlayWindow> m_selection_overlay;
	RecordingFrameWindow* m_recording_frame; // owned, null when not shown

	std::vector<AudioInput::Source> m_audio_sources;
	std::vector<ScreenLabelWindow*> m_screen_labels;

	ProfileBox* m_profile_box;

	QButtonGroup* m_buttongroup_video_area;
	QRadioButton* m_radio_area_screen, *m_radio_area_fixed, *m_radio_area_cursor;
	QComboBoxWithSignal* m_combobox_screens;
	QCheckBox* m_checkbox_follow_fullscreen;
	QPushButton* m_pushbutton_video_select_rectangle, *m_pushbutton_video_select_window;
	QLabel* m_label_video_x, *m_label_video_y, *m_label_video_w, *m_label_video_h;
	QSpinBoxWithSignal* m_spinbox_video_x, *m_spinbox_video_y, *m_spinbox_video_w, *m_spinbox_video_h;
	QSpinBox* m_spinbox_video_frame_rate;
	QCheckBox* m_checkbox_scale;
	QLabel* m_label_video_scaled_w, *m_label_video_scaled_h;
	QSpinBox* m_spinbox_video_scaled_w, *m_spinbox_video_scaled_h;
	QCheckBox* m_checkbox_record_cursor;
	QRadioButton* m_radio_area_screen_cast;
	QLabel* m_label_screen_cast;
	// The system's token for sharing the last choice again without asking (this machine's, not the profile's).
	QString m_screen_cast_restore_token;

	QCheckBox* m_checkbox_audio_enable;
	QLabel* m_label_audio_source, *m_label_audio_source2;
	QComboBox* m_combobox_audio_source, *m_combobox_audio_source2;
	QPushButton* m_pushbutton_audio_refresh;

	QPushButton* m_pushbutton_back, *m_pushbutton_continue;

public:
	PageInput(MainWindow* main_window);
	PageInput(MainWindow* main_window, AudioSourceLister audio_source_lister);
	~PageInput();

	void LoadSettings(QSettings* settings);
	void SaveSettings(QSettings* settings);
	void LoadProfileSettings(QSettings* settings);
	void SaveProfileSettings(QSettings* settings);
	static void LoadProfileSettingsCallback(QSettings* settings, void* userdata);
	static void SaveProfileSettingsCallback(QSettings* settings, void* userdata);

	// False while an area selection is in progress.
	bool Validate();

	// The name of the first source ("loopback" when there are none), and of the second source (a
	// null string for "None").
	QString GetAudioSourceName();
	QString GetAudioSourceName2();
	unsigned int FindAudioSource(const QString& name);
	unsigned int FindAudioSource2(const QString& name);

	// Opens the overlay on which the user picks a window (`window_mode`) or drags a rectangle.
	void StartSelection(bool window_mode);
	SelectionOverlayWindow* GetSelectionOverlay();
	bool IsSelecting() const { return m_selecting; }
	RecordingFrameWindow* GetRecordingFrame() { return m_recording_frame; }
	const std::vector<ScreenLabelWindow*>& GetScreenLabels() const { return m_screen_labels; }

	// The page's values, as the recording page reads them (physical pixels). In a Wayland session the
	// area is always VIDEO_AREA_SCREEN_CAST (the rectangle is then the cast's, and decided by it).
	enum_video_area GetVideoArea();
	// The area chosen for sessions where the program reads the screen itself.
	enum_video_area GetDirectVideoArea();
	unsigned int GetVideoAreaScreen();
	bool GetVideoAreaFollowFullscreen();
	unsigned int GetVideoX();
	unsigned int GetVideoY();
	unsigned int GetVideoW();
	unsigned int GetVideoH();
	unsigned int GetVideoFrameRate();
	bool GetVideoScalingEnabled();
	unsigned int GetVideoScaledW();
	unsigned int GetVideoScaledH();
	bool GetVideoRecordCursor();
	bool GetAudioEnabled();
	const QString& GetScreenCastRestoreToken() const { return m_screen_cast_restore_token; }
	void SetScreenCastRestoreToken(const QString& token) { m_screen_cast_restore_token = token; }

	// Set the widgets as loading settings does (the matching field updates are not run). The area
	// set is the one of sessions where the program reads the screen itself.
	void SetVideoArea(enum_video_area area);
	void SetVideoAreaScreen(unsigned int screen);
	void SetVideoAreaFollowFullscreen(bool enable);
	void SetVideoRectangle(const QRect& rect);
	void SetAudioEnabled(bool enable);

	// For tests: the widgets whose state the rules of the page decide.
	QComboBoxWithSignal* GetScreenComboBox() const { return m_combobox_screens; }
	QCheckBox* GetFollowFullscreenCheckBox() const { return m_checkbox_follow_fullscreen; }
	QPushButton* GetSelectRectangleButton() const { return m_pushbutton_video_select_rectangle; }
	QPushButton* GetSelectWindowButton() const { return m_pushbutton_video_select_window; }
	QSpinBoxWithSignal* GetVideoXSpinBox() const { return m_spinbox_video_x; }
	QSpinBoxWithSignal* GetVideoYSpinBox() const { return m_spinbox_video_y; }
	QSpinBoxWithSignal* GetVideoWSpinBox() const { return m_spinbox_video_w; }
	QSpinBoxWithSignal* GetVideoHSpinBox() const { return m_spinbox_video_h; }
	QSpinBox* GetFrameRateSpinBox() const { return m_spinbox_video_frame_rate; }
	QSpinBox* GetScaledWSpinBox() const { return m_spinbox_video_scaled_w; }
	QComboBox* GetAudioSourceComboBox() const { return m_combobox_audio_source; }
	QComboBox* GetAudioSource2ComboBox() const { return m_combobox_audio_source2; }
	QPushButton* GetAudioRefreshButton() const { return m_pushbutton_audio_refresh; }
	QPushButton* GetContinueButton() const { return m_pushbutton_continue; }

private:
	void Init();
	void LoadScreenConfigurations();
	// Rebuilds the screen list whenever `screen` changes size, place or resolution.
	void FollowScreen(QScreen* screen);
	void LoadAudioSources();
	void ReleaseSelectButtons();

public slots:
	void OnUpdateRecordingFrame();
	void OnUpdateVideoAreaFields();
	void OnUpdateVideoScaleFields();
	void OnUpdateAudioFields();
	void OnFocusChange(QWidget* old, QWidget* now);
	void OnScreenAdded(QScreen* screen);
	void OnUpdateScreenConfiguration();
	void OnUpdateAudioSources();
	void OnIdentifyScreens();
	void OnStopIdentifyScreens();
	void OnStartSelectRectangle();
	void OnStartSelectWindow();
	void OnSelectionFinished(QRect rect);
	void OnSelectionCancelled();
	void OnContinue();

};

template<> const EnumStrings<PageInput::enum_video_area> EnumStrings<PageInput::enum_video_area>::SINGLETON;
