// The console's output on Windows, read back from a screen buffer of its
// own: straight text with the console's own wrap, the line input's rows as
// cells from the prompt's row, and the screen's grid at the window's top
// left. Needs a console: windows.console runs it under wine in a
// pseudo-terminal, where wine's console draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include "terminal/Device.h"
#include "terminal/pure/LineEditor.h"
#include "terminal/pure/ScreenFrame.h"
#include "terminal/windows/ConsoleDevice.h"

namespace {

using Console::OutputPiece;
using Kind = OutputPiece::Kind;

// A device over a screen buffer 80 columns wide that nothing else shows.
struct ConsoleScreen : testing::Test {
    Console::Device device;
    std::string error;

    void SetUp() override
    {
        device.screen =
            CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
        ASSERT_NE(device.screen, INVALID_HANDLE_VALUE) << "no console: run under a terminal";
        device.screenIsConsole = true;
        ASSERT_EQ(Console::placeOf(device.screen).buffer.X, 80);
    }
    void TearDown() override { CloseHandle(device.screen); }

    void write(const std::vector<OutputPiece>& straight, const Console::ScreenFrame& grid = {})
    {
        Console::ScreenFrame frame = grid;
        frame.straight = straight;
        ASSERT_TRUE(Console::writeFrame(device, frame, error)) << error;
    }
    // The row of the buffer, counted from 0, without its trailing blanks.
    std::string row(int y)
    {
        wchar_t cells[80]{};
        DWORD read = 0;
        ReadConsoleOutputCharacterW(device.screen, cells, 80, COORD{0, static_cast<SHORT>(y)}, &read);
        std::string text(cells, cells + read);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    COORD cursor() { return Console::placeOf(device.screen).cursor; }
};

// A line that fills the last column leaves the console on the next row
// already, where a terminal keeps the wrap pending: the line end after it
// moves no further. After a shorter line it moves one row, as ever.
TEST_F(ConsoleScreen, ALineEndAfterAFullRowOpensNoEmptyRow)
{
    const std::string full(80, 'x');
    write({Console::textPiece(full), Console::plainPiece(Kind::LineEnd), Console::textPiece("next"),
           Console::plainPiece(Kind::LineEnd), Console::textPiece("last")});
    EXPECT_EQ(row(0), full);
    EXPECT_EQ(row(1), "next");
    EXPECT_EQ(row(2), "last");
    EXPECT_EQ(cursor().Y, 2);
}

// The line's rows go as cells from the prompt's row, over the wrap at the
// buffer's width, the prompt kept; the cursor stands where the line has it.
TEST_F(ConsoleScreen, TheLineInputsRowsAreCellsFromThePromptsRow)
{
    write({Console::textPiece("above"), Console::plainPiece(Kind::LineEnd), Console::textPiece("Prompt? ")});
    const int startCol = cursor().X + 1;
    Console::ScreenGrid shown = Console::makeGrid(Console::lineRows(startCol, 80), 80, Colour::LightGrey);
    Console::ScreenGrid drawn = shown;
    const std::string text = "yes " + std::string(75, 'z');   // past the end of the prompt's row
    Console::layLine(drawn, startCol, text, Colour::LightGrey);
    const Console::LineCell end = Console::lineCell(startCol, 80, text.size());
    Console::ScreenFrame frame{{}, &shown, &drawn, end.row, end.col, true};
    write({Console::plainPiece(Kind::EraseBelow), Console::gridAtCursorPiece(startCol)}, frame);

    EXPECT_EQ(row(0), "above");
    EXPECT_EQ(row(1), "Prompt? " + text.substr(0, 72));
    EXPECT_EQ(row(2), text.substr(72));
    EXPECT_EQ(cursor().X, end.col - 1);
    EXPECT_EQ(cursor().Y, 1 + end.row - 1);

    // Backspace on the second row: only that row's cell changes.
    shown = drawn;
    Console::layLine(drawn, startCol, text.substr(0, text.size() - 1), Colour::LightGrey);
    frame.cursorCol = end.col - 1;
    write({}, frame);
    EXPECT_EQ(row(1), "Prompt? " + text.substr(0, 72));
    EXPECT_EQ(row(2), text.substr(72, text.size() - 73));
    EXPECT_EQ(cursor().X, end.col - 2);
}

// After a clear the grid stands at the window's top left, each cell in its
// colour on black.
TEST_F(ConsoleScreen, TheScreensGridStandsAtTheWindowsTopLeft)
{
    write({Console::textPiece("before")});
    Console::ScreenGrid shown = Console::makeGrid(25, 80, Colour::LightGrey);
    Console::ScreenGrid drawn = shown;
    Console::cellAt(drawn, 2, 3) = Console::Cell{'A', Colour::Yellow};
    write({Console::colourPiece(Colour::LightGrey), Console::plainPiece(Kind::ClearForGrid)},
          Console::ScreenFrame{{}, &shown, &drawn, 2, 4, false});
    const SMALL_RECT window = Console::placeOf(device.screen).window;
    EXPECT_EQ(row(window.Top), "");
    EXPECT_EQ(row(window.Top + 1), "  A");
    WORD attribute = 0;
    DWORD read = 0;
    ReadConsoleOutputAttribute(device.screen, &attribute, 1,
                               COORD{static_cast<SHORT>(window.Left + 2), static_cast<SHORT>(window.Top + 1)},
                               &read);
    EXPECT_EQ(attribute, Colour::Yellow);
}

// A clear while the window shows the grid before it writes only the cells
// that change: a cell the two grids share is not written again (the mark
// put behind the device's back stays), and one that goes blank is written.
TEST_F(ConsoleScreen, AClearOverTheShownGridWritesOnlyWhatChanges)
{
    Console::ScreenGrid blank = Console::makeGrid(25, 80, Colour::LightGrey);
    Console::ScreenGrid first = blank;
    for (int col = 1; col <= 6; ++col)
        Console::cellAt(first, 1, col) =
            Console::Cell{static_cast<std::uint8_t>("Korvid"[col - 1]), Colour::Yellow};
    Console::cellAt(first, 3, 1) = Console::Cell{'x', Colour::Cyan};
    write({Console::plainPiece(Kind::ClearForGrid)}, Console::ScreenFrame{{}, &blank, &first, 1, 1, false});
    const SMALL_RECT window = Console::placeOf(device.screen).window;
    EXPECT_EQ(row(window.Top), "Korvid");
    EXPECT_EQ(row(window.Top + 2), "x");

    DWORD written = 0;
    WriteConsoleOutputCharacterW(device.screen, L"Z", 1,
                                 COORD{window.Left, static_cast<SHORT>(window.Top + 9)}, &written);
    Console::ScreenGrid second = first;
    Console::cellAt(second, 3, 1) = Console::Cell{' ', Colour::LightGrey};
    Console::cellAt(second, 5, 2) = Console::Cell{'y', Colour::Red};
    write({Console::plainPiece(Kind::ClearForGrid)}, Console::ScreenFrame{{}, &blank, &second, 1, 1, false});
    EXPECT_EQ(row(window.Top), "Korvid");
    EXPECT_EQ(row(window.Top + 2), "");
    EXPECT_EQ(row(window.Top + 4), " y");
    EXPECT_EQ(row(window.Top + 9), "Z") << "a cell that did not change was written";
}

}   // namespace
