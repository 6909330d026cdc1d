#pragma once

#include "output/BaseEncoder.h"

#include <QCoreApplication>
#include <QString>

#include <vector>

// The encoder of the video stream. PrepareStream sets up the codec context from the user's
// settings and options and chooses the pixel format; the constructor opens the codec and starts
// the encoder thread. Frames must have the chosen size and pixel format and a pts in frames.
class VideoEncoder : public BaseEncoder {
	Q_DECLARE_TR_FUNCTIONS(VideoEncoder)

public:
	struct PixelFormatData {
		QString m_name; // the name used by the "pixelformat" option
		AVPixelFormat m_format;
		bool m_is_yuv;
	};
	// The pixel formats the converters can produce, in order of preference.
	static const std::vector<PixelFormatData> SUPPORTED_PIXEL_FORMATS;

	static constexpr unsigned int MAX_SIZE = 20000;

public:
	// Takes ownership of `codec_context`, which PrepareStream has set up. Throws LibavException.
	VideoEncoder(Muxer* muxer, AVStream* stream, AVCodecContext* codec_context, const AVCodec* codec,
				 AVDictionary** options);
	~VideoEncoder() override;

	// Whether `codec_name` is an installed video encoder that takes one of the supported pixel formats.
	static bool AVCodecIsSupported(const QString& codec_name);

	// Checks the size and frame rate, fills the codec context and stream, applies the options it
	// knows (threads, qscale, minrate, maxrate, bufsize in kbit/s, keyint, pixelformat) and puts
	// every other option into `options` for the codec, then chooses the pixel format and its colour
	// description. `bit_rate` is in bit/s. Logs and throws LibavException on invalid settings.
	static void PrepareStream(AVStream* stream, AVCodecContext* codec_context, const AVCodec* codec,
							  AVDictionary** options, const CodecOptions& codec_options, unsigned int bit_rate,
							  unsigned int width, unsigned int height, unsigned int frame_rate);

	unsigned int GetWidth();
	unsigned int GetHeight();
	unsigned int GetFrameRate(); // frames per second
	AVPixelFormat GetPixelFormat();
	// The colour-space code of the pixel converters (libswscale's SWS_CS_* numbers: 1 = BT.709,
	// 5 = BT.601, ...). RGB formats report 5; the converters ignore it for them.
	int GetColorSpace();

protected:
	bool EncodeFrame(AVFrameWrapper* frame) override;

};
