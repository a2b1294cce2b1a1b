// Keys that arrive in awkward ways, through the real program on a pty:
// mouse reports from a terminal left in a mouse mode, sequences split by a
// slow link, a long stream of piped keys into a slowed program, and the
// frames such a stream costs.
#include "KorvidRun.h"
#include "KorvidScreens.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "KeyText.h"
#include "SyntheticArchive.h"
#include "archive/MenuPatch.h"
#include "menu/MenuEditor.h"

using namespace e2e;
using namespace std::string_literals;

namespace {

constexpr const char* arrow = "\u2192";
const std::size_t blockAt = static_cast<std::size_t>(scriptOffsetOf({})) + 274;
const std::size_t countAt = static_cast<std::size_t>(scriptOffsetOf({})) + 425;

struct Game {
    TempDir dir;
    std::vector<std::uint8_t> original;
    std::filesystem::path archive;
    explicit Game(std::vector<std::uint8_t> bytes = makeMarkedMenuArchive())
        : original(std::move(bytes)), archive(writeArchive(dir.path, original))
    {}
};

// The menu is complete from its first option row to its last.
::testing::AssertionResult waitForMenu(TerminalRun& run)
{
    return waitUntil(
        run,
        [](const TerminalRun& r) {
            return rowText(r, 6).find("Bytes free:") != std::string::npos &&
                   rowText(r, 22) == " ( ) Contents      12 bytes";
        },
        "the whole menu");
}

// The screen with the cursor mark on the option, from a menu screen as read.
std::vector<std::string> cursorOn(std::vector<std::string> screen, int option)
{
    for (int row = 6; row <= 22; ++row) {
        std::string& line = screen[static_cast<std::size_t>(row - 1)];
        const std::size_t mark = line.rfind(arrow, 0) == 0 ? std::string(arrow).size() : 1;
        line = (row == option + 5 ? arrow : " ") + line.substr(mark);
    }
    return screen;
}

::testing::AssertionResult waitForScreen(TerminalRun& run, const std::vector<std::string>& screen,
                                         std::string_view what)
{
    return waitUntil(
        run, [&](const TerminalRun& r) { return screenLines(r) == screen; }, what);
}

void leaveUnsaved(TerminalRun& run, const Game& game)
{
    sendKeys(run, Keys::Esc);
    EXPECT_EQ(waitForExit(run), 0);
    EXPECT_EQ(screenLines(run), closingScreen("Changes not saved"));
    EXPECT_EQ(readFileBytes(game.archive), game.original);
    expectTerminalRestored(run);
}

std::vector<std::uint8_t> blockIn(const std::vector<std::uint8_t>& file)
{
    if (file.size() < blockAt + optionBlockSize)
        return {};
    return {file.begin() + static_cast<std::ptrdiff_t>(blockAt),
            file.begin() + static_cast<std::ptrdiff_t>(blockAt + optionBlockSize)};
}

// A long run of menu keys as terminals send them: both cursor key forms,
// Enter and the presets, never S or Esc; with the selection the menu's own
// rules make of them, key by key as the menu loop applies and draws them.
struct KeyStream {
    std::string bytes;
    MenuSelection expected = initDefault();
};

KeyStream menuKeys(int count, unsigned seed)
{
    const std::string keys[] = {"\x1b[A", "\x1b[B", "\x1bOA", "\x1bOB", "\r", "\r", "\r", "c", "d", "N"};
    const Console::Key decoded[] = {Console::Keys::up,    Console::Keys::down,   Console::Keys::up,
                                    Console::Keys::down,  Console::Keys::enter,  Console::Keys::enter,
                                    Console::Keys::enter, Console::byteKey('c'), Console::byteKey('d'),
                                    Console::byteKey('N')};
    std::mt19937 random(seed);
    KeyStream stream;
    for (int i = 0; i < count; ++i) {
        // The presets rarely, so that the toggles build up between them.
        std::size_t pick = random() % 7;
        if (random() % 50 == 0)
            pick = 7 + random() % 3;
        stream.bytes += keys[pick];
        const MenuAction action = applyMenuKey(stream.expected, decoded[pick]);
        EXPECT_TRUE(action == MenuAction::Redraw || action == MenuAction::None);
    }
    return stream;
}

void expectSaved(const Game& game, const MenuSelection& selection)
{
    const auto after = readFileBytes(game.archive);
    const auto block = buildOptionBlock(selection, optionTable);
    EXPECT_EQ(blockIn(after), std::vector<std::uint8_t>(block.begin(), block.end()));
    ASSERT_GT(after.size(), countAt);
    EXPECT_EQ(after[countAt], selection.stringCount);
}

std::filesystem::path findProgram(const std::string& name)
{
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

}   // namespace

// --- mouse reports ------------------------------------------------------------------

struct MouseCase {
    const char* name;
    std::vector<std::string> pieces;   // sent one after another
};

void PrintTo(const MouseCase& c, std::ostream* os)
{
    *os << c.name;
}

class MouseReports : public ::testing::TestWithParam<MouseCase> {};

// A terminal left in a mouse mode by another program reports clicks on the
// menu; none of them may act as a key, however its bytes read.
TEST_P(MouseReports, ChangeNothing)
{
    Game game;
    LaunchOptions options;
    // Reports sent in pieces must not be settled between them, however
    // slowly the test runs.
    options.extraEnv = {"ESCDELAY=2000"};
    auto run = startKorvid(game.dir.path, options);
    ASSERT_TRUE(waitForMenu(*run));
    const auto start = screenLines(*run);
    for (const std::string& piece : GetParam().pieces) {
        sendKeys(*run, piece);
        pump(*run, milliseconds{20});
    }
    // Down after the reports shows when they have been dealt with.
    sendKeys(*run, Keys::Down);
    ASSERT_TRUE(waitForScreen(*run, cursorOn(start, 2), "the cursor on option 2, nothing else changed"));
    // Saving shows that the selection is still the default one.
    sendKeys(*run, "S");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(screenLines(*run), closingScreen("Changes saved"));
    expectSaved(game, initDefault());
}

INSTANTIATE_TEST_SUITE_P(
    KeyInput, MouseReports,
    ::testing::Values(
        // X10: ESC [ M, then 32 + button, column and row: the column byte of
        // a click in column 51 is 'S', in 35 'C', in 36 'D', in 46 'N'.
        MouseCase{"X10ClickInColumn51", {"\x1b[M S&\x1b[M#S&"}},
        MouseCase{"X10ClicksOnEveryPresetLetter", {"\x1b[M C&\x1b[M#C&\x1b[M D&\x1b[M N&\x1b[M s&"}},
        MouseCase{"X10ClickFarRight", {"\x1b[M \xc3\xa9\x1b[M \xff\xff"}},
        MouseCase{"X10BytesLikeKeys", {"\x1b[M\r\x1b\x1b\x1b[M\x1b[A"}},
        MouseCase{"X10InPieces", {"\x1b[M", " S", "&", "\x1b", "[M C", "&", "\x1b[<0;5", "1;6M"}},
        MouseCase{"SgrClick", {"\x1b[<0;51;6M\x1b[<0;51;6m"}},
        MouseCase{"UrxvtClick", {"\x1b[32;51;6M\x1b[35;67;6M"}}),
    [](const auto& param) { return std::string(param.param.name); });

// --- a slow link ------------------------------------------------------------------------

// A link slower than the escape delay (ESCDELAY, long here so the test never
// races it) delivers ESC and the rest of the arrow apart: still one arrow.
TEST(KeyInput, ArrowSplitByASlowLinkIsOneKey)
{
    Game game;
    LaunchOptions options;
    options.extraEnv = {"ESCDELAY=800"};
    auto run = startKorvid(game.dir.path, options);
    ASSERT_TRUE(waitForMenu(*run));
    const auto start = screenLines(*run);

    sendKeys(*run, "\x1b");
    std::this_thread::sleep_for(milliseconds{200});
    sendKeys(*run, "[A");
    ASSERT_TRUE(waitForScreen(*run, cursorOn(start, 17), "the cursor on option 17"));

    // A split Right would type C, the clear preset, were its tail to leak.
    sendKeys(*run, "\x1b");
    std::this_thread::sleep_for(milliseconds{200});
    sendKeys(*run, "[C");
    sendKeys(*run, Keys::Down);
    ASSERT_TRUE(waitForScreen(*run, start, "the cursor back on option 1, the selection as before"));
    leaveUnsaved(*run, game);
}

// The Esc that leaves the menu is settled by the delay; the rest of the
// arrow it began, later still over the slow link, must not reach the shell.
TEST(KeyInput, ArrowTailAfterTheLeavingEscIsDropped)
{
    Game game;
    LaunchOptions options;
    options.extraEnv = {"ESCDELAY=4000"};
    auto run = startKorvid(game.dir.path, options);
    ASSERT_TRUE(waitForMenu(*run));

    sendKeys(*run, "\x1b");
    // Settled after 4 s: the closing screen is out whole, the cursor shown,
    // while the program still waits a twentieth of the delay (200 ms) for
    // the tail: room enough for a test slowed by a loaded machine.
    ASSERT_TRUE(waitUntil(
        *run,
        [](const TerminalRun& r) {
            return screenLines(r) == closingScreen("Changes not saved") && r.cursorVisible;
        },
        "the whole closing screen"));
    EXPECT_FALSE(hasExited(*run));
    sendKeys(*run, "[A");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(screenLines(*run), closingScreen("Changes not saved"));
    EXPECT_EQ(unreadInput(*run), 0) << "the arrow's tail was left for the shell";
    EXPECT_EQ(readFileBytes(game.archive), game.original);
}

// An archive of another release, so that the program asks before going on.
ArchiveLayout otherRelease()
{
    ArchiveLayout layout;
    layout.entryCount = 1500;
    return layout;
}

struct PromptRun {
    Game game{makeArchiveBytes(otherRelease())};
    std::unique_ptr<TerminalRun> run;
    int row = 0;   // where the prompt stands

    explicit PromptRun(const std::string& escapeDelay)
    {
        LaunchOptions options;
        options.extraEnv = {"ESCDELAY=" + escapeDelay};
        run = startKorvid(game.dir.path, options);
    }

    ::testing::AssertionResult waitForAnswer(const std::string& typed)
    {
        if (row == 0) {
            if (auto found = waitForText(*run, emptyPromptRow); !found)
                return found;
            const auto lines = screenLines(*run);
            for (std::size_t i = 0; i < lines.size() && row == 0; ++i)
                if (lines[i].rfind(emptyPromptRow, 0) == 0)
                    row = static_cast<int>(i) + 1;
        }
        return waitForRow(*run, row, typed.empty() ? emptyPromptRow : emptyPromptRow + (" " + typed));
    }

    void breakOff()
    {
        sendKeys(*run, Keys::CtrlC);
        EXPECT_EQ(pressUntilExit(*run, "x"), 0);
        EXPECT_EQ(readFileBytes(game.archive), game.original);
    }
};

// At the line input a split Left still moves the cursor.
TEST(KeyInput, SplitArrowAtTheLineInputIsOneKey)
{
    PromptRun prompt("800");
    sendKeys(*prompt.run, "ab");
    ASSERT_TRUE(prompt.waitForAnswer("ab"));
    sendKeys(*prompt.run, "\x1b");
    std::this_thread::sleep_for(milliseconds{200});
    sendKeys(*prompt.run, "[D");
    sendKeys(*prompt.run, "c");   // typing overwrites the b
    ASSERT_TRUE(prompt.waitForAnswer("ac"));
    prompt.breakOff();
}

// Keys typed at the line input in steps, each once the answer reads as
// the step before left it. Esc erases the line and what is typed after it
// is typed, whatever it spells: no key is dropped there, as the menu's guard
// drops them. The rest of a sequence that a slow link delivers after its
// start was taken as the Esc is dropped, not typed.
struct LineStep {
    std::string keys;
    std::string answer;
};

struct LineTypingCase {
    const char* name;
    const char* escapeDelay;
    std::vector<LineStep> steps;
};

void PrintTo(const LineTypingCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineInputTyping : public ::testing::TestWithParam<LineTypingCase> {};

TEST_P(LineInputTyping, EscErasesAndTextIsTyped)
{
    PromptRun prompt(GetParam().escapeDelay);
    for (const LineStep& step : GetParam().steps) {
        sendKeys(*prompt.run, step.keys);
        ASSERT_TRUE(prompt.waitForAnswer(step.answer)) << "after " << visible(step.keys);
    }
    prompt.breakOff();
}

INSTANTIATE_TEST_SUITE_P(
    KeyInput, LineInputTyping,
    ::testing::Values(
        // Not typed as "[" and "A".
        LineTypingCase{"RestOfASequenceAfterALoneEsc", "400", {{"ab", "ab"}, {"\x1b", ""}, {"[Ay", "y"}}},
        // No chord swallows the key that comes with the Esc in one read.
        LineTypingCase{
            "EscWithTheNextKeyErasesThenTypes", "100", {{"ab", "ab"}, {"\x1bx", "x"}, {"\x1b\x1b y", " y"}}},
        // Text that begins as a sequence does; then F1 and a key right after it.
        LineTypingCase{
            "TextRightAfterAnEscIsTyped", "100", {{"ab", "ab"}, {"\x1b[y", "[y"}, {"\x1bOPc", "[yc"}}},
        // A sequence cut off after ESC [ 1 ; by a link slower than the delay.
        LineTypingCase{"CutOffSequenceErasesAndItsRestIsNotTyped",
                       "400",
                       {{"ab", "ab"}, {"\x1b[1;", ""}, {"5Dy", "y"}}}),
    [](const auto& param) { return std::string(param.param.name); });

// A mebibyte pasted at the line input: the line takes its first 255
// characters and refuses the rest, one bell for each frame's refusals, and
// is drawn once per frame, not once per key; the answer works after it
// (Esc erases the line, the key after it is typed).
TEST(KeyInput, MegabytePasteAtTheLineInputCostsLittleOutput)
{
    PromptRun prompt("100");
    TerminalRun& run = *prompt.run;
    ASSERT_TRUE(prompt.waitForAnswer(""));
    const int row = prompt.row;
    std::string paste;
    while (paste.size() < (std::size_t{1} << 20))
        paste += "abcdefghijklmnopqrstuvwxyz0123456789";
    paste.resize(std::size_t{1} << 20);

    const std::size_t before = run.output.size();
    for (std::size_t at = 0; at < paste.size(); at += 8192) {
        sendKeys(run, std::string_view(paste).substr(at, 8192));
        pump(run, milliseconds{0});
    }
    const std::string shown = std::string(proceedPrompt) + paste.substr(0, 255);
    ASSERT_TRUE(waitUntil(
        run,
        [&](const TerminalRun& r) {
            std::string rows;
            for (int i = row; i < row + 4; ++i)
                rows += rowText(r, i);
            return unreadInput(r) == 0 && rows == shown;
        },
        "the first 255 characters of the paste on the line, all of it read", milliseconds{30000}));
    pump(run, milliseconds{300});
    const std::string written = run.output.substr(before);
    EXPECT_LT(written.size(), 10u * 1024) << "bytes written for the paste";
    EXPECT_LT(std::count(written.begin(), written.end(), '\a'), 1024) << "bells for the paste";

    sendKeys(run, "\x1by\r");
    ASSERT_TRUE(waitForText(run, "Bytes free:"));
    sendKeys(run, Keys::Esc);
    EXPECT_EQ(waitForExit(run), 0);
    EXPECT_EQ(screenLines(run), closingScreen("Changes not saved"));
    EXPECT_EQ(readFileBytes(prompt.game.archive), prompt.game.original);
}

// --- long piped streams -------------------------------------------------------------

// A program slowed down (here by a tracer stopping it at every system call)
// reads long after the keys were queued, and sequences straddle its reads:
// every key is applied all the same.
TEST(KeyInput, PipedKeysIntoASlowedProgramAreAllApplied)
{
    const std::filesystem::path strace = findProgram("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed";
    Game game;
    // Some 150 kB: dozens of reads, sequences cut at many of their ends.
    const KeyStream stream = menuKeys(50000, 1027);
    LaunchOptions options;
    options.argv = {strace.string(), "-f", "-o", "/dev/null", korvidPath};
    // The sanitizer build's leak check cannot run under a tracer.
    options.extraEnv = {"ASAN_OPTIONS=detect_leaks=0"};
    options.stdinFromPipe = true;
    auto run = startKorvid(game.dir.path, options);
    // Without it a program that stops reading would block the test for ever
    // rather than fail the write's deadline.
    ASSERT_EQ(fcntl(run->stdinWriter, F_SETFL, fcntl(run->stdinWriter, F_GETFL) | O_NONBLOCK), 0);
    const std::string all = stream.bytes + "S";
    for (std::size_t at = 0; at < all.size(); at += 8192) {
        writeStdin(*run, std::string_view(all).substr(at, 8192));
        pump(*run, milliseconds{0});
    }
    EXPECT_EQ(waitForExit(*run, milliseconds{60000}), 0);
    EXPECT_EQ(screenLines(*run), closingScreen("Changes saved"));
    expectSaved(game, stream.expected);
}

// Keys already waiting are applied before a frame is presented: a whole
// stream that is there from the start costs no frame of its own, so the
// terminal gets exactly what it gets for S alone.
TEST(KeyInput, QueuedKeysCostNoFrames)
{
    auto runWithKeys = [](const Game& game, const std::string& keys) {
        const std::filesystem::path file = game.dir.path / "keys";
        std::ofstream(file, std::ios::binary) << keys;
        LaunchOptions options;
        options.argv = {"/bin/sh", "-c", "exec \"$0\" < keys", korvidPath};
        auto run = startKorvid(game.dir.path, options);
        EXPECT_EQ(waitForExit(*run, milliseconds{20000}), 0);
        EXPECT_EQ(screenLines(*run), closingScreen("Changes saved"));
        return run->output;
    };
    Game alone;
    const std::string saveAlone = runWithKeys(alone, "S");
    expectSaved(alone, initDefault());

    Game game;
    // Enough for dozens of reads; the count does not change the outcome.
    const KeyStream stream = menuKeys(30000, 425);
    const std::string saveAfterStream = runWithKeys(game, stream.bytes + "S");
    expectSaved(game, stream.expected);
    EXPECT_EQ(saveAfterStream.size(), saveAlone.size()) << "bytes written beyond the closing screen";
    EXPECT_TRUE(saveAfterStream == saveAlone);
}
