/*
 * Builds one output file from the settings: a muxer with an optional video and an optional audio
 * encoder, started and then published under m_mutex together with the format the encoders actually
 * use, and finally a Synchronizer that gets this object as its output. The synchronizer pushes
 * frames through AddVideoFrame and AddAudioFrame and polls GetVideoFrameDelay to slow down when
 * the encoder queues grow. Finish flushes and deletes the synchronizer, then tells the muxer to
 * finish. Free, used by the destructor and by a failed Init, deletes the synchronizer, then takes
 * the muxer out under the lock and deletes it. Once the pointers are cleared, the getters return
 * 0, false or an empty string.
 */
#include "output/OutputManager.h"

#include "main/Logger.h"
#include "output/AudioEncoder.h"
#include "output/Muxer.h"
#include "output/VideoEncoder.h"
#include "processing/Synchronizer.h"

#include <algorithm>

// Queue lengths above which CalculateVideoFrameDelay starts adding delay.
const int64_t OutputManager::THROTTLE_THRESHOLD_FRAMES = 20;
const int64_t OutputManager::THROTTLE_THRESHOLD_PACKETS = 100;

OutputManager::OutputManager(const OutputSettings& settings, int file_descriptor)
	: m_output_settings(settings), m_file_descriptor(file_descriptor), m_synchronizer(nullptr), m_synchronizer_failed(false), m_shared_data{nullptr, nullptr, nullptr} {
	// Init can throw after part of the output exists; Free releases whatever reached
	// m_synchronizer or m_shared_data, and the exception goes on, so nothing is left behind.
	try {
		Init();
	} catch(...) {
		Free();
		throw;
	}
}

OutputManager::~OutputManager() {
	Free();
}

void OutputManager::Init() {
	// The member is cleared before the muxer is built, so the descriptor is handed on only once,
	// even if the Muxer constructor throws.
	int file_descriptor = m_file_descriptor;
	m_file_descriptor = -1;
	// The unique_ptr deletes the muxer and its encoders if adding an encoder or Start throws,
	// because the shared data does not hold it yet.
	std::unique_ptr<Muxer> muxer(new Muxer(m_output_settings.container_av, m_output_settings.file, file_descriptor));
	VideoEncoder* video_encoder = nullptr;
	AudioEncoder* audio_encoder = nullptr;
	if(!m_output_settings.video_codec_av.isEmpty()) {
		video_encoder = muxer->AddVideoEncoder(m_output_settings.video_codec_av, m_output_settings.video_options,
											   m_output_settings.video_kbit_rate * 1000, m_output_settings.video_width,
											   m_output_settings.video_height, m_output_settings.video_frame_rate);
	}
	if(!m_output_settings.audio_codec_av.isEmpty()) {
		audio_encoder = muxer->AddAudioEncoder(m_output_settings.audio_codec_av, m_output_settings.audio_options,
											   m_output_settings.audio_kbit_rate * 1000, m_output_settings.audio_channels,
											   m_output_settings.audio_sample_rate);
	}
	muxer->Start();

	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// The pointers become visible to the getters and the frame calls only here, after Start,
		// and all at once under the lock.
		m_shared_data.muxer = muxer.release();
		m_shared_data.video_encoder = video_encoder;
		m_shared_data.audio_encoder = audio_encoder;
		// The format is read back from the encoders rather than copied from the settings, so it
		// holds the pixel format and colour space PrepareStream chose.
		m_output_format.video_enabled = (video_encoder != nullptr);
		if(video_encoder != nullptr) {
			m_output_format.video_width = video_encoder->GetWidth();
			m_output_format.video_height = video_encoder->GetHeight();
			m_output_format.video_frame_rate = video_encoder->GetFrameRate();
			m_output_format.video_pixel_format = video_encoder->GetPixelFormat();
			m_output_format.video_colorspace = video_encoder->GetColorSpace();
		}
		m_output_format.audio_enabled = (audio_encoder != nullptr);
		if(audio_encoder != nullptr) {
			m_output_format.audio_channels = audio_encoder->GetChannels();
			m_output_format.audio_sample_rate = audio_encoder->GetSampleRate();
			m_output_format.audio_frame_size = audio_encoder->GetFrameSize();
			m_output_format.audio_sample_format = audio_encoder->GetSampleFormat();
		}
	}

	// Created last because it is handed this object and may read the format; if it throws, the
	// constructor's catch frees the started muxer.
	m_synchronizer = new Synchronizer(this, m_output_settings.video_allow_frame_skipping);
}

void OutputManager::Free() {
	// The synchronizer is deleted before the muxer is taken out, so it cannot hand over frames
	// while the muxer is being destroyed.
	delete m_synchronizer;
	m_synchronizer = nullptr;
	Muxer* muxer;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		muxer = m_shared_data.muxer;
		m_shared_data = SharedData{nullptr, nullptr, nullptr};
	}
	// Joining the muxer's threads may take a while; the lock is not needed for that, since nothing
	// can reach the muxer any more.
	delete muxer;
}

void OutputManager::Finish() {
	if(m_synchronizer != nullptr) {
		// A failed synchronizer would only fail again; what it still holds is lost either way.
		if(!m_synchronizer->HasErrorOccurred()) {
			try {
				m_synchronizer->NewSegment();
			} catch(const std::exception& e) {
				m_synchronizer_failed = true;
				Logger::LogError("[OutputManager::Finish] " + tr("Error: Exception '%1' during the final flush.").arg(e.what()));
			} catch(...) {
				m_synchronizer_failed = true;
				Logger::LogError("[OutputManager::Finish] " + tr("Error: Unknown exception during the final flush."));
			}
		}
		// The synchronizer can fail on its own thread without throwing here. This is remembered in
		// m_synchronizer_failed because HasErrorOccurred can no longer ask the synchronizer once
		// it is deleted.
		if(m_synchronizer->HasErrorOccurred())
			m_synchronizer_failed = true;
		delete m_synchronizer;
		m_synchronizer = nullptr;
	}
	// Only starts the draining; the muxer stays alive until the destructor, so IsFinished and the
	// statistics keep working.
	std::lock_guard<std::mutex> lock(m_mutex);
	if(m_shared_data.muxer != nullptr)
		m_shared_data.muxer->Finish();
}

bool OutputManager::IsFinished() {
	std::lock_guard<std::mutex> lock(m_mutex);
	// With no muxer there is nothing left to write, so this counts as finished.
	return m_shared_data.muxer == nullptr || m_shared_data.muxer->IsFinished();
}

bool OutputManager::HasErrorOccurred() {
	if(m_synchronizer_failed || (m_synchronizer != nullptr && m_synchronizer->HasErrorOccurred()))
		return true;
	std::lock_guard<std::mutex> lock(m_mutex);
	const SharedData& d = m_shared_data;
	return (d.muxer != nullptr && d.muxer->HasErrorOccurred()) ||
		(d.video_encoder != nullptr && d.video_encoder->HasErrorOccurred()) ||
		(d.audio_encoder != nullptr && d.audio_encoder->HasErrorOccurred());
}

QString OutputManager::GetWriteErrorText() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return (m_shared_data.muxer != nullptr)? m_shared_data.muxer->GetErrorText() : QString();
}

bool OutputManager::IsDiskFull() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_shared_data.muxer != nullptr && m_shared_data.muxer->IsDiskFull();
}

void OutputManager::AddVideoFrame(std::unique_ptr<AVFrameWrapper> frame) {
	std::lock_guard<std::mutex> lock(m_mutex);
	if(m_shared_data.video_encoder != nullptr)
		m_shared_data.video_encoder->AddFrame(std::move(frame));
}

void OutputManager::AddAudioFrame(std::unique_ptr<AVFrameWrapper> frame) {
	std::lock_guard<std::mutex> lock(m_mutex);
	if(m_shared_data.audio_encoder != nullptr)
		m_shared_data.audio_encoder->AddFrame(std::move(frame));
}

// Each queue contributes the square of its excess, scaled by 200 per threshold's worth. For
// example, 30 frames give (30-20)*200/20 = 100, so 10000 µs. At 21 frames the result is 10*10 =
// 100 µs. At 120 frames it is 1000² = 1,000,000, the cap.
int64_t OutputManager::CalculateVideoFrameDelay(int64_t queued_frames, int64_t queued_packets) {
	int64_t delay = 0;
	if(queued_frames > THROTTLE_THRESHOLD_FRAMES) {
		int64_t d = (queued_frames - THROTTLE_THRESHOLD_FRAMES) * 200 / THROTTLE_THRESHOLD_FRAMES;
		delay += d * d;
	}
	if(queued_packets > THROTTLE_THRESHOLD_PACKETS) {
		int64_t d = (queued_packets - THROTTLE_THRESHOLD_PACKETS) * 200 / THROTTLE_THRESHOLD_PACKETS;
		delay += d * d;
	}
	return std::min<int64_t>(delay, 1000000);
}

int64_t OutputManager::GetVideoFrameDelay() {
	std::lock_guard<std::mutex> lock(m_mutex);
	if(m_shared_data.video_encoder == nullptr)
		return 0;
	return CalculateVideoFrameDelay(m_shared_data.video_encoder->GetQueuedFrameCount(),
									m_shared_data.video_encoder->GetQueuedPacketCount());
}

unsigned int OutputManager::GetTotalQueuedFrameCount() {
	std::lock_guard<std::mutex> lock(m_mutex);
	if(m_shared_data.video_encoder == nullptr)
		return 0;
	// Frames added minus packets made: the queue is part of that already.
	return m_shared_data.video_encoder->GetFrameLatency();
}

double OutputManager::GetActualFrameRate() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return (m_shared_data.video_encoder == nullptr)? 0.0 : m_shared_data.video_encoder->GetActualFrameRate();
}

double OutputManager::GetActualBitRate() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return (m_shared_data.muxer == nullptr)? 0.0 : m_shared_data.muxer->GetActualBitRate();
}

uint64_t OutputManager::GetTotalBytes() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return (m_shared_data.muxer == nullptr)? 0 : m_shared_data.muxer->GetTotalBytes();
}

uint64_t OutputManager::GetWrittenPacketCount() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return (m_shared_data.muxer == nullptr)? 0 : m_shared_data.muxer->GetWrittenPacketCount();
}

bool OutputManager::IsFileRemoved() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_shared_data.muxer != nullptr && m_shared_data.muxer->IsFileRemoved();
}

uint64_t OutputManager::GetLostVideoFrameCount() {
	std::lock_guard<std::mutex> lock(m_mutex);
	if(m_shared_data.muxer == nullptr || m_shared_data.video_encoder == nullptr)
		return 0;
	// Frames the encoder dropped plus the packets the muxer dropped for the video stream's index.
	return m_shared_data.video_encoder->GetDroppedFrameCount()
		+ m_shared_data.muxer->GetDroppedPacketCount((unsigned int) m_shared_data.video_encoder->GetStream()->index);
}

void OutputManager::SetWriteTimeout(int64_t timeout) {
	std::lock_guard<std::mutex> lock(m_mutex);
	if(m_shared_data.muxer != nullptr)
		m_shared_data.muxer->SetWriteTimeout(timeout);
}
