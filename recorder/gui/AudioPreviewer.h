#pragma once

#include "av/SourceSink.h"

#include <QWidget>

#include <cstdint>
#include <mutex>
#include <vector>

// Level meters (peak and RMS per channel, -80 dB to 0 dB) of what the audio source delivers, for
// the recording page. Connected behind the synchronizer (priority -1); accumulates on the audio
// thread and repaints at most 20 times a second.
class AudioPreviewer : public QWidget, public AudioSink {
	Q_OBJECT

public:
	struct ChannelData {
		float current_peak, current_rms; // shown
		float next_peak, next_rms;       // peak and sum-of-squares accumulators
	};

	static constexpr unsigned int UPDATE_RATE = 20;

private:
	// --- protected by m_mutex
	struct SharedData {
		std::vector<ChannelData> channel_data;
		unsigned int current_sample_count = 0;
		int64_t next_update_time = 0;
	};
	std::mutex m_mutex;
	SharedData m_shared_data;

public:
	explicit AudioPreviewer(QWidget* parent = nullptr);
	~AudioPreviewer();

	// Back to one silent channel (GUI thread).
	void Reset();

	// Audio thread.
	void ReadAudioSamples(unsigned int channels, unsigned int sample_rate, AVSampleFormat format,
						  unsigned int sample_count, const uint8_t* data, int64_t timestamp) override;

	QSize sizeHint() const override { return QSize(100, 21); }
	QSize minimumSizeHint() const override { return QSize(100, 21); }

	// The shown levels (for tests).
	std::vector<ChannelData> GetChannelData();

signals:
	void NeedsUpdate();

protected:
	void paintEvent(QPaintEvent* event) override;

};
