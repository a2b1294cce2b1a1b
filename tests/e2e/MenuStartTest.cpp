// Where the menu starts: on the selection the archive's block holds now,
// in whatever order it holds it, and on the default options with a notice
// when the block does not read as options.
#include "KorvidRun.h"
#include "KorvidScreens.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SyntheticArchive.h"

using namespace e2e;

namespace {

constexpr const char* square = "\u25A0";
constexpr const char* notice = "The archive's menu does not read as options: the default options are shown";
constexpr const char* noteStart = "korvid: the cheat-menu option block does not read as options (";

const std::vector<std::string> tableNames = {
    "Demo",   "Spell Book",  "Information", "Enemy Caster", "Time",    "Key",
    "Staff",  "Call Guards", "Blow up!",    "Kill me",      "EndGame", "Jump ahead.",
    "Create", "Destroy",     "Give",        "Take",         "Contents"};

int costOf(int option)
{
    return static_cast<int>(tableNames[static_cast<std::size_t>(option - 1)].size()) + 4;
}

// The start-up menu with the options given marked and the figure they
// leave; the cursor on option 1.
std::vector<std::string> menuWith(const std::set<int>& chosen)
{
    std::vector<std::string> screen = menuStartScreen;
    int free = 141;
    for (int option = 1; option <= 17; ++option) {
        std::string& row = screen[static_cast<std::size_t>(option + 4)];
        const std::size_t mark = row.find('(') + 1;
        const std::size_t markLength = row.compare(mark, 3, square) == 0 ? 3 : 1;
        row.replace(mark, markLength, chosen.count(option) ? square : " ");
        if (chosen.count(option))
            free -= costOf(option);
    }
    std::string& figureRow = screen[5];
    figureRow = figureRow.substr(0, figureRow.find("Bytes free: ") + 12) + std::to_string(free);
    return screen;
}

::testing::AssertionResult waitForScreen(TerminalRun& run, const std::vector<std::string>& screen,
                                         std::string_view what)
{
    return waitUntil(
        run, [&](const TerminalRun& r) { return screenLines(r) == screen; }, what);
}

// The lines the run left on standard error after the terminal was given
// back, one "\n" between each, or empty.
std::string closingNote(const TerminalRun& run)
{
    const std::size_t restored = run.output.rfind("\x1b[?25h");
    if (restored == std::string::npos)
        return {};
    std::string lines;
    for (std::size_t note = run.output.find("korvid: ", restored); note != std::string::npos;
         note = run.output.find("korvid: ", note + 1)) {
        const std::string tail = run.output.substr(note);
        lines += (lines.empty() ? "" : "\n") + tail.substr(0, tail.find_first_of("\r\n"));
    }
    return lines;
}

class MenuStart : public ::testing::Test {
protected:
    TempDir game;
    std::filesystem::path archive;
    std::vector<std::uint8_t> original;

    std::unique_ptr<TerminalRun> start(std::vector<std::uint8_t> bytes)
    {
        original = std::move(bytes);
        archive = writeArchive(game.path, original);
        return startKorvid(game.path);
    }
};

}   // namespace

// A block saved with Demo, Time, Give and Take: the menu shows that
// selection, and S with no change writes the bytes that are there.
TEST_F(MenuStart, OpensOnTheSelectionTheArchiveHolds)
{
    auto run = start(makeMenuArchive({"Demo", "Time", "Give", "Take"}));
    ASSERT_TRUE(waitForScreen(*run, menuWith({1, 5, 15, 16}), "the menu with Demo, Time, Give and Take"));
    // Nothing chosen is too dear for 109 bytes free: every row can change.
    for (int row = 6; row <= 22; ++row)
        EXPECT_EQ(cellAt(*run, row, 2).fg, lightGrey) << "row " << row << "\n" << screenDump(*run);
    EXPECT_EQ(cellAt(*run, 6, 1).codePoint, U'\u2192') << "the cursor on option 1";

    sendKeys(*run, "s");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(readFileBytes(archive), original) << "S with no change wrote other bytes";
    EXPECT_EQ(closingNote(*run), undoNote);
}

// A block in another order opens on its options, and S writes them in
// table order: here the default options, as the game's own file has them.
TEST_F(MenuStart, ABlockInAnotherOrderIsSavedInTableOrder)
{
    auto run = start(makeMenuArchive(reversedDefaultNames()));
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the default options, no notice"));
    sendKeys(*run, "s");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(readFileBytes(archive), makeArchiveBytes());
}

// The question about another release comes first; after Y the block
// decides the start as on any archive.
TEST_F(MenuStart, AnotherReleaseAsksFirstThenOpensOnItsBlock)
{
    ArchiveLayout layout;
    layout.entryCount = 1500;
    auto run = start(makeMenuArchive({"Give", "Take"}, std::nullopt, layout));
    ASSERT_TRUE(waitForRow(*run, 5, emptyPromptRow));
    sendKeys(*run, "y\r");
    ASSERT_TRUE(waitForScreen(*run, menuWith({15, 16}), "the menu with Give and Take"));
    sendKeys(*run, Keys::Esc);
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(readFileBytes(archive), original);
}

struct UnreadableCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* why;   // in the closing note
};

void PrintTo(const UnreadableCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnreadableBlock : public MenuStart, public ::testing::WithParamInterface<UnreadableCase> {};

// The default options with the notice on row 23 and every other cell as
// on any start; the closing note says why. D, then S, writes the default
// menu over the block.
TEST_P(UnreadableBlock, OpensOnTheDefaultsWithTheNotice)
{
    auto run = start(GetParam().bytes);
    std::vector<std::string> screen = menuStartScreen;
    screen[22] = notice;
    ASSERT_TRUE(waitForScreen(*run, screen, "the default menu with the notice"));
    EXPECT_EQ(cellAt(*run, 23, 1).fg, yellow);

    sendKeys(*run, "s");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(closingNote(*run), std::string(noteStart) + GetParam().why +
                                     "); the menu opened on the default options\n" + undoNote);
    std::vector<std::uint8_t> saved = original;
    const std::vector<std::uint8_t> block = defaultMenuBlock();
    const auto blockAt = static_cast<std::size_t>(scriptOffsetOf({})) + 274;
    std::copy(block.begin(), block.end(), saved.begin() + static_cast<std::ptrdiff_t>(blockAt));
    saved[blockAt + 151] = defaultStringCount;
    EXPECT_EQ(readFileBytes(archive), saved);
}

INSTANTIATE_TEST_SUITE_P(
    MenuStart, UnreadableBlock,
    ::testing::Values(UnreadableCase{"NotStringRecords", makeUnreadableMenuArchive(),
                                     "no string record starts here (0x0D expected)"},
                      UnreadableCase{"NameOutsideTheTable", makeMenuArchive({"Demo", "Teleport"}),
                                     "record 2 is not one of the 17 options"},
                      UnreadableCase{"NameTwice", makeMenuArchive({"Give", "Give"}),
                                     "record 2 names an option a second time"},
                      UnreadableCase{"CountDisagrees", makeMenuArchive({"Give", "Take"}, 7),
                                     "the string count byte is 7, not 3"}),
    [](const auto& param) { return std::string(param.param.name); });

// Esc on the notice's menu writes nothing, and the note still says why.
TEST_F(MenuStart, EscAfterTheNoticeLeavesTheBlockAsItWas)
{
    auto run = start(makeUnreadableMenuArchive());
    ASSERT_TRUE(waitForRow(*run, 23, notice));
    sendKeys(*run, Keys::Esc);
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(rowText(*run, 6), "Changes not saved");
    EXPECT_EQ(closingNote(*run).rfind(noteStart, 0), 0u) << closingNote(*run);
    EXPECT_EQ(readFileBytes(archive), original);
    expectTerminalRestored(*run);
}
