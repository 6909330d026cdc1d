// Stands in for pkexec in the installer's tests. The test installs it setuid root, executable only by
// the group of the user who installs, and puts it first on that user's PATH. It does what pkexec does
// once the authorisation prompt has been answered: the caller's id in PKEXEC_UID, a clean environment,
// root as real and effective user (the caller's umask kept), and the program run in its own place. Or
// it answers as VISTREL_TEST_PKEXEC asks:
//   decline       the prompt was dismissed (126)
//   unauthorised  pkexec's refusal, with its message (127)
//   plant-log     a link where the worker's log will be created, then as accepted
//   killed        the program runs, and is killed (SIGKILL) once its log has its first "Installed" line
//   wait:FILE     the prompt stays open until FILE exists (then as accepted); meanwhile FILE.asked
//                 holds the program's name as the prompt shows it
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
	if(argc < 2)
		return 127;
	const char* mode_text = std::getenv("VISTREL_TEST_PKEXEC");
	std::string mode = (mode_text != nullptr) ? mode_text : "accept";
	if(mode == "decline") {
		std::fprintf(stderr, "Error executing command as another user: Request dismissed\n");
		return 126;
	}
	if(mode == "unauthorised") {
		std::fprintf(stderr, "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n");
		return 127;
	}
	const std::string WAIT = "wait:";
	if(mode.compare(0, WAIT.size(), WAIT) == 0) {
		std::string go = mode.substr(WAIT.size());
		std::ofstream(go + ".asked") << argv[1];
		while(access(go.c_str(), F_OK) != 0)
			usleep(10000);
	}
	if(mode == "plant-log" && argc >= 5 && symlink("/etc/hostname", argv[4]) != 0)
		return 127;
	std::string caller = std::to_string(getuid());
	if(setgroups(0, nullptr) != 0 || setgid(0) != 0 || setuid(0) != 0) {
		std::perror("pkexec stand-in");
		return 127;
	}
	clearenv();
	setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
	setenv("PKEXEC_UID", caller.c_str(), 1);
	if(mode == "killed" && argc >= 5) {
		pid_t worker = getpid();
		if(fork() == 0) {
			for(int i = 0; i < 12000; ++i) {
				std::ifstream log(argv[4]);
				std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
				if(text.find("Installed ") != std::string::npos) {
					kill(worker, SIGKILL);
					break;
				}
				usleep(5000);
			}
			_exit(0);
		}
	}
	execv(argv[1], argv + 1);
	std::fprintf(stderr, "Error executing command as another user: %s: %s\n", argv[1], std::strerror(errno));
	return 127;
}
