// Korvid's menu under signals from outside: termination, suspend and resume
// from a shell, terminal resizes, and the end of input.
#include "KorvidRun.h"
#include "KorvidScreens.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <termios.h>

#include "SyntheticArchive.h"

using namespace e2e;

namespace {

constexpr const char* contentsRow = " ( ) Contents      12 bytes";
// Option 1 cleared from the start-up menu: 8 bytes free.
constexpr const char* demoClearedRow = "\u2192( ) Demo           8 bytes            Bytes free: 8";

// What the screen shows: the text of every row, and per row one character
// for each cell: blank for a blank, else the hex digit of its palette
// colour on black, '?' for anything else. Trailing blanks are trimmed.
struct Snapshot {
    std::vector<std::string> lines;
    std::vector<std::string> colours;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshotOf(const TerminalRun& run)
{
    Snapshot snapshot;
    snapshot.lines = screenLines(run);
    for (int row = 1; row <= run.rows; ++row) {
        std::string codes;
        for (int col = 1; col <= run.cols; ++col) {
            const Cell cell = cellAt(run, row, col);
            if (cell.codePoint == U' ')
                codes += ' ';
            else if (cell.fg >= 0 && cell.fg < 16 && cell.bg == 0)
                codes += "0123456789ABCDEF"[cell.fg];
            else
                codes += '?';
        }
        codes.erase(codes.find_last_not_of(' ') + 1);
        snapshot.colours.push_back(codes);
    }
    return snapshot;
}

// The snapshot with blank rows added below, as a taller screen shows it.
Snapshot withBlankRows(Snapshot snapshot, int rows)
{
    snapshot.lines.resize(static_cast<std::size_t>(rows));
    snapshot.colours.resize(static_cast<std::size_t>(rows));
    return snapshot;
}

// On failure, names the rows whose text or colours differ.
::testing::AssertionResult waitForSnapshot(TerminalRun& run, const Snapshot& wanted, std::string_view what)
{
    ::testing::AssertionResult result = waitUntil(
        run, [&](const TerminalRun& r) { return snapshotOf(r) == wanted; }, what);
    if (!result) {
        const Snapshot got = snapshotOf(run);
        // The first cell of an unexpected colour, in full.
        for (int row = 1, shown = 0; row <= run.rows && !shown; ++row) {
            const std::size_t i = static_cast<std::size_t>(row - 1);
            for (int col = 1; col <= run.cols && !shown && i < got.colours.size(); ++col) {
                if (static_cast<std::size_t>(col) <= got.colours[i].size() &&
                    got.colours[i][static_cast<std::size_t>(col - 1)] == '?') {
                    std::ostringstream cell;
                    PrintTo(cellAt(run, row, col), &cell);
                    result << "\nrow " << row << " col " << col << " is " << cell.str();
                    shown = 1;
                }
            }
        }
        for (std::size_t i = 0; i < std::max(got.lines.size(), wanted.lines.size()); ++i) {
            auto at = [i](const std::vector<std::string>& rows) {
                return i < rows.size() ? rows[i] : "(none)";
            };
            if (at(got.lines) != at(wanted.lines) || at(got.colours) != at(wanted.colours))
                result << "\nrow " << (i + 1) << " wanted |" << at(wanted.lines) << "| colours |"
                       << at(wanted.colours) << "|\n       got |" << at(got.lines) << "| colours |"
                       << at(got.colours) << "|";
        }
    }
    return result;
}

// The start-up menu is up: its last option row is drawn.
::testing::AssertionResult waitForMenu(TerminalRun& run)
{
    return waitForRow(run, 22, contentsRow);
}

// Clears option 1 and waits for the whole change: the figure, and Give and
// Take turning light grey.
::testing::AssertionResult clearDemo(TerminalRun& run)
{
    sendKeys(run, Keys::Enter);
    return waitUntil(
        run,
        [](const TerminalRun& r) {
            return rowText(r, 6) == demoClearedRow && cellAt(r, 21, 2).fg == lightGrey;
        },
        "option 1 cleared");
}

// A terminal that drops what it showed when its size changes: the program
// must draw everything again.
void wipe(TerminalRun& run)
{
    feedTerminal(run, "\x1b[H\x1b[2J");
}

enum class StopBy {
    Signal,   // kill -TSTP from outside
    CtrlZ,    // the key, which raw mode hands to the program instead of the terminal
};

class Signals : public ::testing::Test {
protected:
    TempDir game;
    std::vector<std::uint8_t> original = makeMarkedMenuArchive();
    std::filesystem::path archive = writeArchive(game.path, original);

    // An interactive shell with job control in the game's folder. It reads
    // lines without its line editor, so that the terminal's modes at its
    // prompt are the ones it started with.
    LaunchOptions interactiveShell()
    {
        LaunchOptions options;
        options.argv = {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"};
        options.workDir = game.path;
        options.extraEnv = {"PS1=test-shell$ "};
        return options;
    }

    // With the menu up under a shell with job control: clears Demo, notes
    // the screen in `before`, and stops the program with SIGTSTP from
    // outside, or with Ctrl-Z typed on the terminal.
    void clearDemoThenStop(TerminalRun& run, Snapshot& before, StopBy how = StopBy::Signal)
    {
        ASSERT_TRUE(waitForMenu(run));
        ASSERT_TRUE(clearDemo(run));
        before = snapshotOf(run);
        if (how == StopBy::CtrlZ) {
            sendKeys(run, "\x1a");
            return;
        }
        const std::optional<pid_t> program = childOf(run.pid);
        ASSERT_TRUE(program) << "no child of the shell";
        ASSERT_EQ(::kill(*program, SIGTSTP), 0);
    }
};

}   // namespace

// --- termination from outside ---------------------------------------------------------

struct FatalCase {
    std::string name;
    int signal;
};

void PrintTo(const FatalCase& c, std::ostream* os)
{
    *os << c.name;
}

class FatalSignal : public Signals, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalSignal, RestoresTheTerminalAndWritesNothing)
{
    LaunchOptions options;
    // No core file from SIGQUIT or a crash in the game's folder.
    options.argv = {"/bin/sh", "-c", "ulimit -c 0; exec \"$0\"", korvidPath};
    auto run = startKorvid(game.path, options);
    ASSERT_TRUE(waitForMenu(*run));
    ASSERT_TRUE(clearDemo(*run));
    sendKeys(*run, "n");
    ASSERT_TRUE(waitForText(*run, "Bytes free: 92"));

    sendSignal(*run, GetParam().signal);
    EXPECT_EQ(waitForExit(*run), 128 + GetParam().signal);
    expectTerminalRestored(*run);
    EXPECT_EQ(readFileBytes(archive), original);
}

// Every signal whose default action ends the process, as this system
// numbers them: the usual ones, those a user or a parent may send or leave
// behind (an alarm, a CPU limit, a profiling timer), the crashes, and every
// real-time signal.
std::vector<FatalCase> terminatingSignals()
{
    std::vector<FatalCase> cases = {
        {"Term", SIGTERM},
        {"HangUp", SIGHUP},
        {"Interrupt", SIGINT},
        {"Quit", SIGQUIT},
        {"User1", SIGUSR1},
        {"User2", SIGUSR2},
        {"Alarm", SIGALRM},
        {"CpuLimit", SIGXCPU},
        {"VirtualAlarm", SIGVTALRM},
        {"Profile", SIGPROF},
        {"BadSystemCall", SIGSYS},
        {"Trap", SIGTRAP},
#ifdef SIGPWR
        {"Power", SIGPWR},
#endif
#ifdef SIGSTKFLT
        {"StackFault", SIGSTKFLT},
#endif
#ifdef SIGPOLL
        {"Poll", SIGPOLL},
#endif
        // A crash takes the same way out.
        {"Segfault", SIGSEGV},
        {"Abort", SIGABRT},
        {"BusError", SIGBUS},
        {"FloatingPoint", SIGFPE},
        {"IllegalInstruction", SIGILL},
    };
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        cases.push_back({"RealTimeMinPlus" + std::to_string(sig - SIGRTMIN), sig});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal, ::testing::ValuesIn(terminatingSignals()),
                         [](const auto& param) { return param.param.name; });

// An alarm set by whoever started the program outlives the exec and ends
// the run as any terminating signal does.
TEST_F(Signals, InheritedAlarmRestoresTheTerminal)
{
    LaunchOptions options;
    options.argv = {"/usr/bin/perl", "-e", "alarm 2; exec @ARGV or die", korvidPath};
    if (!std::filesystem::exists(options.argv[0]))
        GTEST_SKIP() << "no perl to leave an alarm behind";
    auto run = startKorvid(game.path, options);
    ASSERT_TRUE(waitForMenu(*run));
    EXPECT_EQ(waitForExit(*run, milliseconds{10000}), 128 + SIGALRM);
    expectTerminalRestored(*run);
    EXPECT_EQ(readFileBytes(archive), original);
}

// Exceeding the file-size limit does not end the run: the write fails on
// its own and is reported as a failed write.
TEST_F(Signals, FileSizeSignalIsIgnored)
{
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForMenu(*run));
    sendSignal(*run, SIGXFSZ);
    ASSERT_TRUE(clearDemo(*run));
    sendKeys(*run, Keys::Esc);
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(screenLines(*run), closingScreen("Changes not saved"));
    expectTerminalRestored(*run);
}

// --- suspend and resume ------------------------------------------------------------------

struct StopCase {
    const char* name;
    StopBy how;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class StopFromShell : public Signals, public ::testing::WithParamInterface<StopCase> {};

// The way a user does it: an interactive shell with job control starts the
// program, the program is stopped, the shell says so, and fg brings it
// back.
TEST_P(StopFromShell, StoppedAndBroughtBackWithFg)
{
    auto run = startInTerminal(interactiveShell());
    ASSERT_TRUE(waitForText(*run, "test-shell$"));
    sendKeys(*run, korvidPath + "\r");
    Snapshot before;
    ASSERT_NO_FATAL_FAILURE(clearDemoThenStop(*run, before, GetParam().how));
    ASSERT_TRUE(waitForText(*run, "Stopped"));
    const TerminalModes stopped = slaveModes(*run);
    EXPECT_EQ(stopped, run->modesAtStart);
    EXPECT_TRUE(stopped.lflag & ECHO);
    EXPECT_TRUE(stopped.lflag & ICANON);
    EXPECT_TRUE(run->cursorVisible) << screenDump(*run);

    sendKeys(*run, "fg\r");
    ASSERT_TRUE(waitForSnapshot(*run, before, "the menu as it was before the stop"));
    sendKeys(*run, Keys::Down);
    ASSERT_TRUE(waitUntil(
        *run,
        [](const TerminalRun& r) {
            return rowText(r, 7).starts_with("\u2192") && cellAt(r, 6, 1).codePoint == U' ';
        },
        "the cursor on option 2"));
    EXPECT_EQ(cellAt(*run, 7, 1).fg, red);

    sendKeys(*run, Keys::Esc);
    ASSERT_TRUE(waitForRow(*run, 6, "Changes not saved"));
    // Keys typed before the shell has the terminal back would arrive in the
    // program's raw mode, where Enter is no line end to the shell.
    ASSERT_TRUE(waitForRow(*run, 7, "test-shell$"));
    sendKeys(*run, "echo \"status $?\"\r");
    ASSERT_TRUE(waitForText(*run, "status 0"));
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    EXPECT_EQ(readFileBytes(archive), original);

    sendKeys(*run, "exit\r");
    EXPECT_EQ(waitForExit(*run), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopFromShell,
                         ::testing::Values(StopCase{"KillTstp", StopBy::Signal},
                                           StopCase{"CtrlZ", StopBy::CtrlZ}),
                         [](const auto& param) { return std::string(param.param.name); });

// At the proceed question too: the shell gets its own modes back, and fg
// brings the question back whole, with what was typed.
TEST_F(Signals, CtrlZAtTheQuestionAndBackWithFg)
{
    ArchiveLayout otherRelease;
    otherRelease.entryCount = 1500;
    const auto bytes = makeArchiveBytes(otherRelease);
    writeArchive(game.path, bytes);
    auto run = startInTerminal(interactiveShell());
    ASSERT_TRUE(waitForText(*run, "test-shell$"));
    sendKeys(*run, korvidPath + "\r");
    ASSERT_TRUE(waitForText(*run, "Proceed anyway (Y/N)?"));
    sendKeys(*run, "ab");
    ASSERT_TRUE(waitForText(*run, "Proceed anyway (Y/N)? ab"));

    sendKeys(*run, "\x1a");
    ASSERT_TRUE(waitForText(*run, "Stopped"));
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);

    sendKeys(*run, "fg\r");
    const std::vector<std::string> question = {
        "It seems that your EUSECODE.FLX file does not contain the same data as the one",
        "I tested this on. I strongly recommend you backup up the file EUSECODE.FLX",
        "before proceeding.",
        "",
        "Proceed anyway (Y/N)? ab",
    };
    ASSERT_TRUE(waitUntil(
        *run,
        [&](const TerminalRun& r) {
            const auto lines = screenLines(r);
            return std::equal(question.begin(), question.end(), lines.begin()) && cursorOf(r).row == 5 &&
                   cursorOf(r).col == 25 && cursorOf(r).visible;
        },
        "the question again from the top, ab typed"));

    // Ctrl-C there is still the break stop.
    sendKeys(*run, Keys::CtrlC);
    ASSERT_TRUE(waitForText(*run, "Proceed anyway (Y/N)? ab*Break*"));
    ASSERT_TRUE(waitForText(*run, pressAnyKey));
    // Enter until the shell is back: the pause before the key drops what
    // comes too early, and an empty line leaves the status as it is.
    bool shellBack = false;
    for (int i = 0; i < 50 && !shellBack; ++i) {
        sendKeys(*run, Keys::Enter);
        shellBack = waitForText(*run, "test-shell$", milliseconds{100});
    }
    ASSERT_TRUE(shellBack) << screenDump(*run);
    sendKeys(*run, "echo \"status $?\"\r");
    ASSERT_TRUE(waitForText(*run, "status 0"));
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    EXPECT_EQ(readFileBytes(archive), bytes);

    sendKeys(*run, "exit\r");
    EXPECT_EQ(waitForExit(*run), 0);
}

// A shell with job control that does not put the terminal's modes back
// itself when the program stops (an interactive one does): what the
// terminal holds while the program is stopped is what the program left.
TEST_F(Signals, StoppedProgramLeavesTheTerminalInItsOwnModes)
{
    LaunchOptions options;
    options.argv = {"/bin/bash", "--norc", "--noprofile",
                    "-m",        "-c",     "\"$0\"; echo \"stopped, status $?\"; read -r line; fg",
                    korvidPath};
    auto run = startKorvid(game.path, options);
    Snapshot before;
    ASSERT_NO_FATAL_FAILURE(clearDemoThenStop(*run, before));
    ASSERT_TRUE(waitForText(*run, "stopped, status 148"));
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    EXPECT_TRUE(run->cursorVisible) << screenDump(*run);

    sendKeys(*run, "\r");   // the shell's read, then fg
    ASSERT_TRUE(waitForSnapshot(*run, before, "the menu as it was before the stop"));
    sendKeys(*run, Keys::Esc);
    EXPECT_EQ(waitForExit(*run), 0);   // fg's status: the program's
    EXPECT_EQ(screenLines(*run), closingScreen("Changes not saved"));
    expectTerminalRestored(*run);
    EXPECT_EQ(readFileBytes(archive), original);
}

// --- resizes ----------------------------------------------------------------------------------

TEST_F(Signals, ResizesKeepTheMenuAndItsSelection)
{
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForMenu(*run));
    ASSERT_TRUE(clearDemo(*run));
    const Snapshot before = snapshotOf(*run);

    resize(*run, 30, 100);
    wipe(*run);
    ASSERT_TRUE(waitForSnapshot(*run, withBlankRows(before, 30), "the menu on a 100 x 30 terminal"));

    resize(*run, 25, 80);
    wipe(*run);
    ASSERT_TRUE(waitForSnapshot(*run, before, "the menu back on 80 x 25"));

    // Too narrow: only the request to enlarge it shows, and keys change
    // nothing. Clearing Spell Book and selecting Create would show.
    resize(*run, 25, 70);
    ASSERT_TRUE(waitForRow(*run, 1, "Make the window at least 80 x 23"));
    std::string keys = std::string(Keys::Down) + std::string(Keys::Enter);
    for (int i = 0; i < 11; ++i)
        keys += Keys::Down;
    keys += Keys::Enter;
    ASSERT_TRUE(typeUntilRead(*run, keys));

    resize(*run, 25, 80);
    wipe(*run);
    ASSERT_TRUE(waitForSnapshot(*run, before, "the whole menu again, as it was before it got too narrow"));

    sendKeys(*run, Keys::Esc);
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(screenLines(*run), closingScreen("Changes not saved"));
    expectTerminalRestored(*run);
    EXPECT_EQ(readFileBytes(archive), original);
}

// --- the end of input ------------------------------------------------------------------------

TEST_F(Signals, InputEndingMidMenuLeavesWithoutSaving)
{
    LaunchOptions options;
    options.stdinFromPipe = true;
    auto run = startKorvid(game.path, options);
    ASSERT_TRUE(waitForMenu(*run));
    writeStdin(*run, "c");
    ASSERT_TRUE(waitForText(*run, "Bytes free: 141"));

    closeStdin(*run);
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(screenLines(*run), closingScreen("Changes not saved"));
    expectTerminalRestored(*run);
    EXPECT_EQ(readFileBytes(archive), original);
}
