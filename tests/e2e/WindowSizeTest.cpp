// Korvid in a window of the wrong size: too small while the menu or the
// proceed question is up, resized in a storm, and far larger than any
// screen it draws.
#include "KorvidRun.h"
#include "KorvidScreens.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/ioctl.h>
#include <sys/resource.h>

#include "SyntheticArchive.h"

using namespace e2e;

namespace {

constexpr const char* request = "Make the window at least 80 x 23";
// An archive of another release: the program asks whether to go on.
std::vector<std::uint8_t> unexpectedRelease()
{
    ArchiveLayout layout;
    layout.entryCount = 1500;
    return makeArchiveBytes(layout);
}

// The screen of the run's height showing only the rows given, then blanks.
std::vector<std::string> screenOf(const TerminalRun& run, std::vector<std::string> rows)
{
    rows.resize(static_cast<std::size_t>(run.rows));
    return rows;
}

// The request to enlarge the window, cut to the width, and nothing else.
::testing::AssertionResult waitForRequest(TerminalRun& run)
{
    const std::string shown = std::string(request).substr(0, static_cast<std::size_t>(run.cols));
    return waitUntil(
        run, [&](const TerminalRun& r) { return screenLines(r) == screenOf(r, {shown}); },
        "only the request to enlarge the window");
}

::testing::AssertionResult waitForScreen(TerminalRun& run, const std::vector<std::string>& screen,
                                         std::string_view what)
{
    return waitUntil(
        run, [&](const TerminalRun& r) { return screenLines(r) == screen; }, what);
}

// A terminal that drops what it showed when its size changes: what shows
// afterwards is what the program drew again.
void wipe(TerminalRun& run)
{
    feedTerminal(run, "\x1b[H\x1b[2J");
}

// Sets the size the program sees without resizing the screen the test
// reads, for sizes no test terminal could hold.
void reportSize(const TerminalRun& run, int rows, int cols)
{
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ASSERT_EQ(::ioctl(run.master, TIOCSWINSZ, &size), 0);
}

class WindowSize : public ::testing::Test {
protected:
    TempDir game;
    std::vector<std::uint8_t> original = makeMarkedMenuArchive();
    std::filesystem::path archive;

    // Starts the program on the archive, at 80 x 25 unless told otherwise.
    std::unique_ptr<TerminalRun> start(LaunchOptions options = {})
    {
        archive = writeArchive(game.path, original);
        return startKorvid(game.path, std::move(options));
    }

    // Esc, the closing screen's result, and nothing written.
    void leaveUnsaved(TerminalRun& run)
    {
        sendKeys(run, Keys::Esc);
        EXPECT_EQ(waitForExit(run), 0);
        std::vector<std::string> closing = closingScreen("Changes not saved");
        closing.resize(static_cast<std::size_t>(run.rows));
        EXPECT_EQ(screenLines(run), closing);
        EXPECT_EQ(readFileBytes(archive), original);
        expectTerminalRestored(run);
    }
};

}   // namespace

// --- too small for the menu ----------------------------------------------------------

struct SmallCase {
    const char* name;
    int rows;
    int cols;
};

void PrintTo(const SmallCase& c, std::ostream* os)
{
    *os << c.name;
}

class MenuTooSmall : public WindowSize, public ::testing::WithParamInterface<SmallCase> {};

// C then S would save an empty menu; while the window is too small they
// change nothing, and are not kept for when it fits again.
TEST_P(MenuTooSmall, KeysChangeNothingAndTheMenuComesBackAsItWas)
{
    auto run = start();
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the start-up menu"));

    resize(*run, GetParam().rows, GetParam().cols);
    ASSERT_TRUE(waitForRequest(*run));
    ASSERT_TRUE(typeUntilRead(*run, "CS"));

    resize(*run, 25, 80);
    wipe(*run);
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the whole menu with the default selection"));
    leaveUnsaved(*run);
}

INSTANTIATE_TEST_SUITE_P(WindowSize, MenuTooSmall,
                         ::testing::Values(SmallCase{"Both", 20, 70}, SmallCase{"OneRowShort", 22, 80},
                                           SmallCase{"OneColumnShort", 25, 79},
                                           // The request itself does not fit: it is cut.
                                           SmallCase{"Tiny", 3, 10}),
                         [](const auto& param) { return std::string(param.param.name); });

// Keys typed right after the window shrank, before the screen is drawn
// for the size, meet the request: C and S would have cleared and saved a
// menu nobody sees any more.
TEST_F(WindowSize, KeysRightAfterAShrinkChangeNothing)
{
    auto run = start();
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the start-up menu"));
    resize(*run, 20, 70);
    ASSERT_TRUE(typeUntilRead(*run, "CS"));
    ASSERT_TRUE(waitForRequest(*run));

    resize(*run, 25, 80);
    wipe(*run);
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the whole menu with the default selection"));
    leaveUnsaved(*run);
}

TEST_F(WindowSize, EscWhileTooSmallLeavesWithoutSaving)
{
    auto run = start();
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the start-up menu"));
    resize(*run, 20, 70);
    ASSERT_TRUE(waitForRequest(*run));
    leaveUnsaved(*run);
}

// --- too small from the start -------------------------------------------------------

class StartTooSmall : public WindowSize, public ::testing::WithParamInterface<SmallCase> {};

// The menu waits behind the request instead of stopping: C and S typed
// meanwhile change nothing, and once the window fits the menu is drawn
// and S saves what it shows.
TEST_P(StartTooSmall, WaitsAndDrawsTheMenuOnceItFits)
{
    LaunchOptions options;
    options.argv = korvidBehindText("earlier text");
    options.rows = GetParam().rows;
    options.cols = GetParam().cols;
    auto run = start(options);
    ASSERT_TRUE(waitForRequest(*run));
    ASSERT_TRUE(typeUntilRead(*run, "cs"));
    EXPECT_FALSE(hasExited(*run));

    resize(*run, 25, 80);
    wipe(*run);
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the whole menu with the default selection"));
    sendKeys(*run, "s");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(rowText(*run, 6), "Changes saved");
    EXPECT_EQ(run->output.find("Error 00005"), std::string::npos);
    // The default options in table order, over the fixture's reversed ones.
    EXPECT_EQ(readFileBytes(archive), makeArchiveBytes());
    expectTerminalRestored(*run);
}

INSTANTIATE_TEST_SUITE_P(WindowSize, StartTooSmall,
                         ::testing::Values(SmallCase{"Both", 20, 70}, SmallCase{"OneRowShort", 22, 80},
                                           SmallCase{"OneColumnShort", 25, 79}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(WindowSize, EscWhileTooSmallFromTheStartLeavesWithoutSaving)
{
    LaunchOptions options;
    options.rows = 20;
    options.cols = 70;
    auto run = start(options);
    ASSERT_TRUE(waitForRequest(*run));
    leaveUnsaved(*run);
}

// --- too small at the proceed question -----------------------------------------------

TEST_F(WindowSize, PromptKeepsTheTypedLineWhileTooSmall)
{
    original = unexpectedRelease();
    auto run = start();
    const std::string typed = std::string(proceedPrompt) + "yes";
    ASSERT_TRUE(waitForRow(*run, 5, emptyPromptRow));
    sendKeys(*run, "yes");
    sendKeys(*run, Keys::Left);
    sendKeys(*run, Keys::Left);
    ASSERT_TRUE(waitUntil(
        *run, [&](const TerminalRun& r) { return rowText(r, 5) == typed && cursorOf(r).col == 24; },
        "yes typed, the cursor after y"));

    // Typing would overwrite the e, Enter would answer yes.
    resize(*run, 20, 70);
    ASSERT_TRUE(waitForRequest(*run));
    ASSERT_TRUE(typeUntilRead(*run, "x\r"));

    resize(*run, 25, 80);
    wipe(*run);
    std::vector<std::string> rows = warningLines;
    rows.push_back(typed);
    ASSERT_TRUE(waitUntil(
        *run,
        [&](const TerminalRun& r) {
            const Cursor cursor = cursorOf(r);
            return screenLines(r) == screenOf(r, rows) && cursor.visible && cursor.row == 5 &&
                   cursor.col == 24;
        },
        "the warning and the question with yes typed, the cursor after y"));

    sendKeys(*run, Keys::Enter);
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the menu after yes"));
    leaveUnsaved(*run);
}

// A window too small from the start shows the request in place of the
// question, and the question once it fits.
TEST_F(WindowSize, PromptInAWindowTooSmallFromTheStart)
{
    original = unexpectedRelease();
    LaunchOptions options;
    options.rows = 20;
    options.cols = 70;
    auto run = start(options);
    ASSERT_TRUE(waitForRequest(*run));
    ASSERT_TRUE(typeUntilRead(*run, "y\r"));

    resize(*run, 25, 80);
    wipe(*run);
    std::vector<std::string> rows = warningLines;
    rows.push_back(emptyPromptRow);
    ASSERT_TRUE(waitForScreen(*run, screenOf(*run, rows), "the warning and the question, nothing typed"));
    sendKeys(*run, "n\r");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(readFileBytes(archive), original);
    expectTerminalRestored(*run);
}

// A change of width moves where a long line wraps: the terminal may cut or
// rewrap what it showed, so the question and the line are drawn again at
// the new width, and editing goes on from there.
TEST_F(WindowSize, PromptRedrawsTheLineAtANewWidth)
{
    original = unexpectedRelease();
    LaunchOptions options;
    options.cols = 100;
    auto run = start(options);
    ASSERT_TRUE(waitForRow(*run, 5, emptyPromptRow));
    const std::string typed = std::string(proceedPrompt) + "y" + std::string(94, 'x');   // 117 cells
    sendKeys(*run, "y" + std::string(94, 'x'));
    ASSERT_TRUE(waitUntil(
        *run, [&](const TerminalRun& r) { return rowText(r, 6) == typed.substr(100); },
        "the line wrapped at 100 columns"));

    resize(*run, 25, 80);
    wipe(*run);
    std::vector<std::string> rows = warningLines;
    rows.push_back(typed.substr(0, 80));
    rows.push_back(typed.substr(80));
    ASSERT_TRUE(waitUntil(
        *run,
        [&](const TerminalRun& r) {
            const Cursor cursor = cursorOf(r);
            return screenLines(r) == screenOf(r, rows) && cursor.row == 6 && cursor.col == 38;
        },
        "the question and the line wrapped at 80 columns, the cursor after it"));

    // Backspace takes the last x from where the line now stands.
    sendKeys(*run, "\x7f");
    rows.back().pop_back();
    ASSERT_TRUE(waitUntil(
        *run,
        [&](const TerminalRun& r) { return screenLines(r) == screenOf(r, rows) && cursorOf(r).col == 37; },
        "the last x erased at the new width"));
    sendKeys(*run, Keys::Enter);
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the menu after the answer"));
    leaveUnsaved(*run);
}

// --- a resize and its reverse before the program looks --------------------------------

// Every cell, glyph and colours, and the cursor where it shows: what a
// screen that lost rows must come back to. Text printed before the first
// clear is in the terminal's own colours, which the program takes for its
// light grey on black; a blank's foreground does not show.
struct ScreenCells {
    std::vector<Cell> cells;
    Cursor cursor;
    bool operator==(const ScreenCells& other) const
    {
        const auto colour = [](int index, int unset) { return index == defaultColour ? unset : index; };
        // A blank shows no foreground, unless in reverse video.
        const auto shownFg = [&](const Cell& c) {
            return c.codePoint == U' ' && !c.reverse ? black : colour(c.fg, lightGrey);
        };
        const auto sameCell = [&](const Cell& a, const Cell& b) {
            return a.codePoint == b.codePoint && shownFg(a) == shownFg(b) &&
                   colour(a.bg, black) == colour(b.bg, black) && a.reverse == b.reverse;
        };
        const bool sameCursor =
            cursor.visible == other.cursor.visible &&
            (!cursor.visible || (cursor.row == other.cursor.row && cursor.col == other.cursor.col));
        return sameCursor &&
               std::equal(cells.begin(), cells.end(), other.cells.begin(), other.cells.end(), sameCell);
    }
};

ScreenCells screenCells(const TerminalRun& run)
{
    ScreenCells screen{{}, cursorOf(run)};
    for (int row = 1; row <= run.rows; ++row)
        for (int col = 1; col <= run.cols; ++col)
            screen.cells.push_back(cellAt(run, row, col));
    return screen;
}

// The terminal shrinks to rows x cols, dropping what it cannot hold, and
// grows back before the program reads the size, which it then finds as it
// drew it. Asserts that the screen did lose something; one SIGWINCH must
// then bring back every cell.
void shrinkAndGrowBack(TerminalRun& run, int rows, int cols, const ScreenCells& drawn)
{
    const int fullRows = run.rows;
    const int fullCols = run.cols;
    resizeScreenOnly(run, rows, cols);
    resizeScreenOnly(run, fullRows, fullCols);
    ASSERT_FALSE(screenCells(run) == drawn) << "the shrink lost nothing:\n" << screenDump(run);
    sendSignal(run, SIGWINCH);
    const bool back = waitUntil(
        run, [&](const TerminalRun& r) { return screenCells(r) == drawn; },
        "every cell back as drawn, after one SIGWINCH");
    if (back)
        return;
    const ScreenCells now = screenCells(run);
    for (std::size_t i = 0; i < now.cells.size(); ++i)
        if (!(ScreenCells{{now.cells[i]}, {}} == ScreenCells{{drawn.cells[i]}, {}})) {
            FAIL() << "row " << i / static_cast<std::size_t>(run.cols) + 1 << ", column "
                   << i % static_cast<std::size_t>(run.cols) + 1 << " is "
                   << ::testing::PrintToString(now.cells[i]) << ", drawn as "
                   << ::testing::PrintToString(drawn.cells[i]) << "\n"
                   << screenDump(run);
        }
    FAIL() << "the cursor is at row " << now.cursor.row << ", column " << now.cursor.col
           << (now.cursor.visible ? "" : " (hidden)") << ", drawn at row " << drawn.cursor.row << ", column "
           << drawn.cursor.col << (drawn.cursor.visible ? "" : " (hidden)");
}

TEST_F(WindowSize, OneSigwinchAfterAShrinkAndItsReverseRedrawsTheMenu)
{
    auto run = start();
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the start-up menu"));
    sendKeys(*run, Keys::Down);
    ASSERT_TRUE(waitUntil(
        *run, [](const TerminalRun& r) { return rowText(r, 7).starts_with("\u2192"); },
        "the cursor on option 2"));
    pump(*run, milliseconds{100});
    // 80 x 20 drops the top five rows, the title block among them.
    ASSERT_NO_FATAL_FAILURE(shrinkAndGrowBack(*run, 20, 80, screenCells(*run)));
    leaveUnsaved(*run);
}

TEST_F(WindowSize, OneSigwinchAfterAShrinkAndItsReverseRedrawsTheQuestion)
{
    original = unexpectedRelease();
    auto run = start();
    ASSERT_TRUE(waitForRow(*run, 5, emptyPromptRow));
    sendKeys(*run, "yes");
    sendKeys(*run, Keys::Left);
    ASSERT_TRUE(waitUntil(
        *run,
        [&](const TerminalRun& r) {
            return rowText(r, 5) == std::string(proceedPrompt) + "yes" && cursorOf(r).col == 25;
        },
        "yes typed, the cursor on the s"));
    pump(*run, milliseconds{100});
    // With the cursor on row 5, three rows keep only the rows up to it:
    // the warning's first two lines go.
    ASSERT_NO_FATAL_FAILURE(shrinkAndGrowBack(*run, 3, 80, screenCells(*run)));
    // Editing goes on where the cursor stands.
    sendKeys(*run, "x");
    ASSERT_TRUE(waitForRow(*run, 5, std::string(proceedPrompt) + "yex"));
    sendKeys(*run, Keys::Enter);
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the menu after the answer"));
    leaveUnsaved(*run);
}

TEST_F(WindowSize, OneSigwinchAfterAShrinkAndItsReverseRedrawsTheRequest)
{
    LaunchOptions options;
    options.cols = 70;
    auto run = start(options);
    ASSERT_TRUE(waitForRequest(*run));
    pump(*run, milliseconds{100});
    // 20 columns cut the request after "Make the window at l".
    ASSERT_NO_FATAL_FAILURE(shrinkAndGrowBack(*run, 25, 20, screenCells(*run)));
    leaveUnsaved(*run);
}

// --- a resize storm ------------------------------------------------------------------

class ResizeStorm : public WindowSize, public ::testing::WithParamInterface<int> {};

// Thousands of sizes, fitting and too small, while the program redraws;
// whatever size a frame begins with, the drawing must never stop the run.
TEST_P(ResizeStorm, NeverEndsTheRun)
{
    auto run = start();
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the start-up menu"));

    std::atomic<bool> done = false;
    std::thread storm([&] {
        std::mt19937 random(static_cast<unsigned>(GetParam()));
        std::uniform_int_distribution<int> rows(15, 35);
        std::uniform_int_distribution<int> cols(60, 110);
        winsize size{};
        for (int i = 0; i < 4000; ++i) {
            size.ws_row = static_cast<unsigned short>(rows(random));
            size.ws_col = static_cast<unsigned short>(cols(random));
            ::ioctl(run->master, TIOCSWINSZ, &size);
            // A breath now and then lets the program draw while it lasts.
            if (i % 4 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        done = true;
    });
    while (!done)
        pump(*run, milliseconds{1});
    storm.join();
    resize(*run, 25, 80);

    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the menu after the storm"));
    EXPECT_EQ(run->output.find("Error 00005"), std::string::npos);
    leaveUnsaved(*run);
}

INSTANTIATE_TEST_SUITE_P(WindowSize, ResizeStorm, ::testing::Values(1, 2, 3, 4));

// --- a huge window -------------------------------------------------------------------

struct HugeCase {
    const char* name;
    int rows;
    int cols;
};

void PrintTo(const HugeCase& c, std::ostream* os)
{
    *os << c.name;
}

class HugeWindow : public WindowSize, public ::testing::WithParamInterface<HugeCase> {};

// The menu fits in any window at least 80 x 23: drawn at the top left,
// from the start and again after a resize, at the cost of an 80 x 25 one.
TEST_P(HugeWindow, DrawsTheMenuAsOnAnyOther)
{
    const HugeCase& c = GetParam();
    LaunchOptions options;
    const std::string size = std::to_string(c.rows) + " cols " + std::to_string(c.cols);
    options.argv = {"/bin/sh", "-c", "stty rows " + size + " && exec \"$0\"", korvidPath};
    auto run = start(options);
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the start-up menu"));

    sendKeys(*run, Keys::Down);
    ASSERT_TRUE(waitUntil(
        *run, [](const TerminalRun& r) { return rowText(r, 7).starts_with("\u2192"); },
        "the cursor on option 2"));
    // Each size is awaited: a size changed and back before the program
    // looks is no change to it.
    reportSize(*run, 30, 100);
    wipe(*run);
    ASSERT_TRUE(waitUntil(
        *run, [](const TerminalRun& r) { return rowText(r, 1) == "Korvid"; }, "the menu drawn at 100 x 30"));
    reportSize(*run, c.rows, c.cols);
    wipe(*run);
    ASSERT_TRUE(waitUntil(
        *run,
        [](const TerminalRun& r) { return rowText(r, 1) == "Korvid" && rowText(r, 7).starts_with("\u2192"); },
        "the whole menu again, the cursor on option 2"));

    sendKeys(*run, Keys::Esc);
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(rowText(*run, 6), "Changes not saved");
    EXPECT_EQ(readFileBytes(archive), original);
    expectTerminalRestored(*run);

    // A screen of that size took hundreds of megabytes.
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 128 * 1024) << "kilobytes at most, of the largest child";
}

INSTANTIATE_TEST_SUITE_P(WindowSize, HugeWindow,
                         ::testing::Values(HugeCase{"Largest", 65535, 65535},
                                           HugeCase{"TenThousand", 10000, 10000}),
                         [](const auto& param) { return std::string(param.param.name); });
