// The console's output on Windows: straight output through WriteConsoleW,
// with the console's own wrapping and scrolling, its moves, erasures,
// colours and cursor as console calls; the grid's changed cells written
// with WriteConsoleOutputW, colours as console attributes. Nothing is
// sent as an escape sequence, since not every console renders them.
// Everything is drawn in the visible window, whatever the size of the
// buffer behind it.
#include <algorithm>

#include "core/ConsoleOutputRuns.h"
#include "platform/windows/ConsoleDevice.h"
#include "platform/windows/SystemError.h"

namespace Platform {

namespace {

using Kind = Console::OutputPiece::Kind;

// The cursor at (row, col) of the visible window, counted from 1, kept
// inside the window.
void moveTo(HANDLE screen, const WindowPlace& place, int row, int col)
{
    const Console::ConsoleWindowSize size = windowSizeOf(place);
    row = std::clamp(row, 1, std::max(size.rows, 1));
    col = std::clamp(col, 1, std::max(size.cols, 1));
    SetConsoleCursorPosition(screen, COORD{static_cast<SHORT>(place.window.Left + col - 1),
                                           static_cast<SHORT>(place.window.Top + row - 1)});
}

// Blanks `count` cells from `from` on in the pen's colours.
void blank(TerminalDevice& device, COORD from, DWORD count)
{
    DWORD done = 0;
    FillConsoleOutputCharacterW(device.screen, L' ', count, from, &done);
    FillConsoleOutputAttribute(device.screen, device.pen, count, from, &done);
}

// Blanks the visible window from (row, col) of it to its end.
void eraseWindowFrom(TerminalDevice& device, const WindowPlace& place, int row, int col)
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

void setCursorShown(TerminalDevice& device, bool shown)
{
    CONSOLE_CURSOR_INFO info = device.savedCursor;
    info.bVisible = shown ? TRUE : FALSE;
    if (info.dwSize < 1 || info.dwSize > 100)
        info.dwSize = 25;
    SetConsoleCursorInfo(device.screen, &info);
}

// Without colour the console keeps its own colours for straight output, as
// a terminal keeps its own; the grid's cells show the shades.
void setPen(TerminalDevice& device, WORD pen)
{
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
// it would leave an empty row.
bool writeStraight(TerminalDevice& device, std::u16string_view text)
{
    forgetShown(device);
    if (device.wrappedAtEdge && text == u"\r\n") {
        device.wrappedAtEdge = false;
        return true;
    }
    device.wrappedAtEdge = false;
    const WindowPlace before = placeOf(device.screen);
    if (!writeConsoleText(device.screen, text))
        return false;
    const bool glyphs = !text.empty() && text.front() >= 0x20;
    if (glyphs && before.known) {
        const int end = before.cursor.X + static_cast<int>(text.size());
        device.wrappedAtEdge = end % std::max<int>(before.buffer.X, 1) == 0;
    }
    return true;
}

// The text's glyphs as the console's cells take them.
std::u16string glyphsOf(const TerminalDevice& device, std::string_view text)
{
    std::u16string glyphs;
    glyphs.reserve(text.size());
    for (char byte : text)
        glyphs += Console::consoleGlyph(static_cast<std::uint8_t>(byte), device.glyphs);
    return glyphs;
}

// A move or an erasure, from the console's cursor.
void moveOrErase(TerminalDevice& device, const Console::OutputPiece& piece)
{
    device.wrappedAtEdge = false;
    const WindowPlace place = placeOf(device.screen);
    const int row = place.cursor.Y - place.window.Top + 1;
    const int col = place.cursor.X - place.window.Left + 1;
    switch (piece.kind) {
    case Kind::Up: moveTo(device.screen, place, row - piece.count, col); break;
    case Kind::Down: moveTo(device.screen, place, row + piece.count, col); break;
    case Kind::Right: moveTo(device.screen, place, row, col + piece.count); break;
    case Kind::Left: moveTo(device.screen, place, row, col - piece.count); break;
    case Kind::ToColumn: moveTo(device.screen, place, row, piece.count); break;
    case Kind::ToRow: moveTo(device.screen, place, piece.row, 1); break;
    case Kind::ToPlace: moveTo(device.screen, place, piece.row, piece.col); break;
    case Kind::EraseBelow:
        eraseWindowFrom(device, place, row, col);
        forgetShown(device);
        break;
    default:   // the clears: home, then the whole window blanked
        moveTo(device.screen, place, 1, 1);
        eraseWindowFrom(device, place, 1, 1);
        forgetShown(device);
        break;
    }
}

bool carryOut(TerminalDevice& device, const Console::OutputPiece& piece)
{
    switch (piece.kind) {
    case Kind::Text: return writeStraight(device, glyphsOf(device, piece.text));
    case Kind::LineEnd: return writeStraight(device, u"\r\n");
    case Kind::PlainLineEnd: return writeStraight(device, u"\n");
    case Kind::Return: return writeStraight(device, u"\r");
    case Kind::Backspace:
        return writeStraight(device, std::u16string(static_cast<std::size_t>(piece.count), u'\b'));
    case Kind::Bell: return writeStraight(device, u"\a");
    case Kind::ShowCursor: setCursorShown(device, true); return true;
    case Kind::HideCursor: setCursorShown(device, false); return true;
    case Kind::Colour:
        setPen(device, device.monochrome ? device.savedAttributes
                                         : static_cast<WORD>(Console::consoleAttribute(piece.colour)));
        return true;
    case Kind::DefaultColours: setPen(device, device.savedAttributes); return true;
    default: moveOrErase(device, piece); return true;
    }
}

// Writes the cells of the frame's wanted grid that differ from what the
// window shows, at the window's top left, as far as the window reaches;
// then the cursor where the frame has it.
bool writeGrid(TerminalDevice& device, const Frame& frame, const WindowPlace& place)
{
    static const Console::ScreenGrid unknown;
    const Console::ScreenGrid& shown = device.shownKnown && frame.shown ? *frame.shown : unknown;
    const Console::ConsoleWindowSize size = windowSizeOf(place);
    std::vector<CHAR_INFO> cells;
    for (const Console::ConsoleRun& run :
         Console::consoleOutputRuns(shown, *frame.wanted, device.glyphs, device.monochrome)) {
        if (run.row >= size.rows || run.firstCol >= size.cols)
            continue;
        const int count = std::min<int>(static_cast<int>(run.cells.size()), size.cols - run.firstCol);
        cells.resize(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < cells.size(); ++i) {
            cells[i].Char.UnicodeChar = static_cast<wchar_t>(run.cells[i].glyph);
            cells[i].Attributes = run.cells[i].attribute;
        }
        SMALL_RECT area{static_cast<SHORT>(place.window.Left + run.firstCol),
                        static_cast<SHORT>(place.window.Top + run.row),
                        static_cast<SHORT>(place.window.Left + run.firstCol + count - 1),
                        static_cast<SHORT>(place.window.Top + run.row)};
        if (!WriteConsoleOutputW(device.screen, cells.data(), COORD{static_cast<SHORT>(count), 1},
                                 COORD{0, 0}, &area))
            return false;
    }
    device.shownKnown = true;
    device.drawnAt = Console::ConsoleCellPlace{place.window.Left, place.window.Top};
    moveTo(device.screen, place, frame.cursorRow, std::min(frame.cursorCol, frame.wanted->cols));
    device.wrappedAtEdge = false;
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
            error = windowsErrorText(GetLastError());
            return false;
        }
        if (written == 0) {
            error = windowsErrorText(ERROR_HANDLE_DISK_FULL);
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

void forgetShown(TerminalDevice& device)
{
    device.shownKnown = false;
    device.drawnAt.reset();
}

bool runStraight(TerminalDevice& device, std::span<const Console::OutputPiece> pieces)
{
    for (const Console::OutputPiece& piece : pieces)
        if (!carryOut(device, piece))
            return false;
    return true;
}

bool writePlain(HANDLE handle, std::string_view bytes, std::string& error)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        error = windowsErrorText(ERROR_INVALID_HANDLE);
        return false;
    }
    if (isConsole(handle)) {
        const std::wstring wide = wideFromUtf8(withCrLf(bytes));
        if (!writeConsoleText(
                handle, std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()))) {
            error = windowsErrorText(GetLastError());
            return false;
        }
        return true;
    }
    return writeFileWhole(handle, withCrLf(bytes), error);
}

bool writeFrame(TerminalDevice& device, const Frame& frame, std::string& error)
{
    if (!device.screenIsConsole)
        return writePlain(device.screen, plainText(frame.straight), error);
    // The window where the screen was drawn, before anything is written in it.
    checkWindow(device);
    if (!runStraight(device, frame.straight)) {
        error = windowsErrorText(GetLastError());
        return false;
    }
    if (!frame.wanted)
        return true;
    const WindowPlace place = placeOf(device.screen);
    if (!place.known || !writeGrid(device, frame, place)) {
        error = windowsErrorText(GetLastError());
        return false;
    }
    return true;
}

bool writeText(TerminalDevice& device, TextStream stream, std::string_view bytes, std::string& error)
{
    const HANDLE handle = stream == TextStream::Transcript ? device.transcript : device.errors;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return true;
    return writePlain(handle, bytes, error);
}

TerminalSize terminalSize(TerminalDevice& device)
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

void setEmergencyTail(TerminalDevice& device, std::span<const Console::OutputPiece> tail)
{
    std::vector<Console::OutputPiece> pieces(tail.begin(), tail.end());
    std::lock_guard<std::mutex> guard(emergency().lock);
    device.tail = std::move(pieces);
}

void setEmergencyNote(TerminalDevice&, std::string_view line)
{
    std::lock_guard<std::mutex> guard(emergency().lock);
    emergency().note = std::string(line.substr(0, 256));
}

void writeEmergencyTail(TerminalDevice& device)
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

}   // namespace Platform
