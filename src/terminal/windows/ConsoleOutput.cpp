// The console's output on Windows: straight output through WriteConsoleW,
// with the console's own wrapping and scrolling, its moves, erasures,
// colours and cursor as console calls; the grid's changed cells written
// with WriteConsoleOutputW in the fewest rectangles that hold exactly them,
// colours as console attributes, for the whole screen in the visible
// window, whatever the size of the buffer behind it, and for the line
// input's rows from the buffer's row where the prompt stands. Nothing is
// sent as an escape sequence, since not every console renders them.
//
// Every call costs: under wine each becomes writes to the terminal the
// console is drawn on. A frame looks at the buffer once, and from that
// look on keeps the cursor's place itself; a colour or a cursor place is
// set only where it changes; and a clear blanks nothing by itself, since
// the grid after it is written over the window, as its changes where the
// window shows the grid before.
#include <algorithm>

#include "terminal/pure/ConsoleOutputRects.h"
#include "terminal/windows/ConsoleDevice.h"
#include "winapi/SystemText.h"

namespace Console {

namespace {

using Kind = Console::OutputPiece::Kind;

// The cursor at (row, col) of the visible window, counted from 1, kept
// inside the window; `place` follows it. No call when it stands there.
void moveTo(HANDLE screen, WindowPlace& place, int row, int col)
{
    const Console::ConsoleWindowSize size = windowSizeOf(place);
    row = std::clamp(row, 1, std::max(size.rows, 1));
    col = std::clamp(col, 1, std::max(size.cols, 1));
    const COORD to{static_cast<SHORT>(place.window.Left + col - 1),
                   static_cast<SHORT>(place.window.Top + row - 1)};
    if (place.cursor.X == to.X && place.cursor.Y == to.Y)
        return;
    SetConsoleCursorPosition(screen, to);
    place.cursor = to;
}

// Blanks `count` cells from `from` on in the pen's colours.
void blank(Device& device, COORD from, DWORD count)
{
    DWORD done = 0;
    FillConsoleOutputCharacterW(device.screen, L' ', count, from, &done);
    FillConsoleOutputAttribute(device.screen, device.pen, count, from, &done);
}

// Blanks the visible window from (row, col) of it to its end.
void eraseWindowFrom(Device& device, const WindowPlace& place, int row, int col)
{
    const Console::ConsoleWindowSize size = windowSizeOf(place);
    for (int r = row; r <= size.rows; ++r) {
        const int first = r == row ? col : 1;
        if (first > size.cols)
            continue;
        blank(device,
              COORD{static_cast<SHORT>(place.window.Left + first - 1),
                    static_cast<SHORT>(place.window.Top + r - 1)},
              static_cast<DWORD>(size.cols - first + 1));
    }
}

void setCursorShown(Device& device, bool shown)
{
    CONSOLE_CURSOR_INFO info = device.savedCursor;
    info.bVisible = shown ? TRUE : FALSE;
    if (info.dwSize < 1 || info.dwSize > 100)
        info.dwSize = 25;
    SetConsoleCursorInfo(device.screen, &info);
}

// Without colour the console keeps its own colours for straight output, as
// a terminal keeps its own; the grid's cells show the shades. The console
// keeps the pen it was last given (or had at the start) until another.
void setPen(Device& device, WORD pen)
{
    if (device.pen == pen)
        return;
    device.pen = pen;
    SetConsoleTextAttribute(device.screen, device.pen);
}

bool writeConsoleText(HANDLE screen, std::u16string_view text)
{
    while (!text.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
        if (!WriteConsoleW(screen, reinterpret_cast<const wchar_t*>(text.data()), chunk, &written, nullptr) ||
            written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

// Straight text at the cursor. A line that fills the window's last column
// leaves the console's cursor on the next row already, where a terminal
// keeps the wrap pending: the CR LF that follows it is then not written, or
// it would leave an empty row. The console wraps and scrolls the text:
// where it left the cursor takes a look.
bool writeStraight(Device& device, std::u16string_view text, WindowPlace& place)
{
    forgetShown(device);
    if (device.wrappedAtEdge && text == u"\r\n") {
        device.wrappedAtEdge = false;
        return true;
    }
    device.wrappedAtEdge = false;
    const WindowPlace before = place;
    if (!writeConsoleText(device.screen, text))
        return false;
    place = placeOf(device.screen);
    const bool glyphs = !text.empty() && text.front() >= 0x20;
    if (glyphs && before.known) {
        const int end = before.cursor.X + static_cast<int>(text.size());
        device.wrappedAtEdge = end % std::max<int>(before.buffer.X, 1) == 0;
    }
    return true;
}

// The text's glyphs as the console's cells take them.
std::u16string glyphsOf(const Device& device, std::string_view text)
{
    std::u16string glyphs;
    glyphs.reserve(text.size());
    for (char byte : text)
        glyphs += Console::consoleGlyph(static_cast<std::uint8_t>(byte), device.glyphs);
    return glyphs;
}

// A move, an erasure or a grid's start, from the console's cursor.
void moveOrErase(Device& device, const Console::OutputPiece& piece, WindowPlace& place)
{
    device.wrappedAtEdge = false;
    const int row = place.cursor.Y - place.window.Top + 1;
    const int col = place.cursor.X - place.window.Left + 1;
    switch (piece.kind) {
    case Kind::GridAtCursor:
        // The frame's grid is what the rows from here show: the prompt's
        // cells it leaves alone, and blanks the output before it erased.
        device.lineOrigin = COORD{static_cast<SHORT>(place.cursor.X - (piece.col - 1)), place.cursor.Y};
        break;
    case Kind::ToRow: moveTo(device.screen, place, piece.row, 1); break;
    case Kind::ToPlace: moveTo(device.screen, place, piece.row, piece.col); break;
    case Kind::EraseBelow:
        eraseWindowFrom(device, place, row, col);
        forgetShown(device);
        break;
    case Kind::ClearForGrid:
        // The grid that follows is written over the whole window, and puts
        // the cursor where the frame has it.
        device.clearWaiting = true;
        device.lineOrigin.reset();
        break;
    default:   // the straight output's clear: home, then the whole window blanked
        moveTo(device.screen, place, 1, 1);
        eraseWindowFrom(device, place, 1, 1);
        forgetShown(device);
        device.lineOrigin.reset();
        break;
    }
}

bool carryOut(Device& device, const Console::OutputPiece& piece, WindowPlace& place)
{
    switch (piece.kind) {
    case Kind::Text: return writeStraight(device, glyphsOf(device, piece.text), place);
    case Kind::LineEnd: return writeStraight(device, u"\r\n", place);
    case Kind::PlainLineEnd: return writeStraight(device, u"\n", place);
    // A beep writes no cell: what the console shows stays known.
    case Kind::Bell: return writeConsoleText(device.screen, u"\a");
    case Kind::ShowCursor: setCursorShown(device, true); return true;
    case Kind::HideCursor: setCursorShown(device, false); return true;
    case Kind::Colour:
        setPen(device, device.monochrome ? device.savedAttributes
                                         : static_cast<WORD>(Console::consoleAttribute(piece.colour)));
        return true;
    case Kind::DefaultColours: setPen(device, device.savedAttributes); return true;
    default: moveOrErase(device, piece, place); return true;
    }
}

// Where a grid's cells go in the buffer: its top left and how far it may
// reach.
struct GridOrigin {
    COORD topLeft{0, 0};
    int rows = 0;
    int cols = 0;
};

// The line's rows below the buffer's last one are made by scrolling it up,
// as a terminal scrolls for a line end at its bottom: `rows` of the line
// then fit below its origin.
void makeLineRows(Device& device, WindowPlace& place, int rows)
{
    const int missing = device.lineOrigin->Y + rows - place.buffer.Y;
    if (missing <= 0)
        return;
    SetConsoleCursorPosition(device.screen, COORD{0, static_cast<SHORT>(place.buffer.Y - 1)});
    writeConsoleText(device.screen, std::u16string(static_cast<std::size_t>(missing), u'\n'));
    device.lineOrigin->Y = static_cast<SHORT>(std::max(0, device.lineOrigin->Y - missing));
    place = placeOf(device.screen);
}

// The screen's grid at the window's top left, as far as the window reaches;
// the line's rows from their origin, as far as the buffer does.
GridOrigin originOf(Device& device, const Console::ScreenFrame& frame, WindowPlace& place)
{
    if (!device.lineOrigin) {
        const Console::ConsoleWindowSize size = windowSizeOf(place);
        return {COORD{place.window.Left, place.window.Top}, size.rows, size.cols};
    }
    int rows = frame.cursorRow;
    for (int row = frame.wanted->rows; row > rows; --row)
        if (Console::rowBytes(*frame.wanted, row) != Console::rowBytes(*frame.shown, row))
            rows = row;
    makeLineRows(device, place, rows);
    return {*device.lineOrigin, place.buffer.Y - device.lineOrigin->Y, place.buffer.X - device.lineOrigin->X};
}

// Writes the rectangle's cells, as far as the origin lets the grid reach,
// in one call.
bool writeRect(Device& device, const GridOrigin& origin, const Console::ConsoleRect& rect)
{
    if (rect.row >= origin.rows || rect.firstCol >= origin.cols)
        return true;
    std::vector<CHAR_INFO> cells(rect.cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        cells[i].Char.UnicodeChar = static_cast<wchar_t>(rect.cells[i].glyph);
        cells[i].Attributes = rect.cells[i].attribute;
    }
    // The region is the part inside the reach; the call takes it from the
    // top left of the rectangle's own cells.
    const int rows = std::min(rect.rows, origin.rows - rect.row);
    const int cols = std::min(rect.cols, origin.cols - rect.firstCol);
    SMALL_RECT area{static_cast<SHORT>(origin.topLeft.X + rect.firstCol),
                    static_cast<SHORT>(origin.topLeft.Y + rect.row),
                    static_cast<SHORT>(origin.topLeft.X + rect.firstCol + cols - 1),
                    static_cast<SHORT>(origin.topLeft.Y + rect.row + rows - 1)};
    return WriteConsoleOutputW(device.screen, cells.data(),
                               COORD{static_cast<SHORT>(rect.cols), static_cast<SHORT>(rect.rows)},
                               COORD{0, 0}, &area) != FALSE;
}

// The whole window after a clear, when nothing of what it shows is known:
// the grid's cells, and blanks in the pen's colours where the grid does not
// reach, the window's own cells beyond 80 x 25.
Console::ConsoleRect wholeWindow(const Device& device, const Console::ScreenGrid& grid,
                                 const GridOrigin& origin)
{
    Console::ConsoleRect rect{0, 0, origin.rows, origin.cols, {}};
    rect.cells.reserve(static_cast<std::size_t>(origin.rows * origin.cols));
    for (int row = 1; row <= origin.rows; ++row)
        for (int col = 1; col <= origin.cols; ++col)
            rect.cells.push_back(
                row <= grid.rows && col <= grid.cols
                    ? Console::consoleCell(Console::cellAt(grid, row, col), device.glyphs, device.monochrome)
                    : Console::ConsoleCell{u' ', device.pen});
    return rect;
}

// What the grid's place shows before the frame, for its changes to be
// written; nothing when it is not known. The line's rows are only ever
// written here and erased by the output before them: what they show is the
// frame's, whatever came in between. The screen's is what this side wrote
// in the window last, while nothing came after it.
const Console::ScreenGrid* shownBefore(const Device& device, const Console::ScreenFrame& frame)
{
    if (device.lineOrigin)
        return frame.shown;
    const auto& grid = device.windowGrid;
    const bool sameSize = grid && grid->rows == frame.wanted->rows && grid->cols == frame.wanted->cols;
    return sameSize ? &*grid : nullptr;
}

// Writes the cells of the frame's wanted grid that differ from what the
// console shows, in the fewest rectangles that hold them; then the cursor
// where the frame has it.
bool writeGrid(Device& device, const Console::ScreenFrame& frame, WindowPlace& place)
{
    static const Console::ScreenGrid unknown;
    const Console::ScreenGrid* shown = shownBefore(device, frame);
    const GridOrigin origin = originOf(device, frame, place);
    std::vector<Console::ConsoleRect> rects;
    if (!shown && device.clearWaiting && !device.lineOrigin)
        rects.push_back(wholeWindow(device, *frame.wanted, origin));
    else
        rects = Console::consoleOutputRects(shown ? *shown : unknown, *frame.wanted, device.glyphs,
                                            device.monochrome);
    device.clearWaiting = false;
    for (const Console::ConsoleRect& rect : rects)
        if (!writeRect(device, origin, rect))
            return false;
    device.wrappedAtEdge = false;
    if (device.lineOrigin) {
        SetConsoleCursorPosition(device.screen,
                                 COORD{static_cast<SHORT>(origin.topLeft.X + frame.cursorCol - 1),
                                       static_cast<SHORT>(origin.topLeft.Y + frame.cursorRow - 1)});
        return true;
    }
    device.windowGrid = *frame.wanted;
    device.drawnAt = Console::ConsoleCellPlace{place.window.Left, place.window.Top};
    moveTo(device.screen, place, frame.cursorRow, std::min(frame.cursorCol, frame.wanted->cols));
    return true;
}

// The frame for a file or pipe: its text and line ends.
std::string plainText(std::span<const Console::OutputPiece> pieces)
{
    std::string text;
    for (const Console::OutputPiece& piece : pieces) {
        if (piece.kind == Kind::LineEnd || piece.kind == Kind::PlainLineEnd)
            text += '\n';
        for (char byte : piece.kind == Kind::Text ? std::string_view(piece.text) : std::string_view())
            text += Console::glyphUtf8(static_cast<std::uint8_t>(byte));
    }
    return text;
}

// Plain text for a file or pipe: every line end as CR LF, as Windows's own
// programs write text.
std::string withCrLf(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            text += '\r';
        text += bytes[i];
    }
    return text;
}

bool writeFileWhole(HANDLE handle, std::string_view bytes, std::string& error)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            error = WinApi::windowsErrorText(GetLastError());
            return false;
        }
        if (written == 0) {
            error = WinApi::windowsErrorText(ERROR_HANDLE_DISK_FULL);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

}   // namespace

WindowPlace placeOf(HANDLE screen)
{
    WindowPlace place;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info))
        return place;
    place.window = info.srWindow;
    place.cursor = info.dwCursorPosition;
    place.buffer = info.dwSize;
    place.known = true;
    return place;
}

Console::ConsoleWindowRect windowRectOf(const WindowPlace& place)
{
    return {place.window.Left, place.window.Top, place.window.Right, place.window.Bottom};
}

Console::ConsoleWindowSize windowSizeOf(const WindowPlace& place)
{
    return Console::consoleWindowSize(windowRectOf(place));
}

void forgetShown(Device& device)
{
    device.windowGrid.reset();
    device.drawnAt.reset();
}

bool runStraight(Device& device, std::span<const Console::OutputPiece> pieces)
{
    if (pieces.empty())
        return true;
    WindowPlace place = placeOf(device.screen);
    return runStraightAt(device, pieces, place);
}

bool runStraightAt(Device& device, std::span<const Console::OutputPiece> pieces, WindowPlace& place)
{
    for (const Console::OutputPiece& piece : pieces)
        if (!carryOut(device, piece, place))
            return false;
    return true;
}

bool writePlain(HANDLE handle, std::string_view bytes, std::string& error)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        error = WinApi::windowsErrorText(ERROR_INVALID_HANDLE);
        return false;
    }
    if (isConsole(handle)) {
        const std::wstring wide = WinApi::wideFromUtf8(withCrLf(bytes));
        if (!writeConsoleText(
                handle, std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()))) {
            error = WinApi::windowsErrorText(GetLastError());
            return false;
        }
        return true;
    }
    return writeFileWhole(handle, withCrLf(bytes), error);
}

bool writeFrame(Device& device, const Console::ScreenFrame& frame, std::string& error)
{
    if (!device.screenIsConsole)
        return writePlain(device.screen, plainText(frame.straight), error);
    // The frame's one look: the window where the screen was drawn, before
    // anything is written in it.
    WindowPlace place = placeOf(device.screen);
    checkWindowAt(device, place);
    if (!runStraightAt(device, frame.straight, place)) {
        error = WinApi::windowsErrorText(GetLastError());
        return false;
    }
    if (!frame.wanted)
        return true;
    if (!place.known || !writeGrid(device, frame, place)) {
        error = WinApi::windowsErrorText(GetLastError());
        return false;
    }
    return true;
}

bool writeText(Device& device, TextStream stream, std::string_view bytes, std::string& error)
{
    const HANDLE handle = stream == TextStream::Transcript ? device.transcript : device.errors;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return true;
    return writePlain(handle, bytes, error);
}

TerminalSize terminalSize(Device& device)
{
    if (!device.screenIsConsole)
        return {};
    const WindowPlace place = placeOf(device.screen);
    if (!place.known)
        return {};
    const Console::ConsoleWindowSize size = windowSizeOf(place);
    device.lastWindow = windowRectOf(place);
    return {size.rows, size.cols};
}

void setEmergencyTail(Device& device, std::span<const Console::OutputPiece> tail)
{
    std::vector<Console::OutputPiece> pieces(tail.begin(), tail.end());
    std::lock_guard<std::mutex> guard(emergency().lock);
    device.tail = std::move(pieces);
}

void setEmergencyNote(Device&, std::string_view line)
{
    std::lock_guard<std::mutex> guard(emergency().lock);
    emergency().note = std::string(line.substr(0, 256));
}

void writeEmergencyTail(Device& device)
{
    std::vector<Console::OutputPiece> tail;
    {
        std::lock_guard<std::mutex> guard(emergency().lock);
        tail = device.tail;
    }
    // A file or pipe took the screens as plain text, which needs no tail.
    if (device.screenIsConsole)
        runStraight(device, tail);
}

bool writeStandard(StandardStream stream, std::string_view bytes, std::string& error)
{
    return writePlain(GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
                      bytes, error);
}

}   // namespace Console
