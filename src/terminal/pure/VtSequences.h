// Every escape sequence the console sends, in one place with its
// inventory. All are ECMA-48 / VT100 and none needs a query:
//   ESC [ ? 25 l / ESC [ ? 25 h   hide / show the text cursor
//   ESC [ ; fg ; 40 m             reset attributes, foreground, black background
//   ESC [ fg m                    foreground only (30-37, 90-97)
//   ESC [ m                       attributes back to the terminal's defaults (at the end)
//   ESC [ ; 7 m / ESC [ 7 m       reverse video, without colour (NO_COLOR: dark grey)
//   ESC [ 27 m                    reverse video off (NO_COLOR: every other colour)
//   ESC [ H  ESC [ J              home and erase the screen (every clear)
//   ESC [ H  ESC [ 2 J            home and erase the whole screen (the line input drawn again)
//   ESC [ r ; c H                 absolute cursor position (ESC [ r H for column 1)
//   ESC [ n A / B / C / D         cursor up / down / right / left by n
//   ESC [ n E / F                 n rows down / up, to column 1
//   ESC [ n G / ESC [ n d         to column n / to row n
//   ESC M                         one row up (never on the top row, where it scrolls)
//   ESC [ J                       erase to the end of the screen (line input)
//   ESC [ K / ESC [ n X           erase to the end of the row / n cells, the
//                                 cursor kept (frames: blanks, with a pen on black)
//   CR, LF, BS                    carriage return, line feed, backspace
//   BEL                           the line input's beep
// A count of 1 is left out, and so is a parameter of 0 in SGR (an empty
// parameter is 0 in ECMA-48, and every terminal reads it so). The
// alternate screen is never used: what the program showed stays when it
// ends. Pure: no I/O.
#pragma once

#include <string>
#include <string_view>

namespace Vt {

constexpr std::string_view csi = "\x1b[";   // starts every sequence but ESC M
constexpr std::string_view hideCursor = "\x1b[?25l";
constexpr std::string_view showCursor = "\x1b[?25h";
constexpr std::string_view resetAttributes = "\x1b[m";
constexpr std::string_view home = "\x1b[H";
constexpr std::string_view homeAndErase = "\x1b[H\x1b[J";
constexpr std::string_view homeAndEraseAll = "\x1b[H\x1b[2J";
constexpr std::string_view eraseBelow = "\x1b[J";
constexpr std::string_view eraseToRowEnd = "\x1b[K";
constexpr std::string_view reverseIndex = "\x1bM";
constexpr char bell = '\a';

// The final bytes of the moves by a count, in the order of their names.
constexpr char upFinal = 'A';
constexpr char downFinal = 'B';
constexpr char rightFinal = 'C';
constexpr char leftFinal = 'D';
constexpr char nextLineFinal = 'E';
constexpr char previousLineFinal = 'F';
constexpr char columnFinal = 'G';
constexpr char rowFinal = 'd';
constexpr char positionFinal = 'H';

// ESC [ n <final>, the count left out when it is 1.
inline std::string countedMove(int n, char final)
{
    std::string seq(csi);
    if (n != 1)
        seq += std::to_string(n);
    seq += final;
    return seq;
}

// ESC [ n X: n cells from the cursor on erased, the count left out when
// it is 1.
inline std::string eraseCells(int n)
{
    return countedMove(n, 'X');
}

// ESC [ r ; c H.
inline std::string cursorTo(int row, int col)
{
    return std::string(csi) + std::to_string(row) + ';' + std::to_string(col) + positionFinal;
}

// ESC [ r H: column 1 of row r.
inline std::string cursorToRow(int row)
{
    return std::string(csi) + std::to_string(row) + positionFinal;
}

// The SGR sequence of an ANSI colour code: with the pen unknown, attributes
// reset and the black background set too.
inline std::string colour(int ansiCode, bool penKnown)
{
    std::string seq(penKnown ? csi : std::string_view("\x1b[;"));
    seq += std::to_string(ansiCode);
    if (!penKnown)
        seq += ";40";
    seq += 'm';
    return seq;
}

// Without colour (NO_COLOR) the pen is only plain or reverse video: with
// the pen unknown, attributes reset first.
constexpr std::string_view reverseVideo = "\x1b[7m";
constexpr std::string_view resetToReverseVideo = "\x1b[;7m";
constexpr std::string_view reverseVideoOff = "\x1b[27m";

}   // namespace Vt
