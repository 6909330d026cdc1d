#pragma once

#include <QString>

// Where the program finds the files that are installed with it.
//
// A build tree or a deployment folder keeps them next to the program ("<dir>/translations",
// "<dir>/README.md"). A system install puts the program in <prefix>/bin, its data in
// <prefix>/share/vistrel and its documentation in <prefix>/share/doc/vistrel. Those folders are
// found relative to the program, so an install into any prefix, or a package unpacked into any
// folder, finds its own files and not those of another install.
//
// `program_dir` is the program's folder (QCoreApplication::applicationDirPath()). Nothing is
// created; any thread may call these.

// The data folder `subdir` ("translations", "output-profiles"): next to the program if it exists
// there, else in the installed data folder if it exists there. When neither exists, the path next to
// the program (which does not exist either).
QString FindProgramDataDir(const QString& program_dir, const QString& subdir);

// The documentation file `name` ("README.md"): next to the program, else in the installed
// documentation folder. Null when neither exists.
QString FindProgramDocFile(const QString& program_dir, const QString& name);
