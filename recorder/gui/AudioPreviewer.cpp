/*
 * Shows per-channel level meters for what an AudioSource delivers. On the audio thread,
 * ReadAudioSamples converts each interleaved block to floats and folds it into per-channel peak
 * and sum-of-squares accumulators under m_mutex. When a block arrives at or after the next update
 * time, it moves the accumulators into the shown peak and RMS and emits NeedsUpdate. The queued
 * connection turns that signal into a repaint on the widget's thread. paintEvent copies the
 * channel data under the lock and draws one bar per channel: bright up to the RMS and dark from
 * there to the peak.
 */
#include "gui/AudioPreviewer.h"

#include "av/Clock.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Adds interleaved samples to the channels' accumulators; `scale` maps full scale to 1.
template<typename T>
void Accumulate(std::vector<AudioPreviewer::ChannelData>& channel_data, unsigned int sample_count, const uint8_t* data, float scale) {
	// The data holds sample_count frames of interleaved values, one per channel. The caller has
	// already resized channel_data to the block's channel count.
	const T* samples = reinterpret_cast<const T*>(data);
	size_t channels = channel_data.size();
	for(unsigned int i = 0; i < sample_count; ++i) {
		for(size_t c = 0; c < channels; ++c) {
			float value = float(*(samples++)) * scale;
			AudioPreviewer::ChannelData& cd = channel_data[c];
			// Peaks use the absolute value, so an S16 sample of -32768 scales to 1.0, which is
			// full scale.
			cd.next_peak = std::max(cd.next_peak, std::fabs(value));
			cd.next_rms += value * value;
		}
	}
}

// Where a level (amplitude, 1 = full scale) lies on a bar of `width` pixels that spans -80 dB to 0 dB.
int LevelToPosition(float level, int width) {
	// Levels are clamped to 0.0001 (-80 dB), which maps to 0, and 1.0 maps to width-1. For
	// example, 0.1 (-20 dB) on a bar 101 pixels wide gives (-1 * 0.25 + 1) * 100 = 75.
	return int(std::lrint((std::log10(std::max(double(level), 0.0001)) * 0.25 + 1.0) * double(width - 1)));
}

}

AudioPreviewer::AudioPreviewer(QWidget* parent)
	: QWidget(parent) {
	// Starting with one silent channel makes an unconnected meter draw one empty bar.
	m_shared_data.channel_data.assign(1, ChannelData{0.0f, 0.0f, 0.0f, 0.0f});
	setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
	// The queued connection lets the audio thread emit safely, because update() then runs in the
	// widget's thread. qOverload selects the update() that takes no arguments.
	connect(this, &AudioPreviewer::NeedsUpdate, this, qOverload<>(&AudioPreviewer::update), Qt::QueuedConnection);
}

AudioPreviewer::~AudioPreviewer() {
	// Before the widget is torn down: waits for a push that may be running on the audio thread.
	ConnectAudioSource(nullptr);
}

void AudioPreviewer::Reset() {
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_shared_data.channel_data.assign(1, ChannelData{0.0f, 0.0f, 0.0f, 0.0f});
		m_shared_data.current_sample_count = 0;
	}
	emit NeedsUpdate();
}

void AudioPreviewer::ReadAudioSamples(unsigned int channels, unsigned int sample_rate, AVSampleFormat format,
									  unsigned int sample_count, const uint8_t* data, int64_t timestamp) {
	Q_UNUSED(sample_rate);
	Q_UNUSED(timestamp);
	if(sample_count == 0)
		return;

	bool update = false;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		SharedData& d = m_shared_data;

		// Channels that already exist keep their partial accumulators, and added channels start
		// silent. A block with fewer channels drops the extra ones, and channels = 0 leaves
		// nothing to draw.
		d.channel_data.resize(channels, ChannelData{0.0f, 0.0f, 0.0f, 0.0f});
		switch(format) {
			case AV_SAMPLE_FMT_S16: Accumulate<int16_t>(d.channel_data, sample_count, data, 1.0f / 32768.0f); break;
			case AV_SAMPLE_FMT_S32: Accumulate<int32_t>(d.channel_data, sample_count, data, 1.0f / 2147483648.0f); break;
			case AV_SAMPLE_FMT_FLT: Accumulate<float>(d.channel_data, sample_count, data, 1.0f); break;
			default: break;
		}
		// Counted for every format, so the RMS of a block that added nothing comes out as silence.
		d.current_sample_count += sample_count;

		int64_t now = hrt_time_micro();
		if(now >= d.next_update_time) {
			// Advancing by 50000 µs from the previous target keeps a steady 20 Hz grid. For
			// example, a target of 1,000,000 reached at 1,010,000 becomes 1,050,000. After a long
			// gap, such as now = 1,200,000, the grid restarts at now instead of firing repeatedly
			// to catch up.
			d.next_update_time = std::max(now, d.next_update_time + int64_t(1000000 / UPDATE_RATE));
			for(ChannelData& cd : d.channel_data) {
				cd.current_peak = cd.next_peak;
				// The count is non-zero here because of the early return on empty blocks. For
				// example, 960 frames of constant 0.5 give 240 / 960 = 0.25, and the square root
				// of that is an RMS of 0.5.
				cd.current_rms = std::sqrt(cd.next_rms / float(d.current_sample_count));
				cd.next_peak = 0.0f;
				cd.next_rms = 0.0f;
			}
			d.current_sample_count = 0;
			update = true;
		}
	}
	// The signal is emitted after the mutex is released, so the audio thread holds the lock only
	// for the arithmetic.
	if(update)
		emit NeedsUpdate();
}

std::vector<AudioPreviewer::ChannelData> AudioPreviewer::GetChannelData() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_shared_data.channel_data;
}

void AudioPreviewer::paintEvent(QPaintEvent* event) {
	Q_UNUSED(event);
	// Working on a copy means painting never holds the mutex that the audio thread needs.
	std::vector<ChannelData> channel_data = GetChannelData();

	const int w = width(), h = height();
	QPainter painter(this);
	painter.fillRect(0, 0, w, h, QColor(200, 200, 200));

	QLinearGradient bright(0.0, 0.0, double(w), 0.0), dark(0.0, 0.0, double(w), 0.0);
	bright.setColorAt(0.0, QColor(0, 255, 0));
	bright.setColorAt(0.5, QColor(255, 255, 0));
	bright.setColorAt(1.0, QColor(255, 0, 0));
	dark.setColorAt(0.0, QColor(0, 150, 0));
	dark.setColorAt(0.5, QColor(150, 150, 0));
	dark.setColorAt(1.0, QColor(150, 0, 0));

	const int n = int(channel_data.size());
	if(n == 0)
		return;
	// Rows split h-1 pixels evenly. For example, h = 21 and two channels give tops 0 and 10 and a
	// final bottom of 20, so neighbouring bars share their border line.
	auto row_top = [&](int i) { return i * (h - 1) / n; };

	painter.setPen(Qt::NoPen);
	for(int i = 0; i < n; ++i) {
		int top = row_top(i), bottom = row_top(i + 1); // bottom is the first row below
		int rms = LevelToPosition(channel_data[i].current_rms, w), peak = LevelToPosition(channel_data[i].current_peak, w);
		// A position of 0 means the level is at or below -80 dB, so no bar is drawn.
		if(rms > 0)
			painter.fillRect(QRect(0, top, rms, bottom - top), bright);
		if(peak > rms)
			painter.fillRect(QRect(rms, top, peak - rms, bottom - top), dark);
	}

	painter.setPen(Qt::black);
	painter.setBrush(Qt::NoBrush);
	painter.setRenderHint(QPainter::Antialiasing);
	for(int i = 0; i < n; ++i) {
		int top = row_top(i), bottom = row_top(i + 1);
		// The half-pixel offsets put the one-pixel outline on pixel centres, so with antialiasing
		// it stays sharp. Each row's outline spans top to bottom inclusive.
		painter.drawRect(QRectF(0.5, double(top) + 0.5, double(w - 1), double(bottom - top)));
	}
}
