// The Windows command line, split into arguments: a program gets one line
// of UTF-16 text and splits it itself. Standard C++ alone, so that its
// rules are tested as a table; ProgramArguments.cpp serves it the line and
// the file system's answers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// Whether the text names an existing file or folder.
using NamesEntry = std::function<bool(const std::wstring&)>;

// The arguments after the program's name. The name ends at the first blank
// (space or tab) outside quotes, its quotes taken away. The arguments are
// read by the C runtime's rules: blanks outside quotes part them; a quote
// opens or closes a quoted stretch, where blanks are text and two quotes
// are one quote that goes on; 2n backslashes before a quote are n
// backslashes and the quote acts, 2n + 1 are n and a quote of the text;
// other backslashes are themselves.
//
// One addition, for a folder copied as a path or completed by a shell,
// which ends with a backslash before the closing quote ("C:\Games\My
// Game\"), where those rules read the quote as text and run on into the
// next argument (C:\Games\My Game" --list): when the last quote of an
// argument, as those rules read it, is one of the text after an odd run of
// backslashes, inside quotes, followed by a blank or the end of the line,
// and the argument names no existing file or folder (a quote is never part
// of a Windows name), that quote ends the argument, the backslashes before
// it kept as typed; the line goes on after it as a new argument.
std::vector<std::wstring> splitCommandLine(std::wstring_view line, const NamesEntry& namesEntry);

}   // namespace Platform
