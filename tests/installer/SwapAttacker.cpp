// The attacker of the installer tests, run as another account: in a folder it owns, it keeps
// exchanging the entry NAME with a symbolic link to TARGET (renameat2 with RENAME_EXCHANGE), so that a
// program that creates NAME and then changes it by name changes TARGET instead. Ends after SECONDS or
// when STOP_FILE exists, and prints how many exchanges succeeded.
//
//   swap_attacker FOLDER NAME TARGET SECONDS STOP_FILE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
	if(argc != 6)
		return 2;
	int dir = open(argv[1], O_PATH | O_DIRECTORY);
	if(dir == -1)
		return 2;
	std::string name = argv[2], link = "." + name + ".link";
	unlinkat(dir, link.c_str(), 0);
	if(symlinkat(argv[3], dir, link.c_str()) != 0)
		return 2;
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));
	long exchanges = 0;
	for(long i = 0; std::chrono::steady_clock::now() < end; ++i) {
		if(renameat2(dir, name.c_str(), dir, link.c_str(), RENAME_EXCHANGE) == 0)
			++exchanges;
		if(i % 4096 == 0 && access(argv[5], F_OK) == 0)
			break;
	}
	std::printf("%ld\n", exchanges);
	return 0;
}
