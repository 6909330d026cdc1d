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
#include "platform/ControlChannel.h"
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
#include <string>
#include <vector>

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

// --control ACTION: the request goes to the running instance, and the exit code says whether it was
// carried out. Needs no display: no window is made.
int RunControlCommand(Platform::ControlAction action) {
	QString name = Platform::ControlActionName(action);
	std::string error;
	std::string address = Platform::DefaultControlAddress(&error);
	Platform::ControlReply reply;
	if(address.empty())
		reply.text = error;
	else
		reply = Platform::SendControlRequest(address, action, Platform::CONTROL_ANSWER_TIMEOUT_MS);
	switch(reply.status) {
		case Platform::ControlReply::Status::DONE: {
			return 0;
		}
		case Platform::ControlReply::Status::NO_INSTANCE: {
			Logger::LogError("[qMain] " + QCoreApplication::translate("QMain", "Error: No running Vistrel instance of this user to control."));
			return 1;
		}
		case Platform::ControlReply::Status::NOT_DONE: {
			Logger::LogError("[qMain] " + QCoreApplication::translate("QMain", "Error: The running instance did not carry out '%1': %2")
							 .arg(name, QString::fromStdString(reply.text)));
			return 1;
		}
		case Platform::ControlReply::Status::FAILED: {
			break;
		}
	}
	Logger::LogError("[qMain] " + QCoreApplication::translate("QMain", "Error: Can't send '%1' to the running instance (%2)!")
					 .arg(name, QString::fromStdString(reply.text)));
	return 1;
}

// The control channel of the running instance, or null when there is none (logged).
std::unique_ptr<Platform::ControlChannel> ListenForControlCommands() {
	std::string error;
	std::string address = Platform::DefaultControlAddress(&error);
	bool another_instance = false;
	std::unique_ptr<Platform::ControlChannel> channel;
	if(!address.empty())
		channel = Platform::OpenControlChannel(address, &another_instance, &error);
	if(another_instance) {
		// Not a fault: this instance records as well, only the command line speaks to the other one.
		Logger::LogInfo("[qMain] " + QCoreApplication::translate("QMain", "Another Vistrel instance of this user is running: 'vistrel --control' reaches that one, not this one."));
	} else if(channel == nullptr) {
		Logger::LogWarning("[qMain] " + QCoreApplication::translate("QMain", "Warning: 'vistrel --control' can't reach this instance (%1)!")
						   .arg(QString::fromStdString(error)));
	}
	return channel;
}

int RunProgram(CommandLineOptions& options, bool headless) {

	try {
		options.Parse();
	} catch(const CommandLineException&) {
		return 1;
	}
	if(CommandLineOptions::HasControlAction())
		return RunControlCommand(CommandLineOptions::GetControlAction());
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
		// Signals and requests of `vistrel --control` from outside (termination, start/pause, save,
		// cancel) are taken in before the window appears, so a request that comes early is not lost, and
		// handled by the event loop once it runs. The channel outlives its watcher.
		std::unique_ptr<Platform::ControlChannel> control_channel = ListenForControlCommands();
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
		if(control_channel != nullptr) {
			QSocketNotifier* notifier = new QSocketNotifier(control_channel->GetEventDescriptor(), QSocketNotifier::Read, &control_watcher);
			QObject::connect(notifier, &QSocketNotifier::activated, &control_watcher, [&window, &control_channel]() {
				std::vector<std::string> refused;
				// Answering may run the event loop (a save encodes what is queued), which may bring this
				// here again: each call is held by the invocation that read it.
				std::vector<std::unique_ptr<Platform::ControlCall>> calls = control_channel->ReadCalls(&refused);
				for(const std::string& peer : refused) {
					Logger::LogWarning("[qMain] " + QCoreApplication::translate("QMain", "Warning: A control request from %1 was refused, only this user's programs may control the recording!")
									   .arg(QString::fromStdString(peer)));
				}
				for(std::unique_ptr<Platform::ControlCall>& call : calls) {
					QString error = (window != nullptr)? window->OnControlAction(call->GetAction())
													   : QCoreApplication::translate("QMain", "the program is still starting");
					call->Answer(error.toStdString());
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
		if(exit_code == 0)
			exit_code = window->GetExitCode();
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
