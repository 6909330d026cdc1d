#include "platform/Console.h"

namespace Platform {

// A program on Linux has the standard streams it was started with, console or not.
void UseParentConsole() {}

}
