#pragma once

#include "av/AVWrapper.h"
#include "output/OutputSettings.h"
#include "processing/SynchronizerOutput.h"

#include <QCoreApplication>

#include <cstdint>
#include <memory>
#include <mutex>

class Muxer;
class VideoEncoder;
class AudioEncoder;
class Synchronizer;

// Drives one output file: creates the muxer with its encoders, starts them, creates the synchronizer
// that feeds them (it is the synchronizer's output), throttles the synchronizer when the encoders
// fall behind, and finishes or abandons the file. Lock order: output manager lock, then encoder or
// muxer locks; it never calls the synchronizer while holding its lock.
class OutputManager final : public SynchronizerOutput {
	Q_DECLARE_TR_FUNCTIONS(OutputManager)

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
	int m_file_descriptor; // until the muxer has taken it
	SynchronizerOutput::Format m_output_format;

	// Created and destroyed on the GUI thread.
	Synchronizer* m_synchronizer;
	bool m_synchronizer_failed; // the synchronizer, gone by now, had failed (GUI thread)

	// --- m_mutex guards m_shared_data, so statistics never see a half-built or half-destroyed muxer.
	std::mutex m_mutex;
	SharedData m_shared_data;

public:
	// Opens the file, writes the header, starts all threads. Throws LibavException (after the failing
	// part logged why) or std::bad_alloc; nothing remains then. `file_descriptor`: the output file,
	// created new and open (see Muxer), taken over in every case.
	explicit OutputManager(const OutputSettings& settings, int file_descriptor = -1);
	// Cancels what is still running: unencoded frames are lost, but the file gets its trailer.
	~OutputManager();

	OutputManager(const OutputManager&) = delete;
	OutputManager& operator=(const OutputManager&) = delete;

	// Flushes the synchronizer's last segment, removes it, and lets the encoders drain. Then poll
	// IsFinished and destroy the output manager. Never throws: a synchronizer that has failed is not
	// asked to flush again, and a final flush that fails counts as the synchronizer's failure; the
	// encoders drain what they have either way, so IsFinished comes.
	void Finish();
	// The muxer thread has ended: the whole file is written, or the muxer failed (HasErrorOccurred).
	bool IsFinished();

	// Something that makes the file incomplete has failed: the synchronizer's thread (nothing is
	// handed on any more), an encoder or the muxer. Each logged its own "Error: ..." line. Stays true
	// once set, also after Finish. GUI thread.
	bool HasErrorOccurred();
	// Once HasErrorOccurred: why the file could not be written (translated, empty when the failure
	// was not a write), and whether the disk (or the user's quota) is full.
	QString GetWriteErrorText();
	bool IsDiskFull();

	// The synchronizer's output (SynchronizerOutput.h). Anyone may read the format; the rest is called
	// by the synchronizer only, under its shared lock.
	const SynchronizerOutput::Format* GetOutputFormat() const override { return &m_output_format; }
	void AddVideoFrame(std::unique_ptr<AVFrameWrapper> frame) override;
	void AddAudioFrame(std::unique_ptr<AVFrameWrapper> frame) override;
	// Microseconds the synchronizer should pay in empty frame slots (0 ... 1,000,000).
	int64_t GetVideoFrameDelay() override;

	// Statistics (GUI thread).
	// Video frames handed to the encoder and not yet encoded into packets: those in its queue and
	// those inside the codec, each once. 0 without video.
	unsigned int GetTotalQueuedFrameCount();
	double GetActualFrameRate();
	double GetActualBitRate();
	// From now on a network peer that does not read is given up on after `timeout` microseconds
	// (see Muxer::SetWriteTimeout). Any thread.
	void SetWriteTimeout(int64_t timeout);
	// Video frames that never reached the file because the output failed (dropped by the encoder or
	// by the muxer).
	uint64_t GetLostVideoFrameCount();
	uint64_t GetTotalBytes();
	// Packets in the file (Muxer::GetWrittenPacketCount); 0 once the muxer is gone.
	uint64_t GetWrittenPacketCount();
	// The file was deleted (or its folder) while it is written (Muxer::IsFileRemoved).
	bool IsFileRemoved();

	Synchronizer* GetSynchronizer() { return m_synchronizer; }
	const OutputSettings* GetOutputSettings() const { return &m_output_settings; }

	// The throttle delay for n queued frames and p queued packets.
	static int64_t CalculateVideoFrameDelay(int64_t queued_frames, int64_t queued_packets);

private:
	void Init();
	void Free();

};
