// The program's arguments, as the portable code reads them: UTF-8 text.
// One implementation per platform, beside its file seam, since Windows
// decides one case of its command line by what the file system holds.
#pragma once

#include <string>
#include <vector>

namespace Platform {

// The arguments after the program's name, in UTF-8. On POSIX: argv's bytes
// as they are. On Windows: the wide command line (GetCommandLineW) split by
// splitCommandLine() (platform/windows/CommandLineText.h), so that a name
// outside the ANSI code page arrives whole and a quoted folder that ends
// with a backslash is that folder; argc and argv, which the C runtime made
// in the ANSI code page, are not read.
std::vector<std::string> programArguments(int argc, char** argv);

}   // namespace Platform
