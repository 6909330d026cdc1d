#pragma once

#include <QString>

// The multi-line version text: program, credits, compiler, and the Qt and libav versions the program
// was built against next to the ones it runs with.
QString GetVersionInfo();

// A libav version number as "major.minor.micro".
QString LibavVersionString(unsigned version);
