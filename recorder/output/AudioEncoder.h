#pragma once

#include "output/BaseEncoder.h"

#include <QCoreApplication>
#include <QString>

#include <vector>

// The encoder of the audio stream. PrepareStream sets up the codec context from the user's
// settings and options and chooses the sample format; the constructor opens the codec and starts
// the encoder thread. Frames must have GetFrameSize() samples in the chosen format, channel layout
// and sample rate (only the last one may be shorter), and a pts in samples.
class AudioEncoder : public BaseEncoder {
	Q_DECLARE_TR_FUNCTIONS(AudioEncoder)

public:
	struct SampleFormatData {
		QString m_name; // the name used by the "sampleformat" option
		AVSampleFormat m_format;
	};
	// The sample formats the resampler can produce, in order of preference.
	static const std::vector<SampleFormatData> SUPPORTED_SAMPLE_FORMATS;

	// Samples per frame for codecs that take any frame size.
	static constexpr unsigned int DEFAULT_FRAME_SAMPLES = 1024;

public:
	// Takes ownership of `codec_context`, which PrepareStream has set up. Throws LibavException.
	AudioEncoder(Muxer* muxer, AVStream* stream, AVCodecContext* codec_context, const AVCodec* codec,
				 AVDictionary** options);
	~AudioEncoder() override;

	// Whether `codec_name` is an installed audio encoder that takes one of the supported sample formats.
	static bool AVCodecIsSupported(const QString& codec_name);

	// Checks the channel count and sample rate, fills the codec context and stream (default channel
	// layout for the count), applies the options it knows (threads, qscale, sampleformat) and puts
	// every other option into `options` for the codec, then chooses the sample format. `bit_rate`
	// is in bit/s. Logs and throws LibavException on invalid settings.
	static void PrepareStream(AVStream* stream, AVCodecContext* codec_context, const AVCodec* codec,
							  AVDictionary** options, const CodecOptions& codec_options, unsigned int bit_rate,
							  unsigned int channels, unsigned int sample_rate);

	unsigned int GetFrameSize(); // samples per frame
	AVSampleFormat GetSampleFormat();
	unsigned int GetChannels();
	unsigned int GetSampleRate();

protected:
	bool EncodeFrame(AVFrameWrapper* frame) override;

};
