#include "terminal/pure/LineEditor.h"

namespace Console {

namespace {

constexpr std::size_t tabStop = 8;

bool isBlank(char c)
{
    return c == ' ';
}

bool isFunctionKey(std::uint8_t scan)
{
    return (scan >= Scan::F1 && scan <= Scan::F10) || (scan >= Scan::ShiftF1 && scan <= Scan::AltF1 + 9) ||
           (scan >= Scan::F11 && scan <= Scan::AltF12);
}

// An action that can only be refused, reported as the beep it earns.
LineFeedResult beepUnless(bool done)
{
    return {LineStatus::Editing, !done};
}

LineFeedResult feedExtendedKey(LineEditor& line, std::uint8_t scan)
{
    switch (scan) {
    case 0x00: return {LineStatus::Break, false};   // Ctrl-Break
    case Scan::Left: moveLeft(line); return {};
    case Scan::Right: return beepUnless(moveRight(line));
    case Scan::Home: moveHome(line); return {};
    case Scan::End: moveEnd(line); return {};
    case Scan::Ins: toggleInsert(line); return {};
    case Scan::Del: deleteUnder(line); return {};
    case Scan::CtrlLeft: wordLeft(line); return {};
    case Scan::CtrlRight: wordRight(line); return {};
    case Scan::CtrlEnd: eraseToEnd(line); return {};
    default: return {LineStatus::Editing, !isFunctionKey(scan)};
    }
}

}   // namespace

bool typeByte(LineEditor& line, char byte)
{
    if (line.insertMode || line.cursor == line.text.size()) {
        if (line.text.size() >= maxLineLength)
            return false;
        line.text.insert(line.cursor, 1, byte);
    } else {
        line.text[line.cursor] = byte;
    }
    ++line.cursor;
    return true;
}

bool backspace(LineEditor& line)
{
    if (line.cursor == 0)
        return deleteUnder(line);
    --line.cursor;
    line.text.erase(line.cursor, 1);
    return true;
}

bool deleteUnder(LineEditor& line)
{
    if (line.cursor == line.text.size())
        return false;
    line.text.erase(line.cursor, 1);
    return true;
}

bool moveLeft(LineEditor& line)
{
    if (line.cursor == 0)
        return false;
    --line.cursor;
    return true;
}

bool moveRight(LineEditor& line)
{
    if (line.cursor == line.text.size()) {
        if (line.text.size() >= maxLineLength)
            return false;
        line.text += ' ';
    }
    ++line.cursor;
    return true;
}

void moveHome(LineEditor& line)
{
    line.cursor = 0;
}

void moveEnd(LineEditor& line)
{
    line.cursor = line.text.size();
}

void wordLeft(LineEditor& line)
{
    std::size_t at = line.cursor;
    while (at > 0 && isBlank(line.text[at - 1]))
        --at;
    while (at > 0 && !isBlank(line.text[at - 1]))
        --at;
    line.cursor = at;
}

void wordRight(LineEditor& line)
{
    std::size_t at = line.cursor;
    while (at < line.text.size() && !isBlank(line.text[at]))
        ++at;
    while (at < line.text.size() && isBlank(line.text[at]))
        ++at;
    line.cursor = at;
}

void eraseToEnd(LineEditor& line)
{
    line.text.erase(line.cursor);
}

bool tabToStop(LineEditor& line)
{
    const std::size_t blanks = tabStop - line.cursor % tabStop;
    for (std::size_t i = 0; i < blanks; ++i)
        if (!typeByte(line, ' '))
            return false;
    return true;
}

void eraseLine(LineEditor& line)
{
    line.text.clear();
    line.cursor = 0;
}

void toggleInsert(LineEditor& line)
{
    line.insertMode = !line.insertMode;
}

LineFeedResult feedLineKey(LineEditor& line, const Key& key)
{
    if (key.extended)
        return feedExtendedKey(line, key.code);

    const std::uint8_t byte = key.code;
    switch (byte) {
    case 0x0D: return {LineStatus::Done, false};
    case 0x03: return {LineStatus::Break, false};
    case 0x08: backspace(line); return {};
    case 0x09: return beepUnless(tabToStop(line));
    case 0x1B: eraseLine(line); return {};
    default: break;
    }
    if (byte < 0x20 || byte == 0x7F)
        return {};
    return beepUnless(typeByte(line, static_cast<char>(byte)));
}

Answer parseAnswer(std::string_view line)
{
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return {};
    std::string_view rest = line.substr(start);

    if (rest.front() == '"') {
        rest.remove_prefix(1);
        const std::size_t close = rest.find('"');
        if (close == std::string_view::npos)
            return {true, std::string(rest)};
        if (rest.find_first_not_of(' ', close + 1) != std::string_view::npos)
            return {false, {}};
        return {true, std::string(rest.substr(0, close))};
    }

    rest = rest.substr(0, rest.find_last_not_of(' ') + 1);
    if (rest.find(',') != std::string_view::npos)
        return {false, {}};
    return {true, std::string(rest)};
}

LineCell lineCell(int startCol, int cols, std::size_t pos)
{
    const int cell = startCol - 1 + static_cast<int>(pos);
    return {cell / cols + 1, cell % cols + 1};
}

int lineRows(int startCol, int cols)
{
    return lineCell(startCol, cols, maxLineLength).row;
}

void layLine(ScreenGrid& grid, int startCol, std::string_view text, std::uint8_t colour)
{
    const std::size_t first = cellIndex(grid, 1, startCol);
    for (std::size_t i = first; i < grid.cells.size(); ++i) {
        const std::size_t pos = i - first;
        grid.cells[i] =
            pos < text.size() ? Cell{static_cast<std::uint8_t>(text[pos]), colour} : Cell{' ', colour};
    }
}

}   // namespace Console
