// What the program's screens look like through the terminal, shared by the
// end-to-end tests: the palette indices its colours arrive as, and the
// closing screen.
#pragma once

#include <string>
#include <vector>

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

// The title block, an empty row and the result line; the rest blank.
inline std::vector<std::string> closingScreen(const std::string& result)
{
    std::vector<std::string> rows = {"Korvid", std::string(26, '='), "v1.01 - 30th of November, 1996",
                                     "Cheat menu option editor", "", result};
    rows.resize(screenRows);
    return rows;
}

}  // namespace e2e
