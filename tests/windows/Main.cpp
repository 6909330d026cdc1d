// The Windows platform tests. A test that watches a process from outside starts this program again
// as a child in a mode of its own (ChildProcess.h).
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
	if(argc == 3 && std::strcmp(argv[1], CHILD_MODE_ARGUMENT) == 0)
		return RunChildMode(argv[2]);
	testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
