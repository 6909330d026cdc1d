#include "output/FragmentedMp4.h"

#include "platform/OutputFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// The rewrite's texts, in a translation context of their own.
class FragmentedMp4 {
	Q_DECLARE_TR_FUNCTIONS(FragmentedMp4)
};

struct InputCloser {
	void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct OutputCloser {
	void operator()(AVFormatContext* context) const {
		if(context->pb != nullptr)
			avio_closep(&context->pb);
		avformat_free_context(context);
	}
};
struct PacketFree {
	void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

QString LibavErrorText(int error) {
	char text[AV_ERROR_MAX_STRING_SIZE] = {};
	av_strerror(error, text, sizeof(text));
	return QString::fromUtf8(text);
}

bool Copy(const QByteArray& from, const QByteArray& to, const QString& container, QString* error) {
	AVFormatContext* raw_input = nullptr;
	int res = avformat_open_input(&raw_input, from.constData(), nullptr, nullptr);
	if(res < 0) {
		*error = FragmentedMp4::tr("Can't read the recorded file (%1).").arg(LibavErrorText(res));
		return false;
	}
	std::unique_ptr<AVFormatContext, InputCloser> input(raw_input);
	if((res = avformat_find_stream_info(input.get(), nullptr)) < 0) {
		*error = FragmentedMp4::tr("Can't read the recorded file (%1).").arg(LibavErrorText(res));
		return false;
	}

	AVFormatContext* raw_output = nullptr;
	res = avformat_alloc_output_context2(&raw_output, nullptr, container.toUtf8().constData(), to.constData());
	if(res < 0 || raw_output == nullptr) {
		*error = FragmentedMp4::tr("Can't write the new file (%1).").arg(LibavErrorText(res));
		return false;
	}
	std::unique_ptr<AVFormatContext, OutputCloser> output(raw_output);
	for(unsigned int i = 0; i < input->nb_streams; ++i) {
		AVStream* in_stream = input->streams[i];
		AVStream* out_stream = avformat_new_stream(output.get(), nullptr);
		if(out_stream == nullptr || avcodec_parameters_copy(out_stream->codecpar, in_stream->codecpar) < 0) {
			*error = FragmentedMp4::tr("Can't write the new file (%1).").arg(LibavErrorText(AVERROR(ENOMEM)));
			return false;
		}
		out_stream->codecpar->codec_tag = 0;
		out_stream->time_base = in_stream->time_base;
	}
	if((res = avio_open(&output->pb, to.constData(), AVIO_FLAG_WRITE)) < 0) {
		*error = FragmentedMp4::tr("Can't write the new file (%1).").arg(LibavErrorText(res));
		return false;
	}
	AVDictionary* options = nullptr;
	av_dict_set(&options, "movflags", "faststart", 0);
	res = avformat_write_header(output.get(), &options);
	av_dict_free(&options);
	if(res < 0) {
		*error = FragmentedMp4::tr("Can't write the new file (%1).").arg(LibavErrorText(res));
		return false;
	}

	std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
	if(packet == nullptr)
		throw std::bad_alloc();
	for(;;) {
		res = av_read_frame(input.get(), packet.get());
		if(res == AVERROR_EOF)
			break;
		if(res < 0) {
			*error = FragmentedMp4::tr("Can't read the recorded file (%1).").arg(LibavErrorText(res));
			return false;
		}
		unsigned int index = (unsigned int) packet->stream_index;
		if(index >= output->nb_streams) {
			av_packet_unref(packet.get());
			continue;
		}
		av_packet_rescale_ts(packet.get(), input->streams[index]->time_base, output->streams[index]->time_base);
		packet->pos = -1;
		if((res = av_interleaved_write_frame(output.get(), packet.get())) < 0) {
			*error = FragmentedMp4::tr("Can't write the new file (%1).").arg(LibavErrorText(res));
			return false;
		}
	}
	// Moving the index to the front writes the whole file a second time: that is where a full disk shows.
	res = av_write_trailer(output.get());
	int close_res = avio_closep(&output->pb);
	if(res < 0 || close_res < 0) {
		*error = FragmentedMp4::tr("Can't write the new file (%1).").arg(LibavErrorText((res < 0)? res : close_res));
		return false;
	}
	return true;
}

}

QString GetFragmentedMovFlags(const QString& container) {
	if(container == "mp4" || container == "mov" || container == "ipod")
		// The index goes out with the first fragment, once the first packets are known, so it can hold
		// the edit list that keeps video and audio starting together despite B-frame delay.
		return "frag_keyframe+delay_moov+default_base_moof";
	return QString();
}

bool RewriteFragmentedFile(const QString& file, const QString& container, QString* error, int file_descriptor) {
	// Another file put at the name (or none there any more) is not the recording's to read or replace.
	auto still_ours = [&]() {
		if(file_descriptor == -1 || Platform::IsFileAt(file_descriptor, QFile::encodeName(file).toStdString()))
			return true;
		*error = FragmentedMp4::tr("The file was replaced or removed meanwhile.");
		return false;
	};
	if(!still_ours())
		return false;
	// A new name of our own in the same folder (same file system, so the rename is atomic).
	QString temporary_name;
	{
		// Only the name is kept: a temporary file stays open while its object lives, and Windows
		// renames no open file.
		QTemporaryFile temporary(file + "-XXXXXX.part");
		temporary.setAutoRemove(false);
		if(!temporary.open()) {
			*error = FragmentedMp4::tr("Can't write the new file (%1).").arg(temporary.errorString());
			return false;
		}
		// Made private, as temporary files are: the recording keeps the permissions it was created with.
		temporary.setPermissions(QFileInfo(file).permissions());
		temporary_name = temporary.fileName();
	}
	bool ok = Copy(QFile::encodeName(file), QFile::encodeName(temporary_name), container, error) && still_ours();
	if(ok) {
		std::error_code code;
		std::filesystem::rename(std::filesystem::path(QFile::encodeName(temporary_name).toStdString()),
								std::filesystem::path(QFile::encodeName(file).toStdString()), code);
		if(code) {
			*error = FragmentedMp4::tr("Can't write the new file (%1).").arg(QString::fromStdString(code.message()));
			ok = false;
		}
	}
	if(!ok)
		QFile::remove(temporary_name);
	return ok;
}
