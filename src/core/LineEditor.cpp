#include "core/LineEditor.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/VtOutput.h"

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

namespace {

int rowOf(const LineView& view, std::size_t pos)
{
    return (view.startCol - 1 + static_cast<int>(pos)) / view.width;
}

int colOf(const LineView& view, std::size_t pos)
{
    return (view.startCol - 1 + static_cast<int>(pos)) % view.width;
}

using Kind = OutputPiece::Kind;

// What pieces cost: the bytes a terminal is sent for them.
std::size_t costOf(const OutputPieces& pieces, bool utf8)
{
    return terminalBytes(pieces, utf8).size();
}

void append(OutputPieces& out, const OutputPieces& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// The cheapest way along one row from column from to column to (0-based),
// the cells between showing `glyphs` (code page bytes), where printing them
// again moves as well; glyphs is empty where that is not allowed.
OutputPieces moveAlongRow(int from, int to, bool pendingWrap, std::string_view glyphs, bool utf8)
{
    std::vector<OutputPieces> ways;
    OutputPieces home{plainPiece(Kind::Return)};
    if (to > 0)
        home.push_back(plainPiece(Kind::Right, to));
    ways.push_back(std::move(home));
    ways.push_back({plainPiece(Kind::ToColumn, to + 1)});
    if (to > from)
        ways.push_back({plainPiece(Kind::Right, to - from)});
    if (to < from)
        ways.push_back({plainPiece(Kind::Left, from - to)});
    // From a pending wrap terminals differ on a backspace and on printing.
    if (!pendingWrap) {
        if (to == from)
            return {};
        if (to < from)
            ways.push_back({plainPiece(Kind::Backspace, from - to)});
        if (to > from && !glyphs.empty())
            ways.push_back({textPiece(glyphs)});
    }
    return *std::min_element(ways.begin(), ways.end(), [utf8](const OutputPieces& a, const OutputPieces& b) {
        return costOf(a, utf8) < costOf(b, utf8);
    });
}

OutputPiece rowsMove(int from, int to)
{
    return plainPiece(to < from ? Kind::Up : Kind::Down, std::abs(to - from));
}

// Moves the terminal cursor to position to of the line.
void moveTo(LineView& view, std::size_t to, bool utf8, OutputPieces& out)
{
    const int row = view.pendingWrap ? rowOf(view, view.at) - 1 : rowOf(view, view.at);
    const int col = view.pendingWrap ? view.width - 1 : colOf(view, view.at);
    const int toRow = rowOf(view, to);
    const int toCol = colOf(view, to);
    if (toRow >= view.rows) {
        // Only the end of a text that fills its last row lies on a row not
        // there yet: a line end opens it (and scrolls when it must).
        if (toRow - 1 != row)
            out.push_back(rowsMove(row, toRow - 1));
        out.push_back(plainPiece(Kind::LineEnd));
        view.rows = toRow + 1;
    } else if (toRow != row) {
        out.push_back(rowsMove(row, toRow));
        append(out, moveAlongRow(col, toCol, false, {}, utf8));
    } else {
        std::string glyphs;
        if (toCol > col && !view.pendingWrap && to <= view.shown.size())
            glyphs = view.shown.substr(view.at, to - view.at);
        append(out, moveAlongRow(col, toCol, view.pendingWrap, glyphs, utf8));
    }
    view.at = to;
    view.pendingWrap = false;
}

// Prints the glyphs of text from the cursor on, as the cells they land in.
void printAt(LineView& view, std::string_view text, OutputPieces& out)
{
    if (text.empty())
        return;
    out.push_back(textPiece(text));
    view.at += text.size();
    view.rows = std::max(view.rows, rowOf(view, view.at - 1) + 1);
    view.pendingWrap = colOf(view, view.at) == 0;
}

}   // namespace

void updateLine(LineView& view, std::string_view text, std::size_t cursor, bool utf8, OutputPieces& out)
{
    const std::string old = view.shown;
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(old.begin(), old.end(), text.begin(), text.end()).first - old.begin());
    if (same == old.size() && same == text.size()) {
        moveTo(view, cursor, utf8, out);
        return;
    }
    // A text of the old length keeps its tail where it stands.
    std::size_t changedEnd = text.size();
    if (old.size() == text.size())
        while (old[changedEnd - 1] == text[changedEnd - 1])
            --changedEnd;

    moveTo(view, same, utf8, out);
    printAt(view, text.substr(same, changedEnd - same), out);
    view.shown = std::string(text);
    if (old.size() <= text.size()) {
        moveTo(view, cursor, utf8, out);
        return;
    }

    // The old tail beyond the new text goes: blanks printed over it, or the
    // erase to the end of the screen, whichever costs less with the move
    // after it. The erase would take the glyph a pending wrap stands on.
    LineView blanked = view;
    OutputPieces byBlanks;
    printAt(blanked, std::string(old.size() - text.size(), ' '), byBlanks);
    moveTo(blanked, cursor, utf8, byBlanks);
    if (!view.pendingWrap) {
        LineView erased = view;
        OutputPieces byErase{plainPiece(Kind::EraseBelow)};
        moveTo(erased, cursor, utf8, byErase);
        if (costOf(byErase, utf8) < costOf(byBlanks, utf8)) {
            append(out, byErase);
            view = erased;
            return;
        }
    }
    append(out, byBlanks);
    view = blanked;
}

}   // namespace Console
