/*
 * Starts private Xvfb and PulseAudio servers on demand, once per process, keeps them in globals
 * guarded by one mutex, and points DISPLAY and PULSE_SERVER at them. After the first attempt, each
 * start function only reports the stored error, except that a healthy audio server whose daemon
 * has stopped is launched again with the same script and socket. The address getters fall back to
 * the environment when no private server exists. The pactl helpers send their commands to that
 * address.
 */
#include "support/TestServers.h"

#include "support/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

namespace testsupport {

// A CI variable that is empty or "false" counts as not running under CI.
bool InCI() {
	const char* ci = getenv("CI");
	return ci != nullptr && *ci != '\0' && std::string(ci) != "false";
}

namespace {

struct XServer {
	ChildProcess process;
	std::string display;
	std::string error;
};

struct AudioServer {
	std::unique_ptr<QTemporaryDir> dir;
	ChildProcess process;
	std::string address;
	std::string error;
};

std::mutex g_mutex;
std::unique_ptr<XServer> g_x_server;
std::unique_ptr<AudioServer> g_audio_server;

void StartX(XServer& server) {
	if(!HaveProgram("Xvfb")) {
		server.error = "Xvfb is not installed (scripts/install-deps.sh installs it)";
		return;
	}
	int fds[2];
	if(pipe(fds) != 0) {
		server.error = "pipe failed";
		return;
	}
	// With -displayfd, Xvfb picks a free display and writes its number to the pipe's write end,
	// which the child is given.
	server.process.Start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
						  "-nolisten", "tcp", "-noreset", "+extension", "RANDR"}, {}, fds[1]);
	// Closing the parent's copy of the write end makes read see end of file if Xvfb dies, instead
	// of waiting out the poll timeout.
	close(fds[1]);
	// Xvfb writes the display number it chose once it accepts connections.
	std::string number;
	pollfd p = {fds[0], POLLIN, 0};
	// Each poll waits up to 10 s for the next byte; a timeout, end of file or newline ends the
	// number.
	while(poll(&p, 1, 10000) > 0) {
		char c;
		if(read(fds[0], &c, 1) != 1 || c == '\n')
			break;
		number += c;
	}
	close(fds[0]);
	if(number.empty()) {
		server.process.Stop();
		server.error = "Xvfb did not start";
		return;
	}
	server.display = ":" + number;
	setenv("DISPLAY", server.display.c_str(), 1);
}

// Starts the daemon in the server's folder, on its socket. False (with the reason) if it does not come up.
bool LaunchAudioDaemon(AudioServer& server) {
	std::string dir = server.dir->path().toStdString();
	// The daemon's home, runtime and state paths all point into the private folder; the empty
	// DISPLAY keeps it off X.
	std::vector<std::string> env = {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "PULSE_RUNTIME_PATH=" + dir,
									"PULSE_STATE_PATH=" + dir, "DISPLAY="};
	server.process.Start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=false",
						  "-F", dir + "/vistrel.pa"}, env);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
	// Asks pactl info every 50 ms, for up to 15 s, until the daemon answers; stops early if the
	// process has exited.
	while(std::chrono::steady_clock::now() < deadline) {
		if(!server.process.IsRunning())
			break;
		if(RunCommand({"pactl", "info"}, {"PULSE_SERVER=" + server.address}, nullptr) == 0)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	server.process.Stop();
	server.error = "the private PulseAudio daemon did not start";
	return false;
}

void StartAudio(AudioServer& server) {
	if(!HaveProgram("pulseaudio") || !HaveProgram("pactl")) {
		server.error = "pulseaudio or pactl is not installed (scripts/install-deps.sh installs them)";
		return;
	}
	// The folder lives in the server object so that the socket and the script remain for later
	// relaunches.
	server.dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/vistrel-pulse-XXXXXX");
	std::string dir = server.dir->path().toStdString();
	std::string socket = dir + "/native";
	{
		std::ofstream script(dir + "/vistrel.pa");
		script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
			   << "load-module module-null-sink sink_name=vistrel_sink rate=48000 channels=2\n"
			   << "set-default-sink vistrel_sink\n"
			   << "load-module module-sine-source source_name=vistrel_mic rate=48000 frequency=" << int(MIC_TONE_HZ) << "\n"
			   << "set-default-source vistrel_mic\n"
			   << "load-module module-sine sink=vistrel_sink frequency=" << int(SINK_TONE_HZ) << "\n"
			   << "load-module module-null-sink sink_name=vistrel_line rate=48000 channels=2\n"
			   << "load-module module-sine sink=vistrel_line frequency=" << int(LINE_TONE_HZ) << "\n";
	}
	// Set before launching, because LaunchAudioDaemon probes this address with pactl.
	server.address = "unix:" + socket;
	if(LaunchAudioDaemon(server))
		setenv("PULSE_SERVER", server.address.c_str(), 1);
}

}

bool StartXServer(std::string* why) {
	std::lock_guard<std::mutex> lock(g_mutex);
	// Only the first call tries to start the server; a failure is kept and reported to every later
	// caller without a retry.
	if(g_x_server == nullptr) {
		g_x_server = std::make_unique<XServer>();
		StartX(*g_x_server);
	}
	*why = g_x_server->error;
	return g_x_server->error.empty();
}

std::string XDisplayName() {
	std::lock_guard<std::mutex> lock(g_mutex);
	if(g_x_server != nullptr)
		return g_x_server->display;
	const char* outer = getenv("DISPLAY");
	return (outer != nullptr)? outer : std::string();
}

bool StartAudioServer(std::string* why) {
	std::lock_guard<std::mutex> lock(g_mutex);
	if(g_audio_server == nullptr) {
		g_audio_server = std::make_unique<AudioServer>();
		StartAudio(*g_audio_server);
	} else if(g_audio_server->error.empty() && !g_audio_server->process.IsRunning()) {
		LaunchAudioDaemon(*g_audio_server);
	}
	*why = g_audio_server->error;
	return g_audio_server->error.empty();
}

void KillAudioServer() {
	std::lock_guard<std::mutex> lock(g_mutex);
	if(g_audio_server != nullptr)
		g_audio_server->process.Kill();
}

std::string AudioServerAddress() {
	std::lock_guard<std::mutex> lock(g_mutex);
	if(g_audio_server != nullptr)
		return g_audio_server->address;
	const char* outer = getenv("PULSE_SERVER");
	return (outer != nullptr)? outer : std::string();
}

bool SuspendDefaultSink(bool suspended) {
	return RunCommand({"pactl", "suspend-sink", "vistrel_sink", suspended? "1" : "0"}, {"PULSE_SERVER=" + AudioServerAddress()}, nullptr) == 0;
}

AudioServerModules::~AudioServerModules() {
	// Unloads newest first, the reverse of loading order.
	for(auto it = m_modules.rbegin(); it != m_modules.rend(); ++it)
		RunCommand({"pactl", "unload-module", *it}, {"PULSE_SERVER=" + AudioServerAddress()}, nullptr);
}

std::string AudioServerModules::Load(std::vector<std::string> args, std::string* error) {
	args.insert(args.begin(), {"pactl", "load-module"});
	std::string out;
	if(RunCommand(args, {"PULSE_SERVER=" + AudioServerAddress()}, &out) != 0) {
		*error = out;
		return std::string();
	}
	// Trimmed so that the trailing newline of pactl's output does not keep Unload from matching
	// the index.
	m_modules.push_back(QString::fromStdString(out).trimmed().toStdString());
	return m_modules.back();
}

bool AudioServerModules::Unload(const std::string& index) {
	auto it = std::find(m_modules.begin(), m_modules.end(), index);
	if(it == m_modules.end())
		return false;
	// The index is forgotten even when pactl fails, so the destructor does not try to unload it
	// again.
	m_modules.erase(it);
	return RunCommand({"pactl", "unload-module", index}, {"PULSE_SERVER=" + AudioServerAddress()}, nullptr) == 0;
}

}
