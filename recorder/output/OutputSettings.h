#pragma once

#include <QString>

#include <utility>
#include <vector>

// What the recording page asks of one output file.
struct OutputSettings {
	QString file;           // full path of the output file
	QString container_av;   // libavformat short name

	QString video_codec_av; // libavcodec encoder name; empty = no video stream
	unsigned int video_kbit_rate = 0;
	std::vector<std::pair<QString, QString>> video_options;
	unsigned int video_width = 0, video_height = 0; // even
	unsigned int video_frame_rate = 0;
	bool video_allow_frame_skipping = false;

	QString audio_codec_av; // libavcodec encoder name; empty = no audio stream
	unsigned int audio_kbit_rate = 0;
	std::vector<std::pair<QString, QString>> audio_options;
	unsigned int audio_channels = 0;
	unsigned int audio_sample_rate = 0;
};
