// What the program's screens look like through the terminal, shared by the
// end-to-end tests: the palette indices its colours arrive as, the menu at
// start-up and the closing screen.
#pragma once

#include <string>
#include <vector>

#include "MenuStartRows.h"

namespace e2e {

constexpr int screenRows = 25;

// The terminal's palette indices of the program's colours (the text
// palette's blue-green-red order becomes ANSI's red-green-blue).
constexpr int black = 0;
constexpr int red = 1;
constexpr int cyan = 6;
constexpr int lightGrey = 7;
constexpr int darkGrey = 8;
constexpr int yellow = 11;

// The warning before the proceed question, for an archive of another
// release, and the question itself.
inline const std::vector<std::string> warningLines = {
    "It seems that your EUSECODE.FLX file does not contain the same data as the one",
    "I tested this on. I strongly recommend you backup up the file EUSECODE.FLX",
    "before proceeding.",
    "",
};
constexpr const char* proceedPrompt = "Proceed anyway (Y/N)? ";
// rowText() trims, so a prompt with nothing typed reads without its blank.
constexpr const char* emptyPromptRow = "Proceed anyway (Y/N)?";

// The menu as it shows at start-up, in the terminal's characters.
inline const std::vector<std::string> menuStartScreen = menuStartRows("\u2192", "\u25A0");

// The line on standard error, below the closing screen, after a save that
// the journal recorded.
inline const std::string undoNote = "korvid: korvid --undo reverses this save";

// The title block, an empty row and the result line; the rest blank but,
// after a save, the line that says it can be undone.
inline std::vector<std::string> closingScreen(const std::string& result)
{
    std::vector<std::string> rows = {
        "Korvid", std::string(26, '='), "v1.01 - 30th of November, 1996", "Cheat menu option editor", "",
        result};
    if (result == "Changes saved")
        rows.push_back(undoNote);
    rows.resize(screenRows);
    return rows;
}

// The closing screen with a plain line from standard error below the
// result line, as the terminal wraps it at 80 columns.
inline std::vector<std::string> closingScreenWithNote(const std::string& result, const std::string& note)
{
    std::vector<std::string> rows = closingScreen(result);
    for (std::size_t at = 0, row = 6; at < note.size() && row < rows.size(); at += 80, ++row) {
        rows[row] = note.substr(at, 80);
        rows[row].erase(rows[row].find_last_not_of(' ') + 1);   // rows read with trailing blanks trimmed
    }
    return rows;
}

}   // namespace e2e
