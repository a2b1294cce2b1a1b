// What every Windows part of the program needs of the system's text: the
// words for an error code, and text between UTF-8 and UTF-16. Shared by
// the file seam and the terminal on Windows, below both.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

namespace WinApi {

// The system's words for the code, without the final full stop and line
// end, e.g. "The process cannot access the file because it is being used
// by another process"; "error N" when the system has none.
std::string windowsErrorText(DWORD code);

std::wstring wideFromUtf8(std::string_view text);
std::string utf8FromWide(std::wstring_view text);

}   // namespace WinApi
