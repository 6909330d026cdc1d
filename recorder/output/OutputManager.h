#pragma once

#include "av/AVWrapper.h"
#include "output/OutputSettings.h"

#include <cstdint>
#include <memory>
#include <mutex>

class Muxer;
class VideoEncoder;
class AudioEncoder;
class Synchronizer;

// Drives one output file: creates the muxer with its encoders, starts them, creates the synchronizer
// that feeds them, throttles the synchronizer when the encoders fall behind, and finishes or abandons
// the file. Lock order: output manager lock, then encoder or muxer locks; it never calls the
// synchronizer while holding its lock.
class OutputManager {

public:
	static const int64_t THROTTLE_THRESHOLD_FRAMES, THROTTLE_THRESHOLD_PACKETS;

private:
	struct SharedData {
		Muxer* muxer;                // owned
		VideoEncoder* video_encoder; // owned by the muxer; null without video
		AudioEncoder* audio_encoder; // owned by the muxer; null without audio
	};

	// Immutable after construction.
	OutputSettings m_output_settings;
	OutputFormat m_output_format;

	// Created and destroyed on the GUI thread.
	Synchronizer* m_synchronizer;

	// --- m_mutex guards m_shared_data, so statistics never see a half-built or half-destroyed muxer.
	std::mutex m_mutex;
	SharedData m_shared_data;

public:
	// Opens the file, writes the header, starts all threads. Throws LibavException (after the failing
	// part logged why) or std::bad_alloc; nothing remains then.
	explicit OutputManager(const OutputSettings& settings);
	// Cancels what is still running: unencoded frames are lost, but the file gets its trailer.
	~OutputManager();

	OutputManager(const OutputManager&) = delete;
	OutputManager& operator=(const OutputManager&) = delete;

	// Flushes the synchronizer's last segment, removes it, and lets the encoders drain. Then poll
	// IsFinished and destroy the output manager.
	void Finish();
	bool IsFinished();

	// Called by the synchronizer's threads only.
	void AddVideoFrame(std::unique_ptr<AVFrameWrapper> frame);
	void AddAudioFrame(std::unique_ptr<AVFrameWrapper> frame);
	// Microseconds the synchronizer should pay in empty frame slots (0 ... 1,000,000).
	int64_t GetVideoFrameDelay();

	// Statistics (GUI thread).
	unsigned int GetTotalQueuedFrameCount();
	double GetActualFrameRate();
	double GetActualBitRate();
	uint64_t GetTotalBytes();

	Synchronizer* GetSynchronizer() { return m_synchronizer; }
	const OutputSettings* GetOutputSettings() const { return &m_output_settings; }
	const OutputFormat* GetOutputFormat() const { return &m_output_format; }

	// The throttle delay for n queued frames and p queued packets.
	static int64_t CalculateVideoFrameDelay(int64_t queued_frames, int64_t queued_packets);

private:
	void Init();
	void Free();

};
