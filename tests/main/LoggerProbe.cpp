// Usage: logger_probe LOGFILE SCENARIO
// Sets up the logger like the program does (log file, then stderr redirection), writes to stderr
// according to SCENARIO, and exits, destroying the logger.
#include "main/Logger.h"

#include <QCoreApplication>

#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void WriteStderr(const std::string& s) {
	ssize_t r = write(2, s.data(), s.size());
	(void) r;
}

}

int main(int argc, char* argv[]) {
	QCoreApplication app(argc, argv);
	if(argc != 3)
		return 2;
	std::string scenario = argv[2];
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
		}
		// Give the capture thread a moment so its lines precede the final one in the file.
		usleep(100000);
		Logger::LogInfo("last line");
	}
	// After the logger is gone, descriptor 2 is the original stderr again.
	WriteStderr("after logger\n");
	return 0;
}
