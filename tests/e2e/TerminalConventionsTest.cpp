// The terminal conventions Korvid keeps: NO_COLOR turns every colour off
// and leaves the rows that cannot change in reverse video; TERM=dumb
// refuses the menu before anything is looked at.
#include "KorvidRun.h"
#include "KorvidScreens.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "SyntheticArchive.h"

using namespace e2e;

namespace {

constexpr const char* dumbNote = "korvid: this terminal (TERM=dumb) cannot draw the menu; run korvid in a "
                                 "terminal that can, or korvid --list to see what the menu holds";

::testing::AssertionResult waitForScreen(TerminalRun& run, const std::vector<std::string>& screen,
                                         std::string_view what)
{
    return waitUntil(
        run, [&](const TerminalRun& r) { return screenLines(r) == screen; }, what);
}

// The parameters of every SGR sequence in the output, e.g. ";7".
std::vector<std::string> sgrParameters(const std::string& output)
{
    std::vector<std::string> found;
    for (std::size_t at = output.find("\x1b["); at != std::string::npos; at = output.find("\x1b[", at + 2)) {
        std::size_t end = at + 2;
        while (end < output.size() && ((output[end] >= '0' && output[end] <= '9') || output[end] == ';'))
            ++end;
        if (end < output.size() && output[end] == 'm')
            found.push_back(output.substr(at + 2, end - at - 2));
    }
    return found;
}

// No cell has a colour; exactly the option rows given show in reverse
// video (columns 2 to 27), every other cell plainly.
void expectShades(const TerminalRun& run, const std::set<int>& reversedOptions)
{
    std::ostringstream wrong;
    int count = 0;
    for (int row = 1; row <= run.rows; ++row) {
        for (int col = 1; col <= run.cols; ++col) {
            const Cell cell = cellAt(run, row, col);
            const bool reversed =
                row >= 6 && row <= 22 && col >= 2 && col <= 27 && reversedOptions.count(row - 5);
            if (cell.fg == defaultColour && cell.bg == defaultColour && cell.reverse == reversed &&
                !cell.bold && !cell.blink)
                continue;
            if (++count <= 10) {
                wrong << "  row " << row << " col " << col << (reversed ? " (reverse wanted): " : ": ");
                PrintTo(cell, &wrong);
                wrong << "\n";
            }
        }
    }
    EXPECT_EQ(count, 0) << "cells not as wanted:\n" << wrong.str() << screenDump(run);
}

class TerminalConventions : public ::testing::Test {
protected:
    TempDir game;
    std::vector<std::uint8_t> original = makeMarkedMenuArchive();
    std::filesystem::path archive = writeArchive(game.path, original);
};

}   // namespace

// The same text cell for cell, no colour sent at all, the rows Enter cannot
// change in reverse video after every key that changes them.
TEST_F(TerminalConventions, NoColourShowsShadesOnly)
{
    LaunchOptions options;
    options.extraEnv = {"NO_COLOR=1"};
    auto run = startKorvid(game.path, options);
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the start-up menu"));
    expectShades(*run, {13, 14, 15, 16, 17});

    // After C every option fits; D brings the defaults back.
    sendKeys(*run, "c");
    ASSERT_TRUE(waitForText(*run, "Bytes free: 141"));
    expectShades(*run, {});
    sendKeys(*run, "d");
    ASSERT_TRUE(waitForText(*run, "Bytes free: 0"));
    expectShades(*run, {13, 14, 15, 16, 17});

    sendKeys(*run, "s");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(readFileBytes(archive), makeArchiveBytes());
    for (const std::string& parameters : sgrParameters(run->output))
        // Reset (its 0 left out), reverse video on and off: no colour.
        EXPECT_TRUE(parameters.empty() || parameters == ";7" || parameters == "7" || parameters == "27")
            << "an SGR sequence with \"" << parameters << "\"";
    expectTerminalRestored(*run);
}

// An empty NO_COLOR asks for nothing: the colours stay.
TEST_F(TerminalConventions, EmptyNoColourKeepsTheColours)
{
    LaunchOptions options;
    options.extraEnv = {"NO_COLOR="};
    auto run = startKorvid(game.path, options);
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the start-up menu"));
    EXPECT_EQ(cellAt(*run, 1, 1).fg, yellow);
    EXPECT_EQ(cellAt(*run, 18, 2).fg, darkGrey);
    EXPECT_FALSE(cellAt(*run, 18, 2).reverse);
    sendKeys(*run, Keys::Esc);
    EXPECT_EQ(waitForExit(*run), 0);
}

// On a terminal that cannot place its cursor: one line, status 2, no
// sequence sent, and the archive not even looked for (a folder without it
// gets the same line, not the missing-archive lines).
TEST_F(TerminalConventions, DumbTerminalIsRefusedBeforeAnythingOpens)
{
    for (const bool withArchive : {true, false}) {
        SCOPED_TRACE(withArchive ? "with the archive" : "without it");
        TempDir empty;
        LaunchOptions options;
        options.extraEnv = {"TERM=dumb"};
        auto run = startKorvid(withArchive ? game.path : empty.path, options);
        EXPECT_EQ(waitForExit(*run), 2);
        EXPECT_EQ(run->output, std::string(dumbNote) + "\r\n");
        EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    }
    EXPECT_EQ(readFileBytes(archive), original);
}

// --list needs no screen: it lists on a dumb terminal too.
TEST_F(TerminalConventions, DumbTerminalStillLists)
{
    LaunchOptions options;
    options.extraEnv = {"TERM=dumb"};
    options.argv = {korvidPath, "--list"};
    auto run = startKorvid(game.path, options);
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_NE(run->output.find("Jump ahead.\r\nEndGame\r\n"), std::string::npos) << run->output;
    EXPECT_NE(run->output.find("141 of 141 bytes used"), std::string::npos) << run->output;
}

// Keys from a pipe and the screens to a pipe draw nothing on the terminal:
// TERM does not matter there, and a script still saves.
TEST_F(TerminalConventions, DumbTerminalDoesNotStopAScriptedRun)
{
    LaunchOptions options;
    options.extraEnv = {"TERM=dumb"};
    options.stdinFromPipe = true;
    options.stdoutTo = OutputTo::Pipe;
    auto run = startKorvid(game.path, options);
    writeStdin(*run, "cs");
    closeStdin(*run);
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_NE(run->capturedStdout.find("Changes saved"), std::string::npos) << run->capturedStdout;
    std::vector<std::uint8_t> cleared = original;
    const std::vector<std::uint8_t> block = menuBlockOf({});
    const auto blockAt = static_cast<std::size_t>(scriptOffsetOf({})) + 274;
    std::copy(block.begin(), block.end(), cleared.begin() + static_cast<std::ptrdiff_t>(blockAt));
    cleared[blockAt + 151] = 1;
    EXPECT_EQ(readFileBytes(archive), cleared);
}
