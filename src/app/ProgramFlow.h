// The steps of a run that main() strings together.
#pragma once

#include <string_view>

#include "console/Console.h"

constexpr std::string_view resultReadError = "Error reading data from file EUSECODE.FLX";

// The two lines for a game directory without the archive.
void reportMissingArchive(Console::Terminal& term);

// Warns that the archive is not the release the patch was made for and
// asks whether to go on; true when the answer starts with Y.
bool confirmUnexpectedRelease(Console::Terminal& term);

// Clears the screen and shows the title block and the result line.
void showClosingScreen(Console::Terminal& term, std::string_view result);
