#pragma once

#include <QString>

// "Vistrel 0.4.4": the program's name and version, the title of its windows and message boxes.
QString GetProgramCaption();

// The multi-line version text: program, credits, compiler, and the Qt and libav versions the program
// was built against next to the ones it runs with.
QString GetVersionInfo();

// A libav version number as "major.minor.micro".
QString LibavVersionString(unsigned version);
