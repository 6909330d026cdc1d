#include "QMain.h"

#include "av/Exceptions.h"
#include "gui/HotkeyListener.h"
#include "gui/MainWindow.h"
#include "gui/PageRecord.h"
#include "main/CPUFeatures.h"
#include "main/CommandLineOptions.h"
#include "main/Icons.h"
#include "main/Logger.h"
#include "main/Translations.h"
#include "main/VersionInfo.h"
#include "platform/ControlSignals.h"
#include "platform/Display.h"
#include "processing/Benchmark.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include <atomic>
#include <cstdlib>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Network protocols must be ready before any output is opened; done once, before qMain.
struct AVGlobal {
	AVGlobal() { avformat_network_init(); }
} g_av_global;

// The window while the event loop runs. The GUI toolkit ends the process with exit() when it loses
// its display; what was recorded is saved before that.
std::atomic<MainWindow*> g_running_window{nullptr};

void SaveOnExit() {
	MainWindow* window = g_running_window.exchange(nullptr);
	if(window != nullptr)
		window->GetPageRecord()->SaveOnExit();
}

int RunProgram(CommandLineOptions& options, bool headless) {

	try {
		options.Parse();
	} catch(const CommandLineException&) {
		return 1;
	}
	if(!CommandLineOptions::GetBenchmark() && !CommandLineOptions::GetGui())
		return 0;

	if(!CommandLineOptions::GetLogFile().isEmpty())
		Logger::GetInstance()->SetLogFile(CommandLineOptions::GetLogFile());
	if(CommandLineOptions::GetRedirectStderr()) {
		try {
			Logger::GetInstance()->RedirectStderr();
		} catch(const std::runtime_error&) {
			// Not fatal: library messages then go to the console only.
			Logger::LogWarning("[qMain] " + QCoreApplication::translate("QMain", "Warning: Can't redirect stderr to the log!"));
		}
	}

	Logger::LogInfo("==================== " + QCoreApplication::translate("QMain", "Vistrel started") + " ====================");
	Logger::LogInfo(GetVersionInfo());
	Logger::LogInfo("[qMain] " + QCoreApplication::translate("QMain", "Session: %1").arg(QString::fromStdString(Platform::GetDisplaySessionReason())));
	if(CommandLineOptions::GetGui())
		options.AdoptOldSettingsFile();
	CPUFeatures::Detect();
	LoadIcons();
	if(CommandLineOptions::GetBenchmark())
		Benchmark();

	int exit_code = 0;
	if(CommandLineOptions::GetGui() && headless) {
		Logger::LogError("[qMain] " + QCoreApplication::translate("QMain", "Error: No display available! Set DISPLAY, or start the recorder with scripts/run.sh, which provides a virtual display."));
		exit_code = 1;
	} else if(CommandLineOptions::GetGui()) {
		// Signals from outside (termination, start/pause, save) are caught before the window appears,
		// so a request that comes early is not lost, and handled by the event loop once it runs.
		QObject control_watcher;
		MainWindow* window = nullptr;
		int control_descriptor = Platform::InstallControlSignals();
		if(control_descriptor >= 0) {
			QSocketNotifier* notifier = new QSocketNotifier(control_descriptor, QSocketNotifier::Read, &control_watcher);
			QObject::connect(notifier, &QSocketNotifier::activated, &control_watcher, [&window]() {
				for(Platform::ControlRequest request : Platform::ReadControlRequests()) {
					if(window != nullptr)
						window->OnControlRequest(request);
				}
			});
		}
		HotkeyListener hotkey_listener;
		std::unique_ptr<MainWindow> main_window(new MainWindow());
		window = main_window.get();
#if QT_CONFIG(xcb)
		if(auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>())
			Platform::KeepRunningWhenDisplayIsLost(x11->display());
#endif
		static bool exit_handler_installed = (std::atexit(SaveOnExit) == 0);
		(void) exit_handler_installed;
		g_running_window = window;
		exit_code = QApplication::exec();
		// On Windows the GUI toolkit ends the event loop itself when the session ends, maybe before the
		// termination request for it was read: that termination is carried through, so what was
		// recorded is saved (the system waits for the program meanwhile).
		while(Platform::SessionIsEnding() && !window->HasTerminated()) {
			window->OnControlRequest(Platform::ControlRequest::TERMINATE);
			if(!window->HasTerminated())
				exit_code = QApplication::exec();
		}
		g_running_window = nullptr;
		window = nullptr;
		main_window.reset();
	}

	Logger::LogInfo("==================== " + QCoreApplication::translate("QMain", "Vistrel stopped") + " ====================");
	return exit_code;
}

}

int qMain(int argc, char* argv[], bool headless) {

	// A console that goes away must not end the program (a recording would be lost).
	Platform::KeepRunningOnBrokenPipe();

	QApplication application(argc, argv);
	QApplication::setApplicationName("Vistrel");

	QStringList locale_names = LocaleNameList(QLocale::system().name());

	QTranslator translator_qt;
	InstallFirstTranslation(translator_qt, "qt_", locale_names, QLibraryInfo::path(QLibraryInfo::TranslationsPath));

	// Next to the program (build tree, deployment folder), else in <prefix>/share/vistrel of a system
	// install: one folder, the one of this program's own install.
	QTranslator translator_program;
	InstallFirstTranslation(translator_program, "cadrolux_", locale_names, GetApplicationSystemDir("translations"));

	QApplication::setQuitOnLastWindowClosed(false);

	int exit_code;
	{
		Logger logger;
		try {
			CommandLineOptions options;
			exit_code = RunProgram(options, headless);
		} catch(const std::exception& e) {
			// Failures the program cannot go on from (such as no per-user folder) were logged where
			// they happened; end cleanly instead of aborting.
			Logger::LogError("[qMain] " + QCoreApplication::translate("QMain", "Error: Start-up failed (%1)!").arg(e.what()));
			exit_code = 1;
		}
	}
	return exit_code;
}
