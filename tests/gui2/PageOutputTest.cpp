// The output page against the installed FFmpeg, with the "is it installed" questions scripted where
// a test needs another build of FFmpeg.
#include "gui/PageOutput.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <set>

namespace {

// FFmpeg with exactly these muxers and encoders.
PageOutput::LibavQuery QueryWithOnly(std::set<QString> present) {
	// Both predicates answer from one set, so a name counts as installed whether it is asked for
	// as a muxer or as an encoder. The lambdas hold their own copy of the set.
	PageOutput::LibavQuery query;
	query.format_is_installed = [present](const QString& name) { return present.count(name) != 0; };
	query.codec_is_installed = [present](const QString& name) { return present.count(name) != 0; };
	return query;
}

// Every muxer and encoder named in these tests except "aac", so the built-in AAC encoder counts as
// missing here.
const std::set<QString> EVERYTHING = {"matroska", "mp4", "webm", "ogg", "libx264", "libx265", "hevc_amf", "libvpx",
									  "libtheora", "libvorbis", "libmp3lame", "libvo_aacenc", "pcm_s16le"};

struct SettingsFile {
	QTemporaryDir dir;
	// Initialised after dir, whose declaration comes first, so the directory already exists when
	// the path is taken.
	std::unique_ptr<QSettings> settings{new QSettings(dir.filePath("settings.conf"), QSettings::IniFormat)};
};

// A loaded page (defaults everywhere), as the main window leaves it.
std::unique_ptr<PageOutput> MakePage(const PageOutput::LibavQuery& query) {
	// The query is given at construction, and container marks are made then (see the no_webm page
	// below).
	auto page = std::make_unique<PageOutput>(nullptr, query);
	SettingsFile empty;
	// Loading an empty file applies every default, including the default file name that
	// DefaultsDependOnTheInstalledLibraries checks.
	page->LoadSettings(empty.settings.get());
	return page;
}

std::unique_ptr<PageOutput> MakePage() {
	return MakePage(QueryWithOnly(EVERYTHING));
}

// The user picks `container` in "Container:" (and, for "Other...", `avname` in "Container name:").
void ChooseContainer(PageOutput& page, PageOutput::enum_container container, const QString& avname = QString()) {
	page.SetContainer(container);
	// A null avname skips the lookup. An empty but non-null string would still be looked up.
	if(!avname.isNull())
		page.SetContainerAV(page.FindContainerAV(avname));
	// This is the step that updates the suffix and the visible container fields for the new
	// choice.
	page.OnUpdateSuffixAndContainerFields();
}

bool Shown(QWidget* widget) {
	// isHidden, not isVisible: these pages are never shown, so isVisible would be false for every
	// child. isHidden reports only whether the widget itself was hidden.
	return !widget->isHidden();
}

}

TEST(PageOutput, LibavListsAreSortedAndUsable) {
	auto page = MakePage();
	ASSERT_FALSE(page->GetContainersAV().empty());
	ASSERT_FALSE(page->GetVideoCodecsAV().empty());
	ASSERT_FALSE(page->GetAudioCodecsAV().empty());
	// Strictly ascending, so the list has no duplicate names.
	for(size_t i = 1; i < page->GetContainersAV().size(); ++i) {
		EXPECT_LT(page->GetContainersAV()[i - 1].avname, page->GetContainersAV()[i].avname);
	}
	// Muxers that carry video only: "wav" can't, "matroska" can.
	EXPECT_NE(page->GetContainersAV()[page->FindContainerAV("matroska")].avname, "wav");
	EXPECT_EQ(page->GetContainersAV()[page->FindContainerAV("matroska")].avname, "matroska");
	// The list holds only muxers that can carry video. "wav" is absent, so looking it up gives
	// index 0.
	EXPECT_EQ(page->FindContainerAV("wav"), 0u);
	const PageOutput::ContainerData& mp4 = page->GetContainersAV()[page->FindContainerAV("mp4")];
	EXPECT_EQ(mp4.suffixes.value(0), "mp4");
	EXPECT_TRUE(mp4.filter.startsWith("mp4 files (*.mp4")) << mp4.filter.toStdString();
	EXPECT_EQ(page->GetVideoCodecsAV()[page->FindVideoCodecAV("ffv1")].avname, "ffv1");
	EXPECT_EQ(page->GetAudioCodecsAV()[page->FindAudioCodecAV("pcm_s16le")].avname, "pcm_s16le");
}

TEST(PageOutput, SuffixFollowsTheContainer) {
	struct Case {
		const char* file;
		PageOutput::enum_container from, to;
		const char* to_av; // for CONTAINER_OTHER
		const char* expected;
	};
	// In these cases only the last suffix changes, and only when it matches the old container's
	// suffix, in any case (TEST.MKV). Other suffixes, no suffix, stream addresses and an empty
	// file are left alone.
	const Case cases[] = {
		{"C:/Videos/test.mkv", PageOutput::CONTAINER_MKV, PageOutput::CONTAINER_MP4, nullptr, "C:/Videos/test.mp4"},
		{"C:/Videos/test.mp4", PageOutput::CONTAINER_MP4, PageOutput::CONTAINER_MKV, nullptr, "C:/Videos/test.mkv"},
		{"/home/u/TEST.MKV", PageOutput::CONTAINER_MKV, PageOutput::CONTAINER_WEBM, nullptr, "/home/u/TEST.webm"},
		{"/home/u/a.b.mkv", PageOutput::CONTAINER_MKV, PageOutput::CONTAINER_OGG, nullptr, "/home/u/a.b.ogg"},
		{"C:/Videos/test.avi", PageOutput::CONTAINER_MKV, PageOutput::CONTAINER_MP4, nullptr, "C:/Videos/test.avi"},
		{"C:/Videos/test.mkv", PageOutput::CONTAINER_MKV, PageOutput::CONTAINER_OTHER, "mp4", "C:/Videos/test.mp4"},
		{"C:/Videos/test.mkv", PageOutput::CONTAINER_MKV, PageOutput::CONTAINER_OTHER, "matroska", "C:/Videos/test.mkv"},
		{"/v/test", PageOutput::CONTAINER_OTHER, PageOutput::CONTAINER_MKV, nullptr, "/v/test"},
		{"rtmp://example.invalid/live/test.mkv", PageOutput::CONTAINER_MKV, PageOutput::CONTAINER_MP4, nullptr,
		 "rtmp://example.invalid/live/test.mkv"},
		{"", PageOutput::CONTAINER_MKV, PageOutput::CONTAINER_MP4, nullptr, ""},
	};
	for(const Case& c : cases) {
		auto page = MakePage();
		// "matroska" is chosen as the libav container, so the case that starts from
		// CONTAINER_OTHER starts from MKV files.
		ChooseContainer(*page, c.from, "matroska");
		page->SetFile(c.file);
		ChooseContainer(*page, c.to, c.to_av? QString(c.to_av) : QString());
		EXPECT_EQ(page->GetFile(), c.expected) << c.file << " to container " << c.to;
	}
}

TEST(PageOutput, SuffixFollowsTheLibavContainerToo) {
	auto page = MakePage();
	ChooseContainer(*page, PageOutput::CONTAINER_OTHER, "mp4");
	page->SetFile("/v/test.mp4");
	// Moving between two libav containers and then to a named one swaps the suffix each time.
	ChooseContainer(*page, PageOutput::CONTAINER_OTHER, "matroska");
	EXPECT_EQ(page->GetFile(), "/v/test.mkv");
	ChooseContainer(*page, PageOutput::CONTAINER_WEBM);
	EXPECT_EQ(page->GetFile(), "/v/test.webm");
}

TEST(PageOutput, StreamingAddressHasAProtocol) {
	auto page = MakePage();
	// The part before "://" comes back as written, upper case included.
	page->SetFile("RTMP://host/app");
	EXPECT_EQ(page->GetFileProtocol(), "RTMP");
	// A path starting with "/" has no protocol even when "://" appears later.
	page->SetFile("/videos/a://b.mkv");
	EXPECT_TRUE(page->GetFileProtocol().isNull());
}

TEST(PageOutput, CodecMarksFollowTheContainer) {
	// libx265 and libmp3lame missing, everything else there.
	std::set<QString> present = EVERYTHING;
	present.erase("libx265");
	present.erase("libmp3lame");
	auto page = MakePage(QueryWithOnly(present));
	QComboBox* video = page->GetVideoCodecComboBox();
	QComboBox* audio = page->GetAudioCodecComboBox();

	ChooseContainer(*page, PageOutput::CONTAINER_WEBM);
	// H.264 is installed but not allowed in WebM; H.265 is missing; VP8 is both installed and
	// allowed, so it has no mark.
	EXPECT_EQ(video->itemText(PageOutput::VIDEO_CODEC_H264), "H.264 (not supported by container)");
	EXPECT_EQ(video->itemText(PageOutput::VIDEO_CODEC_H265), "H.265 (not installed)");
	EXPECT_EQ(video->itemText(PageOutput::VIDEO_CODEC_VP8), "VP8");
	EXPECT_EQ(audio->itemText(PageOutput::AUDIO_CODEC_VORBIS), "Vorbis");
	EXPECT_EQ(audio->itemText(PageOutput::AUDIO_CODEC_MP3), "MP3 (not installed)");
	EXPECT_EQ(audio->itemText(PageOutput::AUDIO_CODEC_UNCOMPRESSED), "Uncompressed (not supported by container)");

	// The libav "webm" choice brings no "not supported" marks, but "not installed" marks stay.
	ChooseContainer(*page, PageOutput::CONTAINER_OTHER, "webm");
	EXPECT_EQ(video->itemText(PageOutput::VIDEO_CODEC_H264), "H.264");
	EXPECT_EQ(video->itemText(PageOutput::VIDEO_CODEC_H265), "H.265 (not installed)");
	EXPECT_EQ(audio->itemText(PageOutput::AUDIO_CODEC_UNCOMPRESSED), "Uncompressed");
	EXPECT_EQ(video->itemText(PageOutput::VIDEO_CODEC_OTHER), "Other...");

	// Containers whose muxer is missing are marked in their list, once, at construction.
	auto no_webm = MakePage(QueryWithOnly({"matroska", "libx264", "libvorbis"}));
	QComboBox* containers = no_webm->GetContainerComboBox();
	const QChar lrm(0x200e);
	EXPECT_EQ(containers->itemText(PageOutput::CONTAINER_MKV), lrm + QString("Matroska (MKV)") + lrm);
	// Each part of the text is wrapped in left-to-right marks, with a space between the name and
	// the mark.
	EXPECT_EQ(containers->itemText(PageOutput::CONTAINER_WEBM), lrm + QString("WebM") + lrm + " " + lrm + "(not installed)" + lrm);
	EXPECT_EQ(containers->itemText(PageOutput::CONTAINER_OTHER), lrm + QString("Other...") + lrm);
}

TEST(PageOutput, Mp4WarningAndContainerNameVisibility) {
	struct Case {
		PageOutput::enum_container container;
		const char* avname;
		bool warning, container_name;
	};
	const Case cases[] = {
		{PageOutput::CONTAINER_MP4, nullptr, true, false},
		{PageOutput::CONTAINER_MKV, nullptr, false, false},
		{PageOutput::CONTAINER_OTHER, "mp4", true, true},
		{PageOutput::CONTAINER_OTHER, "matroska", false, true},
	};
	// One page for all cases, so each change has to both show and hide the fields.
	auto page = MakePage();
	for(const Case& c : cases) {
		ChooseContainer(*page, c.container, c.avname? QString(c.avname) : QString());
		EXPECT_EQ(Shown(page->GetContainerWarningLabel()), c.warning) << c.container;
		EXPECT_EQ(Shown(page->GetContainerAVComboBox()), c.container_name) << c.container;
	}
}

TEST(PageOutput, DefaultsDependOnTheInstalledLibraries) {
	struct Case {
		const char* name;
		PageOutput::LibavQuery query;
		PageOutput::enum_container container;
		PageOutput::enum_video_codec video;
		PageOutput::enum_audio_codec audio;
	};
	std::set<QString> no_x264 = EVERYTHING;
	no_x264.erase("libx264");
	// With libx264 missing, H.265 is the default. With the WebM muxer alone, WebM and VP8 are
	// chosen. With neither MKV nor WebM muxers, MP4 and MP3 are chosen. With nothing installed,
	// MKV, H.264 and Vorbis stay the defaults.
	const Case cases[] = {
		{"everything", QueryWithOnly(EVERYTHING), PageOutput::CONTAINER_MKV, PageOutput::VIDEO_CODEC_H264, PageOutput::AUDIO_CODEC_VORBIS},
		{"no libx264", QueryWithOnly(no_x264), PageOutput::CONTAINER_MKV, PageOutput::VIDEO_CODEC_H265, PageOutput::AUDIO_CODEC_VORBIS},
		{"webm only", QueryWithOnly({"webm", "libx264", "libvpx", "libmp3lame"}), PageOutput::CONTAINER_WEBM,
		 PageOutput::VIDEO_CODEC_VP8, PageOutput::AUDIO_CODEC_VORBIS},
		{"ogg and mp3", QueryWithOnly({"ogg", "mp4", "libtheora", "libmp3lame", "aac"}), PageOutput::CONTAINER_MP4,
		 PageOutput::VIDEO_CODEC_H264, PageOutput::AUDIO_CODEC_MP3},
		{"nothing", QueryWithOnly({}), PageOutput::CONTAINER_MKV, PageOutput::VIDEO_CODEC_H264, PageOutput::AUDIO_CODEC_VORBIS},
	};
	for(const Case& c : cases) {
		auto page = MakePage(c.query);
		EXPECT_EQ(page->GetContainer(), c.container) << c.name;
		EXPECT_EQ(page->GetVideoCodec(), c.video) << c.name;
		EXPECT_EQ(page->GetAudioCodec(), c.audio) << c.name;
		// The default file sits in the default folder, is named "vistrel" and takes the chosen
		// container's first suffix.
		EXPECT_EQ(page->GetFile(), PageOutput::GetDefaultFolder() + "/vistrel." + page->GetContainers()[c.container].suffixes[0]) << c.name;
	}

	// AAC is FFmpeg's own encoder when the other one is missing.
	EXPECT_EQ(MakePage(QueryWithOnly({"libvo_aacenc"}))->GetAudioCodecs()[PageOutput::AUDIO_CODEC_AAC].avname, "libvo_aacenc");
	// With neither AAC encoder installed, the entry still names "aac".
	EXPECT_EQ(MakePage(QueryWithOnly({}))->GetAudioCodecs()[PageOutput::AUDIO_CODEC_AAC].avname, "aac");
}

TEST(PageOutput, CodecFieldsShownByCodec) {
	auto page = MakePage();
	QWidget* bit_rate = page->GetVideoKBitRateLineEdit();
	QWidget* crf = page->GetH264CRFSlider();
	QWidget* cpu_used = page->GetVP8CPUUsedComboBox();
	QWidget* codec_av = page->GetVideoCodecAVComboBox();
	QWidget* options = page->GetVideoOptionsLineEdit();
	struct Case {
		PageOutput::enum_video_codec codec;
		bool bit_rate, crf, cpu_used, other;
	};
	const Case cases[] = {
		{PageOutput::VIDEO_CODEC_H264, false, true, false, false},
		{PageOutput::VIDEO_CODEC_H265_AMF, false, true, false, false},
		{PageOutput::VIDEO_CODEC_VP8, true, false, true, false},
		{PageOutput::VIDEO_CODEC_THEORA, true, false, false, false},
		{PageOutput::VIDEO_CODEC_OTHER, true, false, false, true},
	};
	for(const Case& c : cases) {
		page->SetVideoCodec(c.codec);
		page->OnUpdateVideoCodecFields();
		EXPECT_EQ(Shown(bit_rate), c.bit_rate) << c.codec;
		EXPECT_EQ(Shown(crf), c.crf) << c.codec;
		EXPECT_EQ(Shown(cpu_used), c.cpu_used) << c.codec;
		EXPECT_EQ(Shown(codec_av), c.other) << c.codec;
		EXPECT_EQ(Shown(options), c.other) << c.codec;
	}
	// Each tuple gives the codec, then whether the bit rate field and the libav codec field are
	// shown.
	for(auto [codec, bit_rate_shown, other_shown] : {std::tuple{PageOutput::AUDIO_CODEC_VORBIS, true, false},
													 std::tuple{PageOutput::AUDIO_CODEC_UNCOMPRESSED, false, false},
													 std::tuple{PageOutput::AUDIO_CODEC_OTHER, true, true}}) {
		page->SetAudioCodec(codec);
		page->OnUpdateAudioCodecFields();
		EXPECT_EQ(Shown(page->GetAudioKBitRateLineEdit()), bit_rate_shown) << codec;
		EXPECT_EQ(Shown(page->GetAudioCodecAVComboBox()), other_shown) << codec;
	}
}

TEST(PageOutput, CpuUsedMapping) {
	struct Case {
		const char* stored; // null: missing
		int index;
		unsigned int value;
	};
	// A stored number n from 0 to 5 selects index 5 - n: 3 gives index 2, 0 gives index 5. Out of
	// range, non-numeric or missing gives index 0, value 5.
	const Case cases[] = {{"3", 2, 3}, {"9", 0, 5}, {"0", 5, 0}, {"5", 0, 5}, {nullptr, 0, 5}, {"fast", 0, 5}};
	auto page = MakePage();
	for(const Case& c : cases) {
		SettingsFile file;
		if(c.stored != nullptr)
			file.settings->setValue("output/video_vp8_cpu_used", c.stored);
		// Each file holds only this key, so each load starts again from the defaults for the rest.
		page->LoadProfileSettings(file.settings.get());
		EXPECT_EQ(page->GetVP8CPUUsedComboBox()->currentIndex(), c.index) << (c.stored? c.stored : "missing");
		EXPECT_EQ(page->GetVP8CPUUsed(), c.value);
	}
	EXPECT_EQ(page->GetVP8CPUUsedComboBox()->itemText(0), "5 (fastest)");
	EXPECT_EQ(page->GetVP8CPUUsedComboBox()->itemText(5), "0 (slowest)");
}

TEST(PageOutput, SettingsRoundTripAndFallbacks) {
	auto page = MakePage();
	SettingsFile file;
	QSettings* s = file.settings.get();
	s->setValue("output/file", "/v/clip.webm");
	s->setValue("output/container", "webm");
	// The words are case-sensitive, so "OTHER" falls back to H.264.
	s->setValue("output/video_codec", "OTHER"); // wrong case: default
	s->setValue("output/video_codec_av", "no_such_codec");
	// Text, an out-of-range CRF and an out-of-range preset fall back to 5000, clamp to the highest
	// CRF 51 and clamp to the last preset, placebo. Placebo is saved as 9 below.
	s->setValue("output/video_kbit_rate", "lots");
	s->setValue("output/video_h264_crf", 99);
	s->setValue("output/video_h264_preset", 42);
	s->setValue("output/audio_codec", "uncompressed");
	page->LoadProfileSettings(s);
	EXPECT_EQ(page->GetFile(), "/v/clip.webm") << "loading does not touch the suffix";
	EXPECT_EQ(page->GetContainer(), PageOutput::CONTAINER_WEBM);
	EXPECT_EQ(page->GetVideoCodec(), PageOutput::VIDEO_CODEC_H264);
	EXPECT_EQ(page->GetVideoCodecAV(), 0u);
	EXPECT_EQ(page->GetVideoKBitRate(), 5000u);
	EXPECT_EQ(page->GetH264CRF(), 51u);
	EXPECT_EQ(page->GetH264Preset(), PageOutput::H264_PRESET_PLACEBO);
	EXPECT_EQ(page->GetAudioCodec(), PageOutput::AUDIO_CODEC_UNCOMPRESSED);
	// Missing from the file, so the default 128 applies.
	EXPECT_EQ(page->GetAudioKBitRate(), 128u);

	// Text in the bit rate field that is not a number is saved as 0.
	page->GetVideoKBitRateLineEdit()->setText("not a number");
	SettingsFile out;
	page->SaveSettings(out.settings.get());
	EXPECT_EQ(out.settings->value("output/container").toString(), "webm");
	EXPECT_EQ(out.settings->value("output/audio_codec").toString(), "uncompressed");
	EXPECT_EQ(out.settings->value("output/video_h264_preset").toInt(), 9);
	EXPECT_EQ(out.settings->value("output/video_kbit_rate").toUInt(), 0u) << "a bit rate that is not a number is stored as 0";
	// The unknown libav codec became index 0 on load, so the name at index 0 is what gets saved.
	EXPECT_EQ(out.settings->value("output/video_codec_av").toString(), page->GetVideoCodecsAV()[0].avname);
	EXPECT_TRUE(out.settings->contains("output/profile"));
}

TEST(PageOutput, ChosenFileSelectsItsContainer) {
	struct Case {
		PageOutput::enum_container before;
		const char* chosen;
		PageOutput::enum_container after;
		const char* container_av; // for CONTAINER_OTHER
		const char* file;
	};
	// The suffix picks the container in any case (.WEBM). A file with no suffix gets the current
	// container's suffix. "flv" has no named container, so it becomes CONTAINER_OTHER. An unknown
	// suffix changes neither the container nor the file.
	const Case cases[] = {
		{PageOutput::CONTAINER_MKV, "/v/clip.WEBM", PageOutput::CONTAINER_WEBM, nullptr, "/v/clip.WEBM"},
		{PageOutput::CONTAINER_MP4, "/v/clip", PageOutput::CONTAINER_MP4, nullptr, "/v/clip.mp4"},
		{PageOutput::CONTAINER_MKV, "/v/clip.flv", PageOutput::CONTAINER_OTHER, "flv", "/v/clip.flv"},
		{PageOutput::CONTAINER_OGG, "/v/clip.unknownsuffix", PageOutput::CONTAINER_OGG, nullptr, "/v/clip.unknownsuffix"},
	};
	for(const Case& c : cases) {
		auto page = MakePage();
		ChooseContainer(*page, c.before);
		page->ApplyChosenFile(c.chosen);
		EXPECT_EQ(page->GetContainer(), c.after) << c.chosen;
		if(c.container_av != nullptr) {
			EXPECT_EQ(page->GetContainerAVName(), c.container_av);
		}
		EXPECT_EQ(page->GetFile(), c.file);
	}
}

TEST(PageOutput, EmptyFileBlocksValidation) {
	auto page = MakePage();
	page->SetFile("");
	QString shown;
	// The message box is modal: read it and close it from the event loop.
	QTimer::singleShot(0, [&shown]() {
		QWidget* box = QApplication::activeModalWidget();
		if(box != nullptr) {
			shown = box->findChild<QLabel*>("qt_msgbox_label")->text();
			box->close();
		}
	});
	// An empty file shows the box and returns false. Any file name then passes.
	EXPECT_FALSE(page->Validate());
	EXPECT_EQ(shown, "You did not select an output file!");
	page->SetFile("/v/a.mkv");
	EXPECT_TRUE(page->Validate());
}
