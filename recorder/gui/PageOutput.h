#pragma once

#include "gui/EnumStrings.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <set>
#include <vector>

class MainWindow;
class ProfileBox;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class QSlider;

// The third page of the wizard: where and how the recording is written (file or streaming address,
// container, video and audio codec with their settings). Next to fixed tables of well-known
// containers and codecs, "Other..." offers every muxer and encoder that the installed FFmpeg has.
// The page only collects choices; the recording page reads them when it starts. GUI thread only.
class PageOutput : public QWidget {
	Q_OBJECT

public:
	enum enum_container {
		CONTAINER_MKV,
		CONTAINER_MP4,
		CONTAINER_WEBM,
		CONTAINER_OGG,
		CONTAINER_OTHER,
	};
	enum enum_video_codec {
		VIDEO_CODEC_H264,
		VIDEO_CODEC_H265,
		VIDEO_CODEC_H265_AMF,
		VIDEO_CODEC_VP8,
		VIDEO_CODEC_THEORA,
		VIDEO_CODEC_OTHER,
	};
	enum enum_audio_codec {
		AUDIO_CODEC_VORBIS,
		AUDIO_CODEC_MP3,
		AUDIO_CODEC_AAC,
		AUDIO_CODEC_UNCOMPRESSED,
		AUDIO_CODEC_OTHER,
	};
	enum enum_h264_preset {
		H264_PRESET_ULTRAFAST,
		H264_PRESET_SUPERFAST,
		H264_PRESET_VERYFAST,
		H264_PRESET_FASTER,
		H264_PRESET_FAST,
		H264_PRESET_MEDIUM,
		H264_PRESET_SLOW,
		H264_PRESET_SLOWER,
		H264_PRESET_VERYSLOW,
		H264_PRESET_PLACEBO,
	};

	struct ContainerData {
		QString name, avname;
		QStringList suffixes; // without the dot, preferred first
		QString filter; // for the file dialog; empty without suffixes
		std::set<enum_video_codec> video_codecs;
		std::set<enum_audio_codec> audio_codecs;
	};
	struct VideoCodecData {
		QString name, avname;
	};
	struct AudioCodecData {
		QString name, avname;
	};

	// What the page asks about the installed FFmpeg libraries: whether a muxer and whether an
	// encoder of that name exists. Tests replace it to play a differently built FFmpeg.
	struct LibavQuery {
		std::function<bool(const QString& format_name)> format_is_installed;
		std::function<bool(const QString& codec_name)> codec_is_installed;
	};
	static LibavQuery DefaultLibavQuery();

private:
	MainWindow* m_main_window;
	LibavQuery m_libav_query;

	// The container when the container fields were last updated, to recognise the old file suffix.
	enum_container m_old_container;
	unsigned int m_old_container_av;

	std::vector<ContainerData> m_containers, m_containers_av;
	std::vector<VideoCodecData> m_video_codecs, m_video_codecs_av;
	std::vector<AudioCodecData> m_audio_codecs, m_audio_codecs_av;

	ProfileBox* m_profile_box;

	QGroupBox* m_groupbox_file;
	QLineEdit* m_lineedit_file;
	QPushButton* m_pushbutton_browse;
	QCheckBox* m_checkbox_separate_files, *m_checkbox_add_timestamp;
	QLabel* m_label_container_av;
	QComboBox* m_combobox_container, *m_combobox_container_av;
	QLabel* m_label_container_warning;

	QGroupBox* m_groupbox_video;
	QComboBox* m_combobox_video_codec;
	QLabel* m_label_video_codec_av;
	QComboBox* m_combobox_video_codec_av;
	QLabel* m_label_video_kbit_rate;
	QLineEdit* m_lineedit_video_kbit_rate;
	QLabel* m_label_h264_crf;
	QSlider* m_slider_h264_crf;
	QLabel* m_label_h264_crf_value;
	QLabel* m_label_h264_preset;
	QComboBox* m_combobox_h264_preset;
	QLabel* m_label_vp8_cpu_used;
	QComboBox* m_combobox_vp8_cpu_used;
	QLabel* m_label_video_options;
	QLineEdit* m_lineedit_video_options;
	QCheckBox* m_checkbox_video_allow_frame_skipping;

	QGroupBox* m_groupbox_audio;
	QComboBox* m_combobox_audio_codec;
	QLabel* m_label_audio_codec_av;
	QComboBox* m_combobox_audio_codec_av;
	QLabel* m_label_audio_kbit_rate;
	QLineEdit* m_lineedit_audio_kbit_rate;
	QLabel* m_label_audio_options;
	QLineEdit* m_lineedit_audio_options;

	QPushButton* m_pushbutton_back, *m_pushbutton_continue;

public:
	// Throws LibavException (after logging why) when FFmpeg offers no usable container, video
	// encoder or audio encoder.
	PageOutput(MainWindow* main_window);
	PageOutput(MainWindow* main_window, const LibavQuery& libav_query);

	// Called each time the page is shown.
	void StartPage();

	void LoadSettings(QSettings* settings);
	void SaveSettings(QSettings* settings);
	void LoadProfileSettings(QSettings* settings);
	void SaveProfileSettings(QSettings* settings);
	static void LoadProfileSettingsCallback(QSettings* settings, void* userdata);
	static void SaveProfileSettingsCallback(QSettings* settings, void* userdata);

	// Shows a message box and returns false when no file is chosen.
	bool Validate();

	// The defaults that depend on the installed libraries.
	enum_container GetDefaultContainer();
	enum_video_codec GetDefaultVideoCodec(enum_container container);
	enum_audio_codec GetDefaultAudioCodec(enum_container container);
	static QString GetDefaultFolder();

	QString GetContainerAVName();
	QString GetVideoCodecAVName();
	QString GetAudioCodecAVName();
	// The scheme of a streaming address ("rtmp" for "rtmp://..."), a null string for a file name.
	QString GetFileProtocol();

	unsigned int FindContainerAV(const QString& name);
	unsigned int FindVideoCodecAV(const QString& name);
	unsigned int FindAudioCodecAV(const QString& name);

	// Applies a file name as chosen in the file dialog: selects the container that its suffix
	// belongs to, or appends the current container's suffix when it has none.
	void ApplyChosenFile(const QString& file);

	const std::vector<ContainerData>& GetContainers() const { return m_containers; }
	const std::vector<ContainerData>& GetContainersAV() const { return m_containers_av; }
	const std::vector<VideoCodecData>& GetVideoCodecsAV() const { return m_video_codecs_av; }
	const std::vector<AudioCodecData>& GetAudioCodecsAV() const { return m_audio_codecs_av; }
	const std::vector<AudioCodecData>& GetAudioCodecs() const { return m_audio_codecs; }

	// The page's values, as the recording page reads them.
	QString GetFile();
	bool GetSeparateFiles();
	bool GetAddTimestamp();
	enum_container GetContainer();
	unsigned int GetContainerAV();
	enum_video_codec GetVideoCodec();
	unsigned int GetVideoCodecAV();
	unsigned int GetVideoKBitRate();
	unsigned int GetH264CRF();
	enum_h264_preset GetH264Preset();
	unsigned int GetVP8CPUUsed();
	QString GetVideoOptions();
	bool GetVideoAllowFrameSkipping();
	enum_audio_codec GetAudioCodec();
	unsigned int GetAudioCodecAV();
	unsigned int GetAudioKBitRate();
	QString GetAudioOptions();

	// Set the widgets as loading settings does (the matching field updates are not run).
	void SetFile(const QString& file);
	void SetContainer(enum_container container);
	void SetContainerAV(unsigned int index);
	void SetVideoCodec(enum_video_codec codec);
	void SetAudioCodec(enum_audio_codec codec);
	void SetVP8CPUUsed(unsigned int cpu_used);

	// For tests and the recording page: the widgets whose state the rules above decide.
	QComboBox* GetContainerComboBox() const { return m_combobox_container; }
	QComboBox* GetVideoCodecComboBox() const { return m_combobox_video_codec; }
	QComboBox* GetAudioCodecComboBox() const { return m_combobox_audio_codec; }
	QLabel* GetContainerWarningLabel() const { return m_label_container_warning; }
	QComboBox* GetContainerAVComboBox() const { return m_combobox_container_av; }
	QComboBox* GetVP8CPUUsedComboBox() const { return m_combobox_vp8_cpu_used; }
	QLineEdit* GetVideoKBitRateLineEdit() const { return m_lineedit_video_kbit_rate; }
	QSlider* GetH264CRFSlider() const { return m_slider_h264_crf; }
	QComboBox* GetVideoCodecAVComboBox() const { return m_combobox_video_codec_av; }
	QLineEdit* GetVideoOptionsLineEdit() const { return m_lineedit_video_options; }
	QLineEdit* GetAudioKBitRateLineEdit() const { return m_lineedit_audio_kbit_rate; }
	QComboBox* GetAudioCodecAVComboBox() const { return m_combobox_audio_codec_av; }
	QGroupBox* GetAudioGroupBox() const { return m_groupbox_audio; }
	ProfileBox* GetProfileBox() const { return m_profile_box; }

private:
	void Init();
	// The suffixes of the container `container` (of the libav container `container_av` for "Other...").
	const QStringList& GetSuffixes(enum_container container, unsigned int container_av);

public slots:
	void OnUpdateSuffixAndContainerFields();
	void OnUpdateContainerFields();
	void OnUpdateVideoCodecFields();
	void OnUpdateAudioCodecFields();
	void OnBrowse();
	void OnContinue();

};

template<> const EnumStrings<PageOutput::enum_container> EnumStrings<PageOutput::enum_container>::SINGLETON;
template<> const EnumStrings<PageOutput::enum_video_codec> EnumStrings<PageOutput::enum_video_codec>::SINGLETON;
template<> const EnumStrings<PageOutput::enum_audio_codec> EnumStrings<PageOutput::enum_audio_codec>::SINGLETON;
template<> const EnumStrings<PageOutput::enum_h264_preset> EnumStrings<PageOutput::enum_h264_preset>::SINGLETON;
