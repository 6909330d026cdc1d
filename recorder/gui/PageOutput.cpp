/*
 * Builds the wizard page where the user picks the output file, container, video codec and audio
 * codec, and keeps those choices in its widgets for the recording page to read back through the
 * getters. Init fills the built-in container and codec tables, then scans libavformat and
 * libavcodec for every usable muxer and encoder, sorted by name, for the "Other..." choices.
 * Loading settings sets the combo boxes and then runs the three field updates, because those
 * updates are connected only to user activation and programmatic index changes do not trigger
 * them. The file suffix follows the container: a container change swaps a suffix that belonged to
 * the old container, and a browsed file's suffix picks the container. m_old_container and
 * m_old_container_av record the container that the last update saw, so the next change can tell
 * which suffix to replace.
 */
#include "gui/PageOutput.h"

#include "av/AVWrapper.h"
#include "av/Exceptions.h"
#include "gui/Dialogs.h"
#include "gui/HiddenScrollArea.h"
#include "gui/MainWindow.h"
#include "gui/PageInput.h"
#include "gui/ProfileBox.h"
#include "gui/SettingsValues.h"
#include "gui/WizardPageLayout.h"
#include "main/Icons.h"
#include "main/Logger.h"
#include "output/AudioEncoder.h"
#include "output/VideoEncoder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

// Maps each container value to the string that the profile settings store for it;
// SaveProfileSettings writes these through EnumToString and LoadProfileSettings reads them back
// through StringToEnum.
template<> const EnumStrings<PageOutput::enum_container> EnumStrings<PageOutput::enum_container>::SINGLETON({
	{PageOutput::CONTAINER_MKV, "mkv"},
	{PageOutput::CONTAINER_MP4, "mp4"},
	{PageOutput::CONTAINER_WEBM, "webm"},
	{PageOutput::CONTAINER_OGG, "ogg"},
	{PageOutput::CONTAINER_OTHER, "other"},
});
// Settings strings for the built-in video codecs, in the same order as enum_video_codec and as
// m_video_codecs in Init.
template<> const EnumStrings<PageOutput::enum_video_codec> EnumStrings<PageOutput::enum_video_codec>::SINGLETON({
	{PageOutput::VIDEO_CODEC_H264, "h264"},
	{PageOutput::VIDEO_CODEC_H265, "h265"},
	{PageOutput::VIDEO_CODEC_H265_AMF, "h265_amf"},
	{PageOutput::VIDEO_CODEC_VP8, "vp8"},
	{PageOutput::VIDEO_CODEC_THEORA, "theora"},
	{PageOutput::VIDEO_CODEC_OTHER, "other"},
});
// Settings strings for the built-in audio codecs; "other" means the codec is taken from the libav
// codec list.
template<> const EnumStrings<PageOutput::enum_audio_codec> EnumStrings<PageOutput::enum_audio_codec>::SINGLETON({
	{PageOutput::AUDIO_CODEC_VORBIS, "vorbis"},
	{PageOutput::AUDIO_CODEC_MP3, "mp3"},
	{PageOutput::AUDIO_CODEC_AAC, "aac"},
	{PageOutput::AUDIO_CODEC_UNCOMPRESSED, "uncompressed"},
	{PageOutput::AUDIO_CODEC_OTHER, "other"},
});
// Settings strings for the libx264 presets, from fastest to slowest. Init fills the preset combo
// box from these strings, so each item's index equals its enum value, which is also the integer
// stored under "output/video_h264_preset".
template<> const EnumStrings<PageOutput::enum_h264_preset> EnumStrings<PageOutput::enum_h264_preset>::SINGLETON({
	{PageOutput::H264_PRESET_ULTRAFAST, "ultrafast"},
	{PageOutput::H264_PRESET_SUPERFAST, "superfast"},
	{PageOutput::H264_PRESET_VERYFAST, "veryfast"},
	{PageOutput::H264_PRESET_FASTER, "faster"},
	{PageOutput::H264_PRESET_FAST, "fast"},
	{PageOutput::H264_PRESET_MEDIUM, "medium"},
	{PageOutput::H264_PRESET_SLOW, "slow"},
	{PageOutput::H264_PRESET_SLOWER, "slower"},
	{PageOutput::H264_PRESET_VERYSLOW, "veryslow"},
	{PageOutput::H264_PRESET_PLACEBO, "placebo"},
});

namespace {

// Keeps names in their own direction inside right-to-left translations.
const QChar LRM(0x200e);

// Suffix checks use this helper, so "REC.MKV" still matches the "mkv" suffix.
bool ContainsCaseInsensitive(const QStringList& list, const QString& text) {
	return list.contains(text, Qt::CaseInsensitive);
}

// Turns a combo box index into a valid vector index. A negative index, which a combo box with no
// current item reports as -1, becomes 0, and any index past the end becomes the last entry. For
// example, index 7 on a list of 3 gives 2. An empty list also gives 0, so callers rely on Init
// refusing to finish with an empty libav list.
template<typename T>
unsigned int ClampIndex(int index, const std::vector<T>& list) {
	if(index < 0 || list.empty())
		return 0;
	return std::min((unsigned int) index, (unsigned int) list.size() - 1);
}

}

// The query the page uses outside of an injected one: format and codec availability come from
// AVFormatIsInstalled and AVCodecIsInstalled.
PageOutput::LibavQuery PageOutput::DefaultLibavQuery() {
	return LibavQuery{&AVFormatIsInstalled, &AVCodecIsInstalled};
}

// Delegates to the constructor below with the libav-backed query.
PageOutput::PageOutput(MainWindow* main_window)
	: PageOutput(main_window, DefaultLibavQuery()) {}

// Accepts any LibavQuery, so the "installed" checks used for labels and defaults can come from
// somewhere other than the libraries. main_window may be null; every later use of it is guarded.
PageOutput::PageOutput(MainWindow* main_window, const LibavQuery& libav_query)
	: QWidget(main_window) {
	m_main_window = main_window;
	m_libav_query = libav_query;
	// Starts the previous-container record at "Other" with av index 0, so the suffix logic has a
	// defined old container before the first update records the real one.
	m_old_container = CONTAINER_OTHER;
	m_old_container_av = 0;
	// Init may throw LibavException when no usable container or codec is found, which aborts
	// construction.
	Init();
}

// Builds the tables, the widgets and the layout in that order, because the combo boxes are filled
// from the tables and the final field updates need the widgets.
void PageOutput::Init() {

	// Builds the translated file-dialog filter label for one format; it is used for the built-in
	// containers and for every scanned muxer.
	auto files = [](const QString& word) {
		return tr("%1 files", "This appears in the file dialog, e.g. 'MP4 files'").arg(word);
	};
	// The entries must stay in the order of enum_container, because combo box indices, settings
	// and GetSuffixes all index this vector with the enum. Each entry gives a display name, the
	// libav muxer name, its suffixes, a dialog filter and the codecs it accepts. The "Other..."
	// entry has no suffixes and no filter; its real format comes from m_containers_av.
	m_containers = {
		ContainerData{"Matroska (MKV)", "matroska", {"mkv"}, files("Matroska") + " (*.mkv)",
					  {VIDEO_CODEC_H264, VIDEO_CODEC_H265, VIDEO_CODEC_H265_AMF, VIDEO_CODEC_VP8, VIDEO_CODEC_THEORA},
					  {AUDIO_CODEC_VORBIS, AUDIO_CODEC_MP3, AUDIO_CODEC_AAC, AUDIO_CODEC_UNCOMPRESSED}},
		ContainerData{"MP4", "mp4", {"mp4"}, files("MP4") + " (*.mp4)",
					  {VIDEO_CODEC_H264, VIDEO_CODEC_H265, VIDEO_CODEC_H265_AMF},
					  {AUDIO_CODEC_VORBIS, AUDIO_CODEC_MP3, AUDIO_CODEC_AAC}},
		ContainerData{"WebM", "webm", {"webm"}, files("WebM") + " (*.webm)",
					  {VIDEO_CODEC_VP8}, {AUDIO_CODEC_VORBIS}},
		ContainerData{"OGG", "ogg", {"ogg"}, files("OGG") + " (*.ogg)",
					  {VIDEO_CODEC_THEORA}, {AUDIO_CODEC_VORBIS}},
		ContainerData{tr("Other..."), "other", {}, QString(), {}, {}},
	};
	// Same order as enum_video_codec; each libav name is checked for installation and is returned
	// by GetVideoCodecAVName for the built-in choices.
	m_video_codecs = {
		VideoCodecData{"H.264", "libx264"},
		VideoCodecData{"H.265", "libx265"},
		VideoCodecData{"H.265 (AMD hardware)", "hevc_amf"},
		VideoCodecData{"VP8", "libvpx"},
		VideoCodecData{"Theora", "libtheora"},
		VideoCodecData{tr("Other..."), "other"},
	};
	// Same order as enum_audio_codec. Uncompressed maps to 16-bit little-endian PCM.
	m_audio_codecs = {
		AudioCodecData{"Vorbis", "libvorbis"},
		AudioCodecData{"MP3", "libmp3lame"},
		AudioCodecData{"AAC", "libvo_aacenc"},
		AudioCodecData{tr("Uncompressed"), "pcm_s16le"},
		AudioCodecData{tr("Other..."), "other"},
	};
	// When libvo_aacenc is missing, AAC falls back to libav's own "aac" encoder, so the installed
	// check and GetAudioCodecAVName both use the fallback.
	if(!m_libav_query.codec_is_installed(m_audio_codecs[AUDIO_CODEC_AAC].avname))
		m_audio_codecs[AUDIO_CODEC_AAC].avname = "aac";

	// Every muxer that can carry video.
	void* muxer_opaque = nullptr;
	// av_muxer_iterate walks every muxer compiled into libavformat until it returns null. Muxers
	// whose default video codec is AV_CODEC_ID_NONE cannot hold a video stream and are skipped.
	while(const AVOutputFormat* format = av_muxer_iterate(&muxer_opaque)) {
		if(format->video_codec == AV_CODEC_ID_NONE)
			continue;
		ContainerData container;
		container.name = (format->long_name != nullptr)? QString(format->long_name) : QString();
		container.avname = format->name;
		// libav lists extensions as a comma-separated string, which may be null. Empty parts are
		// dropped, so a muxer without extensions ends up with no suffixes and no filter.
		QStringList parts = QString((format->extensions != nullptr)? format->extensions : "").split(',', Qt::SkipEmptyParts);
		for(int i = 0; i < parts.size(); ++i) {
			QString part = (i == 0)? parts[i] : parts[i].trimmed();
			if(!part.isEmpty())
				container.suffixes.push_back(part);
		}
		// Builds a filter such as "matroska files (*.mkv *.mka)" from the name and every suffix.
		// Muxers without suffixes keep an empty filter, and OnBrowse leaves those out of the
		// dialog.
		if(!container.suffixes.isEmpty()) {
			container.filter = files(container.avname) + " (*." + container.suffixes[0];
			for(int i = 1; i < container.suffixes.size(); ++i) {
				container.filter += " *." + container.suffixes[i];
			}
			container.filter += ")";
		}
		m_containers_av.push_back(container);
	}

	// Every encoder that the encoder classes can feed.
	void* codec_opaque = nullptr;
	// Keeps only encoders, and of those only the ones that VideoEncoder or AudioEncoder accept by
	// name, so the "Other..." lists never offer a codec the encoder classes would refuse.
	while(const AVCodec* codec = av_codec_iterate(&codec_opaque)) {
		if(!av_codec_is_encoder(codec))
			continue;
		QString name = codec->name;
		QString long_name = (codec->long_name != nullptr)? QString(codec->long_name) : QString();
		if(codec->type == AVMEDIA_TYPE_VIDEO && VideoEncoder::AVCodecIsSupported(name)) {
			m_video_codecs_av.push_back(VideoCodecData{long_name, name});
		} else if(codec->type == AVMEDIA_TYPE_AUDIO && AudioEncoder::AVCodecIsSupported(name)) {
			m_audio_codecs_av.push_back(AudioCodecData{long_name, name});
		}
	}

	// Sorting by libav name puts the lists in alphabetical order. The combo boxes are filled in
	// vector order, so a combo index is always the vector index, which Find*AV, Get*AV and
	// SaveProfileSettings rely on.
	std::sort(m_containers_av.begin(), m_containers_av.end(), [](const ContainerData& a, const ContainerData& b) {
		return a.avname < b.avname;
	});
	std::sort(m_video_codecs_av.begin(), m_video_codecs_av.end(), [](const VideoCodecData& a, const VideoCodecData& b) {
		return a.avname < b.avname;
	});
	std::sort(m_audio_codecs_av.begin(), m_audio_codecs_av.end(), [](const AudioCodecData& a, const AudioCodecData& b) {
		return a.avname < b.avname;
	});

	// Every later lookup into the three libav lists indexes them without checking for emptiness,
	// so an empty list ends construction here with a logged error and an exception.
	if(m_containers_av.empty()) {
		Logger::LogError("[PageOutput::PageOutput] " + tr("Error: Could not find any suitable container in libavformat!"));
		throw LibavException();
	}
	if(m_video_codecs_av.empty()) {
		Logger::LogError("[PageOutput::PageOutput] " + tr("Error: Could not find any suitable video codec in libavcodec!"));
		throw LibavException();
	}
	if(m_audio_codecs_av.empty()) {
		Logger::LogError("[PageOutput::PageOutput] " + tr("Error: Could not find any suitable audio codec in libavcodec!"));
		throw LibavException();
	}

	// The group boxes sit in a scroll area so that the page can shrink below its natural height;
	// the Back and Continue buttons stay outside it.
	HiddenScrollArea* scrollarea = new HiddenScrollArea(this);
	QWidget* scrollarea_contents = new QWidget(scrollarea);
	scrollarea->setWidget(scrollarea_contents);
	{
		// The profile box saves and loads through the two static callbacks, with this page passed
		// as their userdata.
		m_profile_box = new ProfileBox(tr("Output profile"), scrollarea_contents, "output-profiles",
									   &LoadProfileSettingsCallback, &SaveProfileSettingsCallback, this);

		m_groupbox_file = new QGroupBox(tr("File"), scrollarea_contents);
		{
			QLabel* label_file = new QLabel(tr("Save as:"), m_groupbox_file);
			m_lineedit_file = new QLineEdit(m_groupbox_file);
			m_lineedit_file->setToolTip(tr("The recording will be saved to this location."));
			m_pushbutton_browse = new QPushButton(tr("Browse..."), m_groupbox_file);
			m_checkbox_separate_files = new QCheckBox(tr("Separate file per segment"), m_groupbox_file);
			m_checkbox_separate_files->setToolTip(tr("If checked, a separate video file will be created every time you pause and resume the recording."
													 "If unchecked, all recorded segments will be combined into a single video file."));
			m_checkbox_add_timestamp = new QCheckBox(tr("Add timestamp"), m_groupbox_file);
			m_checkbox_add_timestamp->setToolTip(tr("If checked, the current date and time will be appended to the file name automatically.\n"
													"If the original file name is 'test.mkv', the video will be saved as 'test-YYYY-MM-DD_HH.MM.SS.mkv'."));
			QLabel* label_container = new QLabel(tr("Container:"), m_groupbox_file);
			m_combobox_container = new QComboBox(m_groupbox_file);
			// The item index equals the enum value. Built-in containers whose muxer is not
			// installed get a "(not installed)" mark but stay selectable; "Other..." is never
			// marked.
			for(unsigned int i = 0; i < m_containers.size(); ++i) {
				const ContainerData& c = m_containers[i];
				QString text = LRM + c.name + LRM;
				if(i != CONTAINER_OTHER && !m_libav_query.format_is_installed(c.avname))
					text += " " + QString(LRM) + tr("(not installed)") + LRM;
				m_combobox_container->addItem(text);
			}
			m_combobox_container->setToolTip(tr("The container (file format) that will be used to save the recording.\n"
												"Note that not all codecs are supported by all containers, and that not all media players can read all file formats.\n"
												"- Matroska (MKV) supports all the codecs, but is less well-known.\n"
												"- MP4 is the most well-known format and will play on almost any modern media player, but supports only H.264 video\n"
												"   (and many media players only support AAC audio).\n"
												"- WebM is intended for embedding video into websites (with the HTML5 <video> tag). The format was created by Google.\n"
												"   WebM is supported by default in Firefox, Chrome and Opera, and plugins are available for Internet Explorer and Safari.\n"
												"   It supports only VP8 and Vorbis.\n"
												"- OGG supports only Theora and Vorbis."));
			m_label_container_av = new QLabel(tr("Container name:"), m_groupbox_file);
			m_combobox_container_av = new QComboBox(m_groupbox_file);
			// Items are the raw libav muxer names, in the sorted order of m_containers_av.
			for(const ContainerData& c : m_containers_av) {
				m_combobox_container_av->addItem(c.avname);
			}
			m_combobox_container_av->setToolTip(tr("For advanced users. You can use any libav/ffmpeg format, but many of them are not useful or may not work."));
			m_label_container_warning = new QLabel(tr("Warning: This format will produce unreadable files if the recording is interrupted! Consider using MKV instead."), m_groupbox_file);
			m_label_container_warning->setWordWrap(true);

			// activated fires only on user choices, so programmatic setCurrentIndex calls in this
			// file must run the field updates themselves.
			connect(m_combobox_container, &QComboBox::activated, this, &PageOutput::OnUpdateSuffixAndContainerFields);
			connect(m_combobox_container_av, &QComboBox::activated, this, &PageOutput::OnUpdateSuffixAndContainerFields);
			connect(m_pushbutton_browse, &QPushButton::clicked, this, &PageOutput::OnBrowse);

			QGridLayout* layout = new QGridLayout(m_groupbox_file);
			layout->addWidget(label_file, 0, 0);
			layout->addWidget(m_lineedit_file, 0, 1);
			layout->addWidget(m_pushbutton_browse, 0, 2);
			{
				QHBoxLayout* layout2 = new QHBoxLayout();
				layout->addLayout(layout2, 1, 0, 1, 3);
				layout2->addWidget(m_checkbox_separate_files);
				layout2->addWidget(m_checkbox_add_timestamp);
			}
			layout->addWidget(label_container, 2, 0);
			layout->addWidget(m_combobox_container, 2, 1, 1, 2);
			layout->addWidget(m_label_container_av, 3, 0);
			layout->addWidget(m_combobox_container_av, 3, 1, 1, 2);
			layout->addWidget(m_label_container_warning, 4, 0, 1, 3);
		}

		m_groupbox_video = new QGroupBox(tr("Video"), scrollarea_contents);
		{
			QLabel* label_video_codec = new QLabel(tr("Codec:"), m_groupbox_video);
			m_combobox_video_codec = new QComboBox(m_groupbox_video);
			for(const VideoCodecData& c : m_video_codecs) {
				m_combobox_video_codec->addItem(c.name);
			}
			m_combobox_video_codec->setToolTip(tr("The codec that will be used to compress the video stream.\n"
												  "- H.264 (libx264) is by far the best codec - high quality and very fast.\n"
												  "- VP8 (libvpx) is quite good but also quite slow.\n"
												  "- Theora (libtheora) isn't really recommended because the quality isn't very good."));
			m_label_video_codec_av = new QLabel(tr("Codec name:"), m_groupbox_video);
			m_combobox_video_codec_av = new QComboBox(m_groupbox_video);
			for(const VideoCodecData& c : m_video_codecs_av) {
				m_combobox_video_codec_av->addItem(c.avname);
			}
			m_combobox_video_codec_av->setToolTip(tr("For advanced users. You can use any libav/ffmpeg video codec, but many of them are not useful or may not work."));
			m_label_video_kbit_rate = new QLabel(tr("Bit rate (in kbit/s):"), m_groupbox_video);
			m_lineedit_video_kbit_rate = new QLineEdit(m_groupbox_video);
			m_lineedit_video_kbit_rate->setToolTip(tr("The video bit rate (in kilobit per second). A higher value means a higher quality.\n"
													  "If you have no idea where to start, try 5000 and change it if needed."));
			// Shown for H.264 and both H.265 choices; OnUpdateVideoCodecFields decides the
			// visibility by enum order.
			m_label_h264_crf = new QLabel(tr("Constant rate factor:", "libx264 setting: don't translate this unless you can come up with something sensible"), m_groupbox_video);
			m_slider_h264_crf = new QSlider(Qt::Horizontal, m_groupbox_video);
			// 0 to 51 is the x264 CRF range; LoadProfileSettings caps stored values at 51 to
			// match.
			m_slider_h264_crf->setRange(0, 51);
			m_slider_h264_crf->setSingleStep(1);
			m_slider_h264_crf->setPageStep(5);
			m_slider_h264_crf->setToolTip(tr("This setting changes the video quality. A lower value means a higher quality.\n"
											 "The allowed range is 0-51 (0 means lossless, the default is 23)."));
			m_label_h264_crf_value = new QLabel(m_groupbox_video);
			m_label_h264_crf_value->setNum(m_slider_h264_crf->value());
			m_label_h264_crf_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
			// Fixed to the width of two digits plus a little margin, so the slider does not shift
			// when the value goes from 9 to 10.
			m_label_h264_crf_value->setMinimumWidth(QFontMetrics(m_label_h264_crf_value->font()).horizontalAdvance("99") + 2);
			m_label_h264_preset = new QLabel(tr("Preset:", "libx264 setting: don't translate this unless you can come up with something sensible"), m_groupbox_video);
			m_combobox_h264_preset = new QComboBox(m_groupbox_video);
			// Loops up to and including PLACEBO so that every preset gets an item, with the item
			// index equal to the preset value.
			for(unsigned int i = 0; i <= H264_PRESET_PLACEBO; ++i) {
				m_combobox_h264_preset->addItem(EnumToString((enum_h264_preset) i));
			}
			m_combobox_h264_preset->setToolTip(tr("The encoding speed. A higher speed uses less CPU (making higher recording frame rates possible),\n"
												  "but results in larger files. The quality shouldn't be affected too much."));
			m_label_vp8_cpu_used = new QLabel(tr("CPU used:", "libvpx setting: don't translate this unless you can come up with something sensible"), m_groupbox_video);
			m_combobox_vp8_cpu_used = new QComboBox(m_groupbox_video);
			// Items run from cpu-used 5 down to 0, so an item's index is 5 minus its value;
			// GetVP8CPUUsed and SetVP8CPUUsed convert both ways.
			m_combobox_vp8_cpu_used->addItem("5 (" + tr("fastest") + ")");
			m_combobox_vp8_cpu_used->addItem("4");
			m_combobox_vp8_cpu_used->addItem("3");
			m_combobox_vp8_cpu_used->addItem("2");
			m_combobox_vp8_cpu_used->addItem("1");
			m_combobox_vp8_cpu_used->addItem("0 (" + tr("slowest") + ")");
			m_combobox_vp8_cpu_used->setToolTip(tr("The encoding speed. A higher value uses *less* CPU time. (I didn't choose the name, this is the name\n"
												   "used by the VP8 encoder). Higher values result in lower quality video, unless you increase the bit rate too."));
			m_label_video_options = new QLabel(tr("Custom options:"), m_groupbox_video);
			m_lineedit_video_options = new QLineEdit(m_groupbox_video);
			m_lineedit_video_options->setToolTip(tr("Custom codec options separated by commas (e.g. option1=value1,option2=value2,option3=value3)"));
			m_checkbox_video_allow_frame_skipping = new QCheckBox(tr("Allow frame skipping"), m_groupbox_video);
			m_checkbox_video_allow_frame_skipping->setToolTip(tr("If checked, the video encoder will be allowed to skip frames if the input frame rate is\n"
																 "lower than the output frame rate. If not checked, input frames will be duplicated to fill the holes.\n"
																 "This increases the file size and CPU usage, but reduces the latency for live streams in some cases.\n"
																 "It shouldn't affect the appearance of the video."));

			connect(m_combobox_video_codec, &QComboBox::activated, this, &PageOutput::OnUpdateVideoCodecFields);
			// Keeps the number label in step with the slider, including when settings set the
			// value.
			connect(m_slider_h264_crf, &QSlider::valueChanged, m_label_h264_crf_value, qOverload<int>(&QLabel::setNum));

			QGridLayout* layout = new QGridLayout(m_groupbox_video);
			layout->addWidget(label_video_codec, 0, 0);
			layout->addWidget(m_combobox_video_codec, 0, 1, 1, 2);
			layout->addWidget(m_label_video_codec_av, 1, 0);
			layout->addWidget(m_combobox_video_codec_av, 1, 1, 1, 2);
			layout->addWidget(m_label_video_kbit_rate, 2, 0);
			layout->addWidget(m_lineedit_video_kbit_rate, 2, 1, 1, 2);
			layout->addWidget(m_label_h264_crf, 3, 0);
			layout->addWidget(m_slider_h264_crf, 3, 1);
			layout->addWidget(m_label_h264_crf_value, 3, 2);
			layout->addWidget(m_label_h264_preset, 4, 0);
			layout->addWidget(m_combobox_h264_preset, 4, 1, 1, 2);
			layout->addWidget(m_label_vp8_cpu_used, 5, 0);
			layout->addWidget(m_combobox_vp8_cpu_used, 5, 1, 1, 2);
			layout->addWidget(m_label_video_options, 6, 0);
			layout->addWidget(m_lineedit_video_options, 6, 1, 1, 2);
			layout->addWidget(m_checkbox_video_allow_frame_skipping, 7, 0, 1, 3);
		}

		m_groupbox_audio = new QGroupBox(tr("Audio"), scrollarea_contents);
		{
			QLabel* label_audio_codec = new QLabel(tr("Codec:"), m_groupbox_audio);
			m_combobox_audio_codec = new QComboBox(m_groupbox_audio);
			// Item indices follow enum_audio_codec; OnUpdateContainerFields later rewrites the
			// built-in item texts with installation and support marks.
			for(const AudioCodecData& c : m_audio_codecs) {
				m_combobox_audio_codec->addItem(c.name);
			}
			m_combobox_audio_codec->setToolTip(tr("The codec that will be used to compress the audio stream. You shouldn't worry too much about\n"
												  "this, because the size of the audio data is usually negligible compared to the size of the video data.\n"
												  "And if you're only recording your own voice (i.e. no music), the quality won't matter that much anyway.\n"
												  "- Vorbis (libvorbis) is great, this is the recommended codec.\n"
												  "- MP3 (libmp3lame) is reasonably good.\n"
												  "- AAC is a good codec, but the implementations used here (libvo_aacenc or the experimental ffmpeg aac encoder)\n"
												  "   are pretty bad. Only use it if you have no other choice.\n"
												  "- Uncompressed will simply store the sound data without compressing it. The file will be quite large, but it's very fast."));
			m_label_audio_codec_av = new QLabel(tr("Codec name:"), m_groupbox_audio);
			m_combobox_audio_codec_av = new QComboBox(m_groupbox_audio);
			for(const AudioCodecData& c : m_audio_codecs_av) {
				m_combobox_audio_codec_av->addItem(c.avname);
			}
			m_combobox_audio_codec_av->setToolTip(tr("For advanced users. You can use any libav/ffmpeg audio codec, but many of them are not useful or may not work."));
			m_label_audio_kbit_rate = new QLabel(tr("Bit rate (in kbit/s):"), m_groupbox_audio);
			m_lineedit_audio_kbit_rate = new QLineEdit(m_groupbox_audio);
			m_lineedit_audio_kbit_rate->setToolTip(tr("The audio bit rate (in kilobit per second). A higher value means a higher quality. The typical value is 128."));
			m_label_audio_options = new QLabel(tr("Custom options:"), m_groupbox_audio);
			m_lineedit_audio_options = new QLineEdit(m_groupbox_audio);
			m_lineedit_audio_options->setToolTip(tr("Custom codec options separated by commas (e.g. option1=value1,option2=value2,option3=value3)"));

			// Only user choices reach this slot; LoadProfileSettings calls it itself after setting
			// the codec.
			connect(m_combobox_audio_codec, &QComboBox::activated, this, &PageOutput::OnUpdateAudioCodecFields);

			QGridLayout* layout = new QGridLayout(m_groupbox_audio);
			layout->addWidget(label_audio_codec, 0, 0);
			layout->addWidget(m_combobox_audio_codec, 0, 1);
			layout->addWidget(m_label_audio_codec_av, 1, 0);
			layout->addWidget(m_combobox_audio_codec_av, 1, 1);
			layout->addWidget(m_label_audio_kbit_rate, 2, 0);
			layout->addWidget(m_lineedit_audio_kbit_rate, 2, 1);
			layout->addWidget(m_label_audio_options, 3, 0);
			layout->addWidget(m_lineedit_audio_options, 3, 1);
		}

		QVBoxLayout* layout = new QVBoxLayout(scrollarea_contents);
		layout->addWidget(m_profile_box);
		layout->addWidget(m_groupbox_file);
		layout->addWidget(m_groupbox_video);
		layout->addWidget(m_groupbox_audio);
		layout->addStretch();
	}

	m_pushbutton_back = new QPushButton(g_icon_go_previous, tr("Back"), this);
	m_pushbutton_continue = new QPushButton(g_icon_go_next, tr("Continue"), this);
	// Back is wired only when there is a main window, so the page can be built without one.
	if(m_main_window != nullptr)
		connect(m_pushbutton_back, &QPushButton::clicked, m_main_window, &MainWindow::GoPageInput);
	connect(m_pushbutton_continue, &QPushButton::clicked, this, &PageOutput::OnContinue);

	LayOutWizardPage(this, scrollarea, m_pushbutton_back, m_pushbutton_continue);

	// Placeholders until the settings select the real values.
	m_combobox_container->setCurrentIndex(CONTAINER_OTHER);
	m_combobox_video_codec->setCurrentIndex(VIDEO_CODEC_OTHER);
	m_combobox_audio_codec->setCurrentIndex(AUDIO_CODEC_OTHER);
	// Runs the field updates once, so that visibility and item texts match the placeholders, and
	// records "Other" as the old container.
	OnUpdateContainerFields();
	OnUpdateVideoCodecFields();
	OnUpdateAudioCodecFields();
}

// Called when the page is entered. The audio group is hidden when the input page has audio
// disabled, and its values are then irrelevant.
void PageOutput::StartPage() {
	if(m_main_window == nullptr)
		return;
	m_groupbox_audio->setVisible(m_main_window->GetPageInput()->GetAudioEnabled());
}

// Returns the first installed built-in container in list order: MKV, then MP4, WebM, OGG. It falls
// back to MKV when none is installed. The result is always below CONTAINER_OTHER, so it always has
// a suffix for the default file name.
PageOutput::enum_container PageOutput::GetDefaultContainer() {
	for(unsigned int i = 0; i < CONTAINER_OTHER; ++i) {
		if(m_libav_query.format_is_installed(m_containers[i].avname))
			return (enum_container) i;
	}
	return CONTAINER_MKV;
}

PageOutput::enum_video_codec PageOutput::GetDefaultVideoCodec(enum_container container) {
	for(unsigned int i = 0; i < VIDEO_CODEC_OTHER; ++i) {
		if(m_libav_query.codec_is_installed(m_video_codecs[i].avname) && m_containers[container].video_codecs.count((enum_video_codec) i))
			return (enum_video_codec) i;
	}
	return VIDEO_CODEC_H264;
}

// Same rule as the video default, with Vorbis as the fallback; for WebM and OGG only Vorbis
// qualifies.
PageOutput::enum_audio_codec PageOutput::GetDefaultAudioCodec(enum_container container) {
	for(unsigned int i = 0; i < AUDIO_CODEC_OTHER; ++i) {
		if(m_libav_query.codec_is_installed(m_audio_codecs[i].avname) && m_containers[container].audio_codecs.count((enum_audio_codec) i))
			return (enum_audio_codec) i;
	}
	return AUDIO_CODEC_VORBIS;
}

// Prefers the user's videos folder, then documents, then home. A standard location counts only if
// Qt reports it and it exists on disk.
QString PageOutput::GetDefaultFolder() {
	QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
	if(!videos.isEmpty() && QDir(videos).exists())
		return videos;
	QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
	if(!documents.isEmpty() && QDir(documents).exists())
		return documents;
	return QDir::homePath();
}

// Restores the selected profile name from the main settings, then loads the page values from the
// same settings object.
void PageOutput::LoadSettings(QSettings* settings) {
	m_profile_box->SetProfile(m_profile_box->FindProfile(ReadSettingString(settings, "output/profile", QString())));
	LoadProfileSettings(settings);
}

void PageOutput::SaveSettings(QSettings* settings) {
	settings->setValue("output/profile", m_profile_box->GetProfileName());
	SaveProfileSettings(settings);
}

// userdata is the PageOutput that registered the callback with its ProfileBox.
void PageOutput::LoadProfileSettingsCallback(QSettings* settings, void* userdata) {
	static_cast<PageOutput*>(userdata)->LoadProfileSettings(settings);
}

void PageOutput::SaveProfileSettingsCallback(QSettings* settings, void* userdata) {
	static_cast<PageOutput*>(userdata)->SaveProfileSettings(settings);
}

// Defaults are computed first because every read below falls back to them when a key is missing.
// The default file is the default folder plus a fixed base name and the default container's first
// suffix. The container is set before its av index and codecs, and the three updates run last
// because setting indices in code does not emit activated. Running OnUpdateContainerFields here
// also records the loaded container as old, so the next user change compares suffixes against it.
void PageOutput::LoadProfileSettings(QSettings* settings) {
	enum_container default_container = GetDefaultContainer();
	enum_video_codec default_video_codec = GetDefaultVideoCodec(default_container);
	enum_audio_codec default_audio_codec = GetDefaultAudioCodec(default_container);
	QString default_file = GetDefaultFolder() + "/vistrel." + m_containers[default_container].suffixes[0];

	SetFile(ReadSettingString(settings, "output/file", default_file));
	m_checkbox_separate_files->setChecked(ReadSettingBool(settings, "output/separate_files", false));
	m_checkbox_add_timestamp->setChecked(ReadSettingBool(settings, "output/add_timestamp", true));
	SetContainer(StringToEnum(ReadSettingString(settings, "output/container", QString()), default_container));
	// An unknown or empty saved name selects the first av muxer, because FindContainerAV returns 0
	// for names it does not find.
	SetContainerAV(FindContainerAV(ReadSettingString(settings, "output/container_av", QString())));
	SetVideoCodec(StringToEnum(ReadSettingString(settings, "output/video_codec", QString()), default_video_codec));
	m_combobox_video_codec_av->setCurrentIndex(FindVideoCodecAV(ReadSettingString(settings, "output/video_codec_av", QString())));
	m_lineedit_video_kbit_rate->setText(QString::number(ReadSettingUInt(settings, "output/video_kbit_rate", 5000)));
	// Stored values above the slider's range are capped at 51; the default of 23 matches the
	// tooltip.
	m_slider_h264_crf->setValue(std::min(ReadSettingUInt(settings, "output/video_h264_crf", 23), 51u));
	// The preset is stored as an integer, so out-of-range values from hand-edited settings are
	// clamped to the list, and the default is superfast.
	m_combobox_h264_preset->setCurrentIndex(std::clamp(ReadSettingInt(settings, "output/video_h264_preset", H264_PRESET_SUPERFAST),
													   (int) H264_PRESET_ULTRAFAST, (int) H264_PRESET_PLACEBO));
	SetVP8CPUUsed(ReadSettingUInt(settings, "output/video_vp8_cpu_used", 5));
	m_lineedit_video_options->setText(ReadSettingString(settings, "output/video_options", QString()));
	m_checkbox_video_allow_frame_skipping->setChecked(ReadSettingBool(settings, "output/video_allow_frame_skipping", true));
	SetAudioCodec(StringToEnum(ReadSettingString(settings, "output/audio_codec", QString()), default_audio_codec));
	m_combobox_audio_codec_av->setCurrentIndex(FindAudioCodecAV(ReadSettingString(settings, "output/audio_codec_av", QString())));
	m_lineedit_audio_kbit_rate->setText(QString::number(ReadSettingUInt(settings, "output/audio_kbit_rate", 128)));
	m_lineedit_audio_options->setText(ReadSettingString(settings, "output/audio_options", QString()));

	OnUpdateContainerFields();
	OnUpdateVideoCodecFields();
	OnUpdateAudioCodecFields();
}

// Saves the libav names of the "Other..." selections even when a built-in choice is active, so
// switching back to "Other..." later restores them. The libav choices are stored by name rather
// than by index because indices change when installed libraries change.
void PageOutput::SaveProfileSettings(QSettings* settings) {
	settings->setValue("output/file", GetFile());
	settings->setValue("output/separate_files", GetSeparateFiles());
	settings->setValue("output/add_timestamp", GetAddTimestamp());
	settings->setValue("output/container", EnumToString(GetContainer()));
	settings->setValue("output/container_av", m_containers_av[GetContainerAV()].avname);
	settings->setValue("output/video_codec", EnumToString(GetVideoCodec()));
	settings->setValue("output/video_codec_av", m_video_codecs_av[GetVideoCodecAV()].avname);
	settings->setValue("output/video_kbit_rate", GetVideoKBitRate());
	settings->setValue("output/video_h264_crf", GetH264CRF());
	settings->setValue("output/video_h264_preset", (int) GetH264Preset());
	settings->setValue("output/video_vp8_cpu_used", GetVP8CPUUsed());
	settings->setValue("output/video_options", GetVideoOptions());
	settings->setValue("output/video_allow_frame_skipping", GetVideoAllowFrameSkipping());
	settings->setValue("output/audio_codec", EnumToString(GetAudioCodec()));
	settings->setValue("output/audio_codec_av", m_audio_codecs_av[GetAudioCodecAV()].avname);
	settings->setValue("output/audio_kbit_rate", GetAudioKBitRate());
	settings->setValue("output/audio_options", GetAudioOptions());
}

// The only check is that the file field is not empty; whether the path can be written is not
// tested here.
bool PageOutput::Validate() {
	if(GetFile().isEmpty()) {
		MessageBoxW(QMessageBox::Critical, this, MainWindow::WINDOW_CAPTION, tr("You did not select an output file!"), BUTTON_OK, BUTTON_OK);
		return false;
	}
	return true;
}

// Returns the muxer name that the recording will use. Any index past OGG means "Other..." and
// reads the av combo; a negative index with no current item falls back to MKV.
QString PageOutput::GetContainerAVName() {
	int index = m_combobox_container->currentIndex();
	if(index > CONTAINER_OGG)
		return m_containers_av[ClampIndex(m_combobox_container_av->currentIndex(), m_containers_av)].avname;
	return m_containers[std::max(index, 0)].avname;
}

// Built-in codecs give their fixed libav name; "Other..." gives the selected scanned encoder name.
QString PageOutput::GetVideoCodecAVName() {
	int index = m_combobox_video_codec->currentIndex();
	if(index > VIDEO_CODEC_THEORA)
		return m_video_codecs_av[ClampIndex(m_combobox_video_codec_av->currentIndex(), m_video_codecs_av)].avname;
	return m_video_codecs[std::max(index, 0)].avname;
}

QString PageOutput::GetAudioCodecAVName() {
	int index = m_combobox_audio_codec->currentIndex();
	if(index > AUDIO_CODEC_UNCOMPRESSED)
		return m_audio_codecs_av[ClampIndex(m_combobox_audio_codec_av->currentIndex(), m_audio_codecs_av)].avname;
	return m_audio_codecs[std::max(index, 0)].avname;
}

QString PageOutput::GetFileProtocol() {
	static const QRegularExpression protocol_regex("^([a-z0-9]+)://", QRegularExpression::CaseInsensitiveOption);
	QRegularExpressionMatch match = protocol_regex.match(GetFile());
	if(!match.hasMatch())
		return QString();
	return match.captured(1);
}

// Linear search by exact libav name; a name that is not found gives index 0, the alphabetically
// first entry.
unsigned int PageOutput::FindContainerAV(const QString& name) {
	for(unsigned int i = 0; i < m_containers_av.size(); ++i) {
		if(m_containers_av[i].avname == name)
			return i;
	}
	return 0;
}

unsigned int PageOutput::FindVideoCodecAV(const QString& name) {
	for(unsigned int i = 0; i < m_video_codecs_av.size(); ++i) {
		if(m_video_codecs_av[i].avname == name)
			return i;
	}
	return 0;
}

unsigned int PageOutput::FindAudioCodecAV(const QString& name) {
	for(unsigned int i = 0; i < m_audio_codecs_av.size(); ++i) {
		if(m_audio_codecs_av[i].avname == name)
			return i;
	}
	return 0;
}

QString PageOutput::GetFile() { return m_lineedit_file->text(); }
bool PageOutput::GetSeparateFiles() { return m_checkbox_separate_files->isChecked(); }
bool PageOutput::GetAddTimestamp() { return m_checkbox_add_timestamp->isChecked(); }
// Clamps -1, when nothing is selected, to MKV, so callers may always use the result as a table
// index.
PageOutput::enum_container PageOutput::GetContainer() {
	return (enum_container) std::clamp(m_combobox_container->currentIndex(), 0, (int) CONTAINER_OTHER);
}
unsigned int PageOutput::GetContainerAV() { return ClampIndex(m_combobox_container_av->currentIndex(), m_containers_av); }
PageOutput::enum_video_codec PageOutput::GetVideoCodec() {
	return (enum_video_codec) std::clamp(m_combobox_video_codec->currentIndex(), 0, (int) VIDEO_CODEC_OTHER);
}
unsigned int PageOutput::GetVideoCodecAV() { return ClampIndex(m_combobox_video_codec_av->currentIndex(), m_video_codecs_av); }
// Non-numeric text gives 0 through toUInt, which is saved and returned as is.
unsigned int PageOutput::GetVideoKBitRate() { return m_lineedit_video_kbit_rate->text().toUInt(); }
unsigned int PageOutput::GetH264CRF() { return m_slider_h264_crf->value(); }
PageOutput::enum_h264_preset PageOutput::GetH264Preset() {
	return (enum_h264_preset) std::clamp(m_combobox_h264_preset->currentIndex(), 0, (int) H264_PRESET_PLACEBO);
}
// Turns the combo index back into the cpu-used value: index 0 gives 5 and index 5 gives 0.
unsigned int PageOutput::GetVP8CPUUsed() { return 5 - std::clamp(m_combobox_vp8_cpu_used->currentIndex(), 0, 5); }
QString PageOutput::GetVideoOptions() { return m_lineedit_video_options->text(); }
bool PageOutput::GetVideoAllowFrameSkipping() { return m_checkbox_video_allow_frame_skipping->isChecked(); }
PageOutput::enum_audio_codec PageOutput::GetAudioCodec() {
	return (enum_audio_codec) std::clamp(m_combobox_audio_codec->currentIndex(), 0, (int) AUDIO_CODEC_OTHER);
}
unsigned int PageOutput::GetAudioCodecAV() { return ClampIndex(m_combobox_audio_codec_av->currentIndex(), m_audio_codecs_av); }
unsigned int PageOutput::GetAudioKBitRate() { return m_lineedit_audio_kbit_rate->text().toUInt(); }
QString PageOutput::GetAudioOptions() { return m_lineedit_audio_options->text(); }

void PageOutput::SetFile(const QString& file) { m_lineedit_file->setText(file); }
// Sets the index without emitting activated, so neither the suffix nor the codec texts update
// here; callers run OnUpdateContainerFields themselves.
void PageOutput::SetContainer(enum_container container) {
	m_combobox_container->setCurrentIndex(std::clamp((int) container, 0, (int) CONTAINER_OTHER));
}
// The unsigned index is capped at the largest int before the cast so that it cannot turn negative,
// then clamped to the last entry: 1000 on a list of 40 selects 39.
void PageOutput::SetContainerAV(unsigned int index) {
	m_combobox_container_av->setCurrentIndex(ClampIndex((int) std::min(index, 0x7fffffffu), m_containers_av));
}
void PageOutput::SetVideoCodec(enum_video_codec codec) {
	m_combobox_video_codec->setCurrentIndex(std::clamp((int) codec, 0, (int) VIDEO_CODEC_OTHER));
}
void PageOutput::SetAudioCodec(enum_audio_codec codec) {
	m_combobox_audio_codec->setCurrentIndex(std::clamp((int) codec, 0, (int) AUDIO_CODEC_OTHER));
}
void PageOutput::SetVP8CPUUsed(unsigned int cpu_used) {
	// The list runs from the fastest (5) to the slowest (0); larger values are faster still.
	m_combobox_vp8_cpu_used->setCurrentIndex(5 - (int) std::min(cpu_used, 5u));
}

// Returns a reference into the tables that Init builds; "Other..." reads the av list, with the
// index clamped to its last entry.
const QStringList& PageOutput::GetSuffixes(enum_container container, unsigned int container_av) {
	if(container == CONTAINER_OTHER)
		return m_containers_av[std::min(container_av, (unsigned int) m_containers_av.size() - 1)].suffixes;
	return m_containers[container].suffixes;
}

// Runs when the user picks a container. It replaces the file's suffix only when that suffix
// belonged to the previous container and not to the new one. For example, "/v/rec.mkv" with MKV
// changed to MP4 becomes "/v/rec.mp4". "/v/rec.foo" stays untouched because "foo" was not MKV's.
// "/v/a.tar.mkv" keeps "a.tar" because only the last suffix is replaced.
void PageOutput::OnUpdateSuffixAndContainerFields() {
	QString file = GetFile();
	// A streaming address has no suffix to follow the container, and an empty field stays empty
	// rather than becoming a file named only by a suffix.
	if(GetFileProtocol().isNull() && !file.isEmpty()) {
		const QStringList& old_suffixes = GetSuffixes(m_old_container, m_old_container_av);
		const QStringList& new_suffixes = GetSuffixes(GetContainer(), GetContainerAV());
		QFileInfo fi(file);
		QString suffix = fi.suffix();
		// A file without a suffix counts as matching a container that has no suffixes, such as a
		// libav muxer with no extensions, so moving between such a container and one with a suffix
		// also adds or drops the suffix.
		bool was_old = ContainsCaseInsensitive(old_suffixes, suffix) || (suffix.isEmpty() && old_suffixes.isEmpty());
		bool is_new = ContainsCaseInsensitive(new_suffixes, suffix) || (suffix.isEmpty() && new_suffixes.isEmpty());
		if(was_old && !is_new) {
			QString name = fi.path() + "/" + fi.completeBaseName();
			if(!new_suffixes.isEmpty())
				name += "." + new_suffixes[0];
			SetFile(name);
		}
	}
	// Must run after the suffix step, because it overwrites m_old_container with the new choice.
	OnUpdateContainerFields();
}

void PageOutput::OnUpdateContainerFields() {
	bool other = (m_combobox_container->currentIndex() == CONTAINER_OTHER);
	m_label_container_av->setVisible(other);
	m_combobox_container_av->setVisible(other);
	// The warning follows the effective muxer name, so it also appears when "Other..." selects the
	// mp4 muxer.
	m_label_container_warning->setVisible(GetContainerAVName() == "mp4");

	enum_container container = GetContainer();
	QString not_installed = " (" + tr("not installed") + ")";
	QString not_supported = " (" + tr("not supported by container") + ")";
	// Rewrites the built-in codec item texts to show whether each codec is installed and, for a
	// built-in container, whether the container accepts it. "Not installed" takes precedence.
	// "Other..." keeps its text and is never marked.
	for(unsigned int i = 0; i < VIDEO_CODEC_OTHER; ++i) {
		QString text = m_video_codecs[i].name;
		if(!m_libav_query.codec_is_installed(m_video_codecs[i].avname)) {
			text += not_installed;
		} else if(container != CONTAINER_OTHER && !m_containers[container].video_codecs.count((enum_video_codec) i)) {
			text += not_supported;
		}
		m_combobox_video_codec->setItemText(i, text);
	}
	for(unsigned int i = 0; i < AUDIO_CODEC_OTHER; ++i) {
		QString text = m_audio_codecs[i].name;
		if(!m_libav_query.codec_is_installed(m_audio_codecs[i].avname)) {
			text += not_installed;
		} else if(container != CONTAINER_OTHER && !m_containers[container].audio_codecs.count((enum_audio_codec) i)) {
			text += not_supported;
		}
		m_combobox_audio_codec->setItemText(i, text);
	}

	// Remembers the container this update saw, which OnUpdateSuffixAndContainerFields compares
	// against on the next change.
	m_old_container = container;
	m_old_container_av = GetContainerAV();
}

// Visibility follows enum order. Bit rate shows for VP8, Theora and "Other...". CRF and preset
// show for H.264 and both H.265 choices. cpu-used shows only for VP8. The codec name and custom
// options show only for "Other...".
void PageOutput::OnUpdateVideoCodecFields() {
	int codec = GetVideoCodec();
	bool show_bit_rate = (codec > VIDEO_CODEC_H265_AMF);
	bool show_h264 = (codec < VIDEO_CODEC_VP8);
	bool show_vp8 = (codec == VIDEO_CODEC_VP8);
	bool show_other = (codec > VIDEO_CODEC_THEORA);
	QList<std::pair<QWidget*, bool>> widgets = {
		{m_label_video_kbit_rate, show_bit_rate}, {m_lineedit_video_kbit_rate, show_bit_rate},
		{m_label_h264_crf, show_h264}, {m_slider_h264_crf, show_h264}, {m_label_h264_crf_value, show_h264},
		{m_label_h264_preset, show_h264}, {m_combobox_h264_preset, show_h264},
		{m_label_vp8_cpu_used, show_vp8}, {m_combobox_vp8_cpu_used, show_vp8},
		{m_label_video_codec_av, show_other}, {m_combobox_video_codec_av, show_other},
		{m_label_video_options, show_other}, {m_lineedit_video_options, show_other},
	};
	// Hide first, then show, so that the layout never has to hold both sets at once.
	for(auto& w : widgets) {
		if(!w.second)
			w.first->setVisible(false);
	}
	for(auto& w : widgets) {
		if(w.second)
			w.first->setVisible(true);
	}
}

// Bit rate shows for every codec but uncompressed PCM, including "Other..."; the codec name and
// custom options show only for "Other...".
void PageOutput::OnUpdateAudioCodecFields() {
	int codec = GetAudioCodec();
	bool show_bit_rate = (codec != AUDIO_CODEC_UNCOMPRESSED);
	bool show_other = (codec > AUDIO_CODEC_UNCOMPRESSED);
	QList<std::pair<QWidget*, bool>> widgets = {
		{m_label_audio_kbit_rate, show_bit_rate}, {m_lineedit_audio_kbit_rate, show_bit_rate},
		{m_label_audio_codec_av, show_other}, {m_combobox_audio_codec_av, show_other},
		{m_label_audio_options, show_other}, {m_lineedit_audio_options, show_other},
	};
	for(auto& w : widgets) {
		if(!w.second)
			w.first->setVisible(false);
	}
	for(auto& w : widgets) {
		if(w.second)
			w.first->setVisible(true);
	}
}

// The filters list the built-in containers first and then every libav muxer that has suffixes. The
// current container's filter is preselected; for a muxer without suffixes that filter is empty.
void PageOutput::OnBrowse() {
	QStringList filters;
	for(unsigned int i = 0; i < CONTAINER_OTHER; ++i) {
		filters.push_back(m_containers[i].filter);
	}
	for(const ContainerData& c : m_containers_av) {
		if(!c.filter.isEmpty())
			filters.push_back(c.filter);
	}
	enum_container container = GetContainer();
	QString selected_filter = (container == CONTAINER_OTHER)? m_containers_av[GetContainerAV()].filter : m_containers[container].filter;

	// The dialog is told not to ask about overwriting an existing file; a cancelled dialog returns
	// a null string.
	QString file = QFileDialog::getSaveFileName(this, tr("Save recording as"), GetFile(), filters.join(";;"), &selected_filter,
												QFileDialog::DontConfirmOverwrite);
	if(file.isNull())
		return;
	ApplyChosenFile(file);
}

// A suffix selects the container. Built-ins are checked first, so "mkv" picks MKV rather than a
// libav muxer; otherwise the first libav muxer, in alphabetical order, that lists the suffix is
// chosen. A suffix that matches nothing leaves the container unchanged. A file without a suffix
// gets the current container's first suffix: "/tmp/rec" with MP4 becomes "/tmp/rec.mp4".
void PageOutput::ApplyChosenFile(const QString& chosen) {
	QString file = chosen;
	m_lineedit_file->clear();
	QString suffix = QFileInfo(file).suffix();
	if(!suffix.isEmpty()) {
		bool found = false;
		for(unsigned int i = 0; i < CONTAINER_OTHER && !found; ++i) {
			if(ContainsCaseInsensitive(m_containers[i].suffixes, suffix)) {
				SetContainer((enum_container) i);
				found = true;
			}
		}
		for(unsigned int i = 0; i < m_containers_av.size() && !found; ++i) {
			if(ContainsCaseInsensitive(m_containers_av[i].suffixes, suffix)) {
				SetContainer(CONTAINER_OTHER);
				SetContainerAV(i);
				found = true;
			}
		}
	} else {
		const QStringList& suffixes = GetSuffixes(GetContainer(), GetContainerAV());
		if(!suffixes.isEmpty())
			file += "." + suffixes[0];
	}
	SetFile(file);
	// Refreshes the codec marks for the container picked here and records it as old, since
	// SetContainer does not emit activated.
	OnUpdateContainerFields();
}

// Moves to the recording page only after validation succeeds and only when there is a main window.
void PageOutput::OnContinue() {
	if(!Validate())
		return;
	if(m_main_window != nullptr)
		m_main_window->GoPageRecord();
}
