// Usage: logger_probe LOGFILE SCENARIO [ARGUMENT]
// Sets up the logger like the program does (log file, then stderr redirection), writes to stderr
// or starts children according to SCENARIO, and exits, destroying the logger.
#include "main/Logger.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include <chrono>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void WriteStderr(const std::string& s) {
	ssize_t r = write(2, s.data(), s.size());
	(void) r;
}

// Waits up to 10 s for a file that a child creates when it has done its part.
void WaitForFile(const QString& path) {
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while(!QFileInfo::exists(path) && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}

extern char** environ;

int main(int argc, char* argv[]) {
	if(argc < 3)
		return 2;
	std::string scenario = argv[2];
	// Opening a URL needs the GUI toolkit (on a display); everything else runs without.
	std::unique_ptr<QCoreApplication> app;
	if(scenario == "open-url")
		app.reset(new QGuiApplication(argc, argv));
	else
		app.reset(new QCoreApplication(argc, argv));
	{
		Logger logger;
		logger.SetLogFile(argv[1]);
		logger.RedirectStderr();
		Logger::LogInfo("info line");
		Logger::LogWarning("warning line");
		Logger::LogError("error line");
		if(scenario == "long") {
			WriteStderr(std::string(10000, 'x') + "\n");
		} else if(scenario == "threads") {
			// Two threads write many lines each; every line must arrive whole.
			auto writer = [](char c) {
				for(int i = 0; i < 200; ++i)
					WriteStderr(std::string(100, c) + "\n");
			};
			std::thread a(writer, 'a'), b(writer, 'b');
			for(int i = 0; i < 200; ++i)
				Logger::LogInfo(QString(100, 'c'));
			a.join();
			b.join();
		} else if(scenario == "unterminated") {
			WriteStderr("complete\r\nabc");
		} else if(scenario == "open-url" && argc == 4) {
			// As the program opens a folder or a link. ARGUMENT is a folder; the xdg-open found in PATH
			// creates "done" there when it has started what it leaves running.
			QString folder = argv[3];
			if(!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
				return 3;
			WaitForFile(folder + "/done");
		} else if(scenario == "spawn-child" && argc == 4) {
			// A child started without fork handlers inherits descriptor 2 as it is: the capture.
			// ARGUMENT: how long it lives (seconds).
			pid_t pid;
			char sleep_name[] = "sleep";
			char* child_argv[] = {sleep_name, argv[3], nullptr};
			if(posix_spawnp(&pid, "sleep", nullptr, nullptr, child_argv, environ) != 0)
				return 3;
			Logger::LogInfo("child " + QString::number(pid));
		}
		// Give the capture thread a moment so its lines precede the final one in the file.
		usleep(100000);
		Logger::LogInfo("last line");
	}
	// After the logger is gone, descriptor 2 is the original stderr again.
	WriteStderr("after logger\n");
	app.reset();
	return 0;
}
