#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A media file decoded completely with libavformat/libavcodec, kept in simple form for checks.
struct DecodedVideo {
	bool present = false;
	std::string codec;
	int stream_index = -1;
	unsigned int width = 0, height = 0;
	double frame_rate = 0.0;     // the stream's average frame rate
	double start_time = 0.0;     // seconds, pts of the first frame
	std::vector<double> frame_times; // seconds, in decoding order
	// A coarse RGB thumbnail (THUMB_W x THUMB_H, 3 bytes per pixel) of every decoded frame.
	static constexpr int THUMB_W = 32, THUMB_H = 18;
	std::vector<std::vector<uint8_t>> thumbnails;

	double Duration() const;
	// The colour at a relative position (0..1) of frame `index`.
	void Pixel(size_t index, double rx, double ry, int* r, int* g, int* b) const;
};

struct DecodedAudio {
	bool present = false;
	std::string codec;
	int stream_index = -1;
	unsigned int sample_rate = 0, channels = 0;
	double start_time = 0.0;     // seconds, pts of the first frame
	int64_t first_pts = 0;       // in samples (the stream's time base rescaled)
	std::vector<float> samples;  // channel 0, as float
	std::vector<float> samples_right; // channel 1 when there is one

	double Duration() const { return sample_rate == 0? 0.0 : double(samples.size()) / sample_rate; }
};

struct DecodedFile {
	bool opened = false;
	std::string format;
	int stream_count = 0;
	DecodedVideo video;
	DecodedAudio audio;
};

// Decodes `file`; `opened` is false when it cannot be read.
DecodedFile DecodeMediaFile(const QString& file);

// The amplitude of the frequency `hz` in `samples` (Goertzel, Hann window), about the peak level of
// a sine of that frequency.
double ToneAmplitude(const std::vector<float>& samples, size_t begin, size_t count, double sample_rate, double hz);

// Root mean square of a range.
double Rms(const std::vector<float>& samples, size_t begin, size_t count);

}
