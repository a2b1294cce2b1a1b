// Korvid's ways out on a hostile machine: signals at the worst moments
// (during start-up, while the terminal has stopped reading), standard
// descriptors closed at start, outputs that fail, and a standard output
// redirected away from the terminal the keys come from.
#include "KorvidRun.h"
#include "KorvidScreens.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include "SyntheticArchive.h"

using namespace e2e;

namespace {

const std::size_t scriptAt = static_cast<std::size_t>(scriptOffsetOf({}));

// What a run with its output redirected writes after a save: the closing
// screen as plain lines.
const std::string savedTranscript = "Korvid\n==========================\nv1.01 - 30th of November, 1996\n"
                                    "Cheat menu option editor\n\nChanges saved\n";

bool holdsSavedDefaultMenu(const std::vector<std::uint8_t>& file)
{
    const std::vector<std::uint8_t> block = defaultMenuBlock();
    return file.size() > scriptAt + 425 &&
           std::equal(block.begin(), block.end(),
                      file.begin() + static_cast<std::ptrdiff_t>(scriptAt + 274)) &&
           file[scriptAt + 425] == defaultStringCount;
}

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isRaw(const TerminalModes& modes)
{
    return (modes.lflag & ECHO) == 0;
}

// The marked archive in a fresh game directory: any save shows in it.
class WaysOut : public ::testing::Test {
protected:
    TempDir game;
    std::vector<std::uint8_t> original = makeMarkedMenuArchive();
    std::filesystem::path archive = writeArchive(game.path, original);

    // The program started by /bin/sh with `redirections` applied.
    static LaunchOptions korvidIn(const std::string& redirections)
    {
        LaunchOptions options;
        options.argv = {"/bin/sh", "-c", "exec \"$0\" " + redirections, korvidPath};
        return options;
    }

    // The program run by strace with its arguments first.
    static LaunchOptions korvidTraced(std::vector<std::string> argv)
    {
        LaunchOptions options;
        options.argv = std::move(argv);
        // A sanitizer's leak check cannot run under a tracer.
        options.extraEnv = {"ASAN_OPTIONS=detect_leaks=0"};
        return options;
    }

    void expectUnchanged() { EXPECT_EQ(readFileBytes(archive), original); }
};

::testing::AssertionResult waitForMenu(TerminalRun& run)
{
    return waitForText(run, "Bytes free: 0");
}

}   // namespace

// --- start-up ----------------------------------------------------------------------------

// SIGTERM at a random moment of the first milliseconds, around the moment
// the keyboard goes raw. Each shard is a short loop, so that shards run in
// parallel.
class StartupRace : public WaysOut, public ::testing::WithParamInterface<int> {};

TEST_P(StartupRace, TermRightAfterStartNeverLeavesTheTerminalRaw)
{
    std::mt19937 random(static_cast<unsigned>(GetParam()));
    // Start-up to raw mode takes about 2 to 9 ms here.
    std::uniform_int_distribution<int> delayUs(0, 10000);
    for (int i = 0; i < 20; ++i) {
        auto run = startKorvid(game.path);
        ASSERT_GT(run->pid, 0);
        const int delay = delayUs(random);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        sendSignal(*run, SIGTERM);
        ASSERT_EQ(waitForExit(*run), 128 + SIGTERM) << "start " << i;
        ASSERT_EQ(slaveModes(*run), run->modesAtStart)
            << "start " << i << ", signal after " << delay << " us";
    }
    expectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(WaysOut, StartupRace, ::testing::Range(1, 6));

// The same race made wide: every terminal control call is held for 50 ms
// once it is done, and SIGTERM comes while the one that made the keyboard
// raw has not returned yet.
TEST_F(WaysOut, TermWhileRawModeIsBeingSetRestoresTheTerminal)
{
    auto run =
        startKorvid(game.path, korvidTraced({"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e", "trace=ioctl",
                                             "-e", "inject=ioctl:delay_exit=50000", korvidPath}));
    ASSERT_TRUE(waitUntil(
        *run, [](const TerminalRun& r) { return isRaw(slaveModes(r)); }, "the keyboard in raw mode",
        milliseconds{10000}));
    const std::optional<pid_t> program = childOf(run->pid);
    ASSERT_TRUE(program) << "no program under the tracer";
    ASSERT_EQ(::kill(*program, SIGTERM), 0);
    EXPECT_EQ(waitForExit(*run, milliseconds{10000}), 128 + SIGTERM);
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    expectUnchanged();
}

// --- a terminal that does not read -------------------------------------------------------

namespace {

// The system call the process is waiting in, from /proc; -1 while it runs.
long waitingIn(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(in >> number))
        return -1;
    return number;
}

}   // namespace

TEST_F(WaysOut, SignalWhileTheTerminalDoesNotReadStillEndsTheRun)
{
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForMenu(*run));
    // From here on nobody reads the terminal. Keys that wait together cost
    // one frame, so they go one at a time: each preset then redraws all the
    // options, until the terminal's buffer is full and the program waits.
    const auto deadline = std::chrono::steady_clock::now() + defaultTimeout;
    for (bool clearNext = true; waitingIn(run->pid) != SYS_write; clearNext = !clearNext) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program never waited to write";
        sendKeys(*run, clearNext ? "c" : "d");
        std::this_thread::sleep_for(milliseconds{1});
    }

    sendSignal(*run, SIGTERM);
    EXPECT_EQ(waitForExitUnread(*run, milliseconds{3000}), 128 + SIGTERM);
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    expectUnchanged();
}

// A terminal that has stopped reading, its buffer full, when the user
// ends the run: the stop waits a bounded time for it, then puts the modes
// back and ends, saying on standard error what could not be shown.
struct StalledStopCase {
    const char* name;
    const char* key;
    bool saves;
    const char* outcome;
};

void PrintTo(const StalledStopCase& c, std::ostream* os)
{
    *os << c.name;
}

class StalledTerminal : public WaysOut, public ::testing::WithParamInterface<StalledStopCase> {};

TEST_P(StalledTerminal, StopStillEndsTheRunWithinItsBound)
{
    const StalledStopCase& c = GetParam();
    auto run = startKorvid(game.path, korvidIn("2>errors"));
    ASSERT_TRUE(waitForMenu(*run));
    // Fill the terminal's buffer from a side of its own (the program's
    // descriptors must keep their blocking mode), and read nothing more.
    {
        const int filler = ::open(ptsname(run->master), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(filler, 0);
        const std::string block(4096, '.');
        // Blocks while they fit, then single bytes into what is left, until
        // a pause (in which the kernel moves bytes on to the terminal's own
        // buffer) has left no room either.
        for (bool filled = true; filled; std::this_thread::sleep_for(milliseconds{50})) {
            filled = false;
            for (std::size_t size : {block.size(), std::size_t{1}})
                while (::write(filler, block.data(), size) > 0)
                    filled = true;
            ASSERT_EQ(errno, EAGAIN);
        }
        ::close(filler);
    }
    const auto start = std::chrono::steady_clock::now();
    sendKeys(*run, c.key);
    EXPECT_EQ(waitForExitUnread(*run, milliseconds{10000}), 255);
    // The stop's bound is 2 s, after the 100 ms Esc delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds{4000});
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    if (c.saves)
        EXPECT_TRUE(holdsSavedDefaultMenu(readFileBytes(archive)));
    else
        expectUnchanged();
    EXPECT_EQ(readText(game.path / "errors"),
              "korvid: cannot write to the terminal: it took no output for 2 seconds; " +
                  std::string(c.outcome) + "\n" +
                  (c.saves ? "korvid: korvid --undo reverses this save\n" : ""));
}

INSTANTIATE_TEST_SUITE_P(WaysOut, StalledTerminal,
                         ::testing::Values(StalledStopCase{"Esc", "\x1b", false,
                                                           "the archive was not changed"},
                                           StalledStopCase{"Save", "S", true, "the changes were saved"}),
                         [](const auto& param) { return std::string(param.param.name); });

// The system refusing the modes the run ends with (an EIO from the
// restoring tcsetattr, injected by strace into that one call): the
// terminal is left raw, so the run says so on standard error, with how to
// reset it, and ends with status 1.
TEST_F(WaysOut, RefusedRestoreOfTheModesIsReportedWithStatus1)
{
    const std::string strace = "/usr/bin/strace";
    if (access(strace.c_str(), X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    // A first run finds which terminal control call puts the modes back: the
    // last one that sets them.
    const std::filesystem::path trace = game.path / "trace";
    int restoreCall = 0;
    {
        auto run = startKorvid(
            game.path, korvidTraced({strace, "-qq", "-o", trace.string(), "-e", "trace=ioctl", korvidPath}));
        ASSERT_TRUE(waitForMenu(*run));
        sendKeys(*run, Keys::Esc);
        ASSERT_EQ(waitForExit(*run), 0);
        std::istringstream lines(readText(trace));
        int call = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("ioctl(") == std::string::npos)
                continue;
            ++call;
            if (line.find("TCSETS") != std::string::npos)
                restoreCall = call;
        }
        ASSERT_GT(restoreCall, 1) << readText(trace);
    }

    auto run = startKorvid(
        game.path, korvidTraced({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>errors", strace, "-qq", "-o",
                                 "/dev/null", "-e", "trace=ioctl", "-e",
                                 "inject=ioctl:error=EIO:when=" + std::to_string(restoreCall), korvidPath}));
    ASSERT_TRUE(waitForMenu(*run));
    sendKeys(*run, Keys::Esc);
    EXPECT_EQ(waitForExit(*run), 1);
    EXPECT_TRUE(isRaw(slaveModes(*run))) << "the injected error missed the restore";
    EXPECT_EQ(readText(game.path / "errors"),
              "korvid: cannot put the terminal's modes back (Input/output error): it may not echo or end "
              "lines; type stty sane and Enter to reset it; the archive was not changed\n");
    expectUnchanged();
}

// --- closed standard descriptors ---------------------------------------------------------

TEST_F(WaysOut, ClosedStandardInputIsTheEndOfInput)
{
    auto run = startKorvid(game.path, korvidIn("<&-"));
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(screenLines(*run), closingScreen("Changes not saved"));
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    expectUnchanged();
}

struct ClosedCase {
    std::string name;
    std::string redirection;
    int fd;
};

void PrintTo(const ClosedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClosedOutput : public WaysOut, public ::testing::WithParamInterface<ClosedCase> {};

// The closed descriptor reads /dev/null while the program runs, and the
// menu still works on the terminal and saves.
TEST_P(ClosedOutput, IsOpenedOnDevNullAndTheMenuStillSaves)
{
    auto run = startKorvid(game.path, korvidIn(GetParam().redirection));
    ASSERT_TRUE(waitForMenu(*run));
    const std::string fdLink = "/proc/" + std::to_string(run->pid) + "/fd/" + std::to_string(GetParam().fd);
    EXPECT_EQ(std::filesystem::read_symlink(fdLink), "/dev/null");
    sendKeys(*run, "s");
    EXPECT_EQ(waitForExit(*run), 0);
    std::vector<std::string> closing = closingScreen("Changes saved");
    // The line that the save can be undone goes to standard error.
    if (GetParam().fd == 2)
        closing[6].clear();
    EXPECT_EQ(screenLines(*run), closing);
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    EXPECT_TRUE(holdsSavedDefaultMenu(readFileBytes(archive)));
}

INSTANTIATE_TEST_SUITE_P(WaysOut, ClosedOutput,
                         ::testing::Values(ClosedCase{"Stdout", ">&-", 1}, ClosedCase{"Stderr", "2>&-", 2}),
                         [](const auto& param) { return param.param.name; });

// --- outputs that fail -------------------------------------------------------------------

struct FailedOutputCase {
    std::string name;
    OutputTo output;
    bool keysFromTerminal;   // else from a pipe
    std::string keys;
    std::string line;   // on standard error, which is the terminal
    bool saved;
};

void PrintTo(const FailedOutputCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailedOutput : public WaysOut, public ::testing::WithParamInterface<FailedOutputCase> {};

TEST_P(FailedOutput, EndsWithStatus255AndALineThatTellsTheArchivesState)
{
    const FailedOutputCase& c = GetParam();
    LaunchOptions options{};
    options.stdoutTo = c.output;
    options.stdoutFile = "/dev/full";
    options.stdinFromPipe = !c.keysFromTerminal;
    auto run = startKorvid(game.path, options);
    if (c.keysFromTerminal) {
        ASSERT_TRUE(waitForMenu(*run));
        sendKeys(*run, c.keys);
    } else {
        writeStdin(*run, c.keys);
        closeStdin(*run);
    }
    EXPECT_EQ(waitForExit(*run), 255);
    // Longer than a row: looked for in what reached the terminal.
    EXPECT_NE(run->output.find(c.line + "\r\n"), std::string::npos) << run->output;
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    EXPECT_TRUE(run->cursorVisible) << screenDump(*run);
    if (c.saved)
        EXPECT_TRUE(holdsSavedDefaultMenu(readFileBytes(archive)));
    else
        expectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, FailedOutput,
    ::testing::Values(
        FailedOutputCase{
            "FullDeviceAfterSave", OutputTo::File, false, "s",
            "korvid: cannot write to standard output: No space left on device; the changes were saved", true},
        FailedOutputCase{
            "FullDeviceWithoutSave", OutputTo::File, false, "\x1b",
            "korvid: cannot write to standard output: No space left on device; the archive was not "
            "changed",
            false},
        FailedOutputCase{"ClosedPipeAfterSave", OutputTo::ClosedPipe, false, "s",
                         "korvid: cannot write to standard output: Broken pipe; the changes were saved",
                         true},
        FailedOutputCase{"ClosedPipeWithoutSave", OutputTo::ClosedPipe, false, "\x1b",
                         "korvid: cannot write to standard output: Broken pipe; the archive was not changed",
                         false},
        // The screen is on the terminal; only the transcript fails.
        FailedOutputCase{
            "FullDeviceBesideTheTerminal", OutputTo::File, true, "s",
            "korvid: cannot write to standard output: No space left on device; the changes were saved",
            true}),
    [](const auto& param) { return param.param.name; });

// The terminal fails (EIO, as after a hang-up) from the closing screen on,
// after the save: the line goes to standard error, here a file.
TEST_F(WaysOut, TerminalFailingAfterTheSaveIsReported)
{
    const std::filesystem::path errors = game.path / "errors";
    // Writes to the terminal: the first is the menu, the second the closing screen.
    const std::string traced = "exec /usr/bin/strace -qq -o /dev/null -P \"$(tty <&2)\" "
                               "-e trace=write -e inject=write:error=EIO:when=2+ \"$0\" 2>\"$1\"";
    auto run = startKorvid(game.path, korvidTraced({"/bin/sh", "-c", traced, korvidPath, errors.string()}));
    ASSERT_TRUE(waitForMenu(*run));
    sendKeys(*run, "s");
    EXPECT_EQ(waitForExit(*run, milliseconds{10000}), 255);
    EXPECT_EQ(readText(errors),
              "korvid: cannot write to the terminal: Input/output error; the changes were saved\n" +
                  undoNote + "\n");
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    EXPECT_TRUE(holdsSavedDefaultMenu(readFileBytes(archive)));
}

// --- standard output redirected from a terminal ------------------------------------------

namespace e2e {
void PrintTo(OutputTo output, std::ostream* os)
{
    *os << (output == OutputTo::File ? "File" : "Pipe");
}
}   // namespace e2e

class RedirectedOutput : public WaysOut, public ::testing::WithParamInterface<OutputTo> {
protected:
    std::filesystem::path log = game.path / "log";

    std::unique_ptr<TerminalRun> start(std::vector<std::string> argv = {})
    {
        LaunchOptions options{};
        options.argv = std::move(argv);
        options.stdoutTo = GetParam();
        options.stdoutFile = log;
        return startKorvid(game.path, options);
    }
    std::string transcript(const TerminalRun& run)
    {
        return GetParam() == OutputTo::File ? readText(log) : run.capturedStdout;
    }
};

TEST_P(RedirectedOutput, MenuIsDrawnOnTheTerminalAndSavesWhatWasShown)
{
    auto run = start();
    ASSERT_TRUE(waitForMenu(*run));
    EXPECT_EQ(rowText(*run, 6), menuStartScreen[5]);
    sendKeys(*run, "c");
    ASSERT_TRUE(waitForText(*run, "Bytes free: 141"));
    EXPECT_EQ(rowText(*run, 6), "\u2192( ) Demo           8 bytes            Bytes free: 141");
    sendKeys(*run, "d");
    ASSERT_TRUE(waitForText(*run, "Bytes free: 0"));
    sendKeys(*run, "s");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(screenLines(*run), closingScreen("Changes saved"));
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    EXPECT_TRUE(run->cursorVisible);
    EXPECT_TRUE(holdsSavedDefaultMenu(readFileBytes(archive)));
    EXPECT_EQ(transcript(*run), savedTranscript);
}

TEST_P(RedirectedOutput, SignalRestoresTheTerminalTheMenuIsOn)
{
    auto run = start();
    ASSERT_TRUE(waitForMenu(*run));
    EXPECT_TRUE(isRaw(slaveModes(*run)));
    sendSignal(*run, SIGTERM);
    EXPECT_EQ(waitForExit(*run), 128 + SIGTERM);
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    EXPECT_TRUE(run->cursorVisible);
    expectUnchanged();
}

// A fatal stop asks the person at the terminal for a key, and the terminal
// says why above the question; the redirected output gets the report as a
// plain run does, without those words.
TEST_P(RedirectedOutput, FatalStopSaysWhyOnTheTerminalAlone)
{
    const std::vector<std::string> failingReads = korvidWithFailingReads();
    if (failingReads.empty())
        GTEST_SKIP() << "strace is not installed";
    auto run = start(failingReads);
    ASSERT_TRUE(waitForPressAnyKey(*run));
    const int reportRow = fatalReportRow(*run, "00072");
    ASSERT_GT(reportRow, 0) << screenDump(*run);
    const std::string shownReason = rowText(*run, reportRow + 1);
    EXPECT_NE(shownReason.find("Input/output error"), std::string::npos) << screenDump(*run);
    EXPECT_EQ(pressUntilExit(*run, "x"), 255);
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    expectUnchanged();
    const std::string text = transcript(*run);
    EXPECT_NE(text.find("Error 00072 occurred in module KORVID"), std::string::npos) << text;
    EXPECT_EQ(text.find(shownReason), std::string::npos) << text;
    EXPECT_EQ(text.find(pressAnyKey), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(WaysOut, RedirectedOutput, ::testing::Values(OutputTo::File, OutputTo::Pipe),
                         [](const auto& param) { return param.param == OutputTo::File ? "File" : "Pipe"; });

// The transcript beside the terminal is what a run with keys and output
// both redirected writes, the warning, the question and its answer included.
TEST_F(WaysOut, TranscriptBesideTheTerminalIsThePlainRunsOutput)
{
    ArchiveLayout unexpected;
    unexpected.entryCount = 1500;
    writeArchive(game.path, makeArchiveBytes(unexpected));

    LaunchOptions plain{};
    plain.stdinFromPipe = true;
    plain.stdoutTo = OutputTo::Pipe;
    auto scripted = startKorvid(game.path, plain);
    writeStdin(*scripted, "y\ns");
    closeStdin(*scripted);
    ASSERT_EQ(waitForExit(*scripted), 0);
    ASSERT_NE(scripted->capturedStdout.find("Proceed anyway (Y/N)? y\n"), std::string::npos)
        << scripted->capturedStdout;

    writeArchive(game.path, makeArchiveBytes(unexpected));
    LaunchOptions redirected{};
    redirected.stdoutTo = OutputTo::Pipe;
    auto run = startKorvid(game.path, redirected);
    ASSERT_TRUE(waitForText(*run, "Proceed anyway (Y/N)?"));
    sendKeys(*run, "y\r");
    ASSERT_TRUE(waitForText(*run, "Bytes free: 0"));
    sendKeys(*run, "s");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(screenLines(*run), closingScreen("Changes saved"));
    EXPECT_EQ(run->capturedStdout, scripted->capturedStdout);
}

// Without a controlling terminal the run is a scripted one: keys from the
// terminal on standard input, the screens as plain text on the output.
TEST_F(WaysOut, NoControllingTerminalIsAScriptedRun)
{
    const std::filesystem::path log = game.path / "log";
    LaunchOptions options;
    options.argv = {"/bin/sh", "-c", "exec setsid -w \"$0\" >\"$1\"", korvidPath, log.string()};
    auto run = startKorvid(game.path, options);
    ASSERT_TRUE(waitUntil(
        *run, [](const TerminalRun& r) { return isRaw(slaveModes(r)); }, "the keyboard in raw mode"));
    sendKeys(*run, "s");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(readText(log), savedTranscript);
    EXPECT_EQ(slaveModes(*run), run->modesAtStart);
    EXPECT_TRUE(holdsSavedDefaultMenu(readFileBytes(archive)));
}
