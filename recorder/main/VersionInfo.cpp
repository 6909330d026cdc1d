/*
 * Builds the program caption and the version report. The report lists the compiler from its
 * predefined macros and pairs each library's header version with the version reported at run time.
 */
#include "main/VersionInfo.h"

#include <QStringList>
#include <QtGlobal>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

QString LibavVersionString(unsigned version) {
	// Unpacks the major<<16 | minor<<8 | micro packing used by libav. For example, 3933028 =
	// (60<<16) + (3<<8) + 100 gives "60.3.100".
	return QString("%1.%2.%3").arg((version >> 16) & 0xff).arg((version >> 8) & 0xff).arg(version & 0xff);
}

namespace {

QString CompilerLine() {
#if defined(__clang__)
	return QString("Compiler: Clang %1.%2.%3").arg(__clang_major__).arg(__clang_minor__).arg(__clang_patchlevel__);
#elif defined(__GNUC__)
	return QString("Compiler: GCC %1.%2.%3").arg(__GNUC__).arg(__GNUC_MINOR__).arg(__GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
	// _MSC_VER 1930 gives "19.30"; the third part is the build number taken from the low five
	// digits of _MSC_FULL_VER.
	return QString("Compiler: MSVC %1.%2.%3").arg(_MSC_VER / 100).arg(_MSC_VER % 100).arg(_MSC_FULL_VER % 100000);
#else
	return QString("Compiler: unknown");
#endif
}

QString LibLine(const char* name, unsigned header, unsigned lib) {
	return QString("%1: header %2, lib %3").arg(name, LibavVersionString(header), LibavVersionString(lib));
}

}

QString GetProgramCaption() {
	return "Vistrel 0.4.4";
}

QString GetVersionInfo() {
	QStringList lines;
	lines << GetProgramCaption();
	lines << "Screen recording for the desktop, written by the Vistrel team.";
	lines << "Built on Qt and FFmpeg; licensed under the GNU General Public License, version 3.";
	lines << CompilerLine();
	// QT_VERSION_STR is fixed when the program is built, while qVersion() reports the Qt library
	// actually loaded at run time.
	lines << QString("Qt: header %1, lib %2").arg(QT_VERSION_STR, qVersion());
	lines << LibLine("libavformat", LIBAVFORMAT_VERSION_INT, avformat_version());
	lines << LibLine("libavcodec", LIBAVCODEC_VERSION_INT, avcodec_version());
	lines << LibLine("libavutil", LIBAVUTIL_VERSION_INT, avutil_version());
	lines << LibLine("libswscale", LIBSWSCALE_VERSION_INT, swscale_version());
	return lines.join("\n");
}
