// The terminal harness checked against the shell, so that a failing program
// test can be trusted to be about the program.
#include "TerminalHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include "SyntheticArchive.h"

using namespace e2e;
using ::testing::HasSubstr;

namespace {

// Returns the options rather than a running program, so that a test can still change the
// directory, environment, redirection or size before the start. The script is a single argument to
// sh -c and needs no quoting of its own.
LaunchOptions shell(const std::string& script)
{
    LaunchOptions options;
    options.argv = {"/bin/sh", "-c", script};
    return options;
}

std::unique_ptr<TerminalRun> runShell(const std::string& script)
{
    return startInTerminal(shell(script));
}

}   // namespace

// Doubled backslashes leave the escapes for the shell's printf to turn into bytes. In row 3 the 19
// characters leave the cursor in column 20; 9 back is column 11, so the erase keeps exactly the 10
// characters "keep this,".
TEST(TerminalHarness, ReadsRowsAsTheScreenShowsThem)
{
    // Row 2: ECH blanks "c" after the row is written; row 3: EL erases the
    // tail; row 4: trailing blanks are trimmed; row 5: two UTF-8 glyphs.
    auto run = runShell("printf 'first line\\r\\n"
                        "abcdef\\r\\033[2C\\033[1X\\r\\n"
                        "keep this, not that\\033[9D\\033[K\\r\\n"
                        "trailing   \\r\\n"
                        "\\342\\206\\222\\342\\226\\240 glyphs'");
    ASSERT_EQ(waitForExit(*run), 0);

    // One entry for each row of the default screen. The 20 left empty also check that nothing was
    // drawn below the text.
    std::vector<std::string> expected(25);
    expected[0] = "first line";
    expected[1] = "ab def";
    expected[2] = "keep this,";
    expected[3] = "trailing";
    expected[4] = "\u2192\u25A0 glyphs";
    EXPECT_EQ(screenLines(*run), expected);

    // Rows and columns count from 1. Each glyph is three bytes of UTF-8 but fills one cell, so the
    // space after the two stands in column 3.
    EXPECT_EQ(cellAt(*run, 2, 3).codePoint, U' ');
    EXPECT_EQ(cellAt(*run, 5, 1).codePoint, U'\u2192');
    EXPECT_EQ(cellAt(*run, 5, 2).codePoint, U'\u25A0');
    EXPECT_EQ(cellAt(*run, 5, 3).codePoint, U' ');
}

struct ColourCase {
    const char* name;
    const char* sgr;   // written before the letter X at row 1, column 1
    // Only the code point, the two colours, bold and blink are compared; the last two values of
    // each initialiser are not.
    Cell expected;
};

// googletest finds this by argument type and prints the case's name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const ColourCase& c, std::ostream* os)
{
    *os << c.name;
}

class TerminalHarnessColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(TerminalHarnessColour, ReportsTheCellsPen)
{
    const ColourCase& c = GetParam();
    // The sequence is part of printf's format, which turns its \033 into ESC. The Y written after
    // the reset shows that the pen of the X does not run on into the next cell.
    auto run = runShell(std::string("printf '") + c.sgr + "X\\033[0mY'");
    ASSERT_EQ(waitForExit(*run), 0);

    const Cell cell = cellAt(*run, 1, 1);
    EXPECT_EQ(cell.codePoint, U'X');
    EXPECT_EQ(cell.fg, c.expected.fg);
    EXPECT_EQ(cell.bg, c.expected.bg);
    EXPECT_EQ(cell.bold, c.expected.bold);
    EXPECT_EQ(cell.blink, c.expected.blink);

    const Cell after = cellAt(*run, 1, 2);
    EXPECT_EQ(after.fg, defaultColour);
    EXPECT_EQ(after.bg, defaultColour);
    EXPECT_FALSE(after.bold);
}

// Colours are palette indices: 31 gives 1, and 93 gives 8 + 3 = 11. Bold is reported apart and
// does not brighten the colour, so 1;32 stays 2 and not 10. A direct colour is reported as
// rgbColour, without its components.
INSTANTIATE_TEST_SUITE_P(
    Sgr, TerminalHarnessColour,
    ::testing::Values(
        ColourCase{"None", "", {U'X', defaultColour, defaultColour, false, false, false, 1}},
        ColourCase{"Red", "\\033[31m", {U'X', 1, defaultColour, false, false, false, 1}},
        ColourCase{"LightGrey", "\\033[37m", {U'X', 7, defaultColour, false, false, false, 1}},
        ColourCase{"BrightYellow", "\\033[93m", {U'X', 11, defaultColour, false, false, false, 1}},
        ColourCase{"BoldGreenStaysIndexTwo", "\\033[1;32m", {U'X', 2, defaultColour, true, false, false, 1}},
        ColourCase{"Palette256", "\\033[38;5;8m", {U'X', 8, defaultColour, false, false, false, 1}},
        ColourCase{"BlueBackground", "\\033[44m", {U'X', defaultColour, 4, false, false, false, 1}},
        ColourCase{"Blink", "\\033[5;36m", {U'X', 6, defaultColour, false, true, false, 1}},
        ColourCase{"DirectColour",
                   "\\033[38;2;10;20;30m",
                   {U'X', rgbColour, defaultColour, false, false, false, 1}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TerminalHarness, TracksTheCursorAndTypedKeys)
{
    // The shell hides the cursor, parks it, waits for a line typed on the
    // terminal, then shows the cursor and echoes what it read.
    auto run = runShell("printf '\\033[?25l\\033[5;10Hready'; read line; "
                        "printf '\\033[?25h\\033[8;1Hgot %s' \"$line\"");
    ASSERT_TRUE(waitForRow(*run, 5, "         ready"));
    ASSERT_TRUE(waitUntil(
        *run, [](const TerminalRun& r) { return !r.cursorVisible; }, "the hidden cursor"));
    // "ready" begins in column 10 and takes five cells, so the cursor rests in column 15, one past
    // its last letter.
    const Cursor parked = cursorOf(*run);
    EXPECT_EQ(parked.row, 5);
    EXPECT_EQ(parked.col, 15);
    EXPECT_FALSE(parked.visible);
    EXPECT_TRUE(run->cursorWasHidden);

    // The shell's read returns only at the end of a line, so it is still waiting after "abc" until
    // Enter follows.
    sendKeys(*run, "abc");
    sendKeys(*run, Keys::Enter);
    ASSERT_TRUE(waitForRow(*run, 8, "got abc"));
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_TRUE(cursorOf(*run).visible);
}

// Raw mode lets dd read the reply without a line end, and -echo keeps it off the screen. The
// expected reply, ESC [ 3 ; 7 R, is six bytes, hence count=6; reading one byte at a time gathers
// all six even if they arrive in parts.
TEST(TerminalHarness, AnswersTheProgramsQueries)
{
    // A cursor position report must come back as input, or the program
    // would wait for it for ever.
    auto run = runShell("stty raw -echo; printf '\\033[3;7H\\033[6n'; "
                        "reply=$(dd bs=1 count=6 2>/dev/null); stty sane; "
                        "[ \"$reply\" = \"$(printf '\\033[3;7R')\" ] && printf '\\r\\nreply ok'");
    ASSERT_TRUE(waitForText(*run, "reply ok"));
    EXPECT_EQ(waitForExit(*run), 0);
}

TEST(TerminalHarness, KeepsEveryOutputByteAndTheLastOnesBeforeExit)
{
    // 20000 bytes written just before the end must all arrive, although the
    // test waits only for the exit.
    auto run = runShell("head -c 20000 /dev/zero | tr '\\0' x; printf '\\033[31m\\r\\nlast'");
    ASSERT_EQ(waitForExit(*run), 0);
    // The raw output is compared, not the screen: the terminal's output processing puts a carriage
    // return before the newline, so the script's \r\n arrives as \r\r\n.
    EXPECT_EQ(run->output, std::string(20000, 'x') + "\x1b[31m\r\r\nlast");
    EXPECT_EQ(rowText(*run, 25), "last");
    // To fit on 25 rows the 20000 characters would need 800 columns, so the top of them must have
    // scrolled off.
    EXPECT_FALSE(run->scrolledOff.empty());
}

struct ExitCase {
    const char* name;
    const char* script;
    int signal;   // sent once "ready" shows; 0 for none
    // Death by a signal is reported as 128 plus its number, as shells do: 143 for SIGTERM (15),
    // 137 for SIGKILL (9).
    int status;
};

void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class TerminalHarnessExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(TerminalHarnessExit, ReportsTheStatus)
{
    const ExitCase& c = GetParam();
    auto run = runShell(c.script);
    // Waiting for "ready" makes sure the script is running before the signal goes out. Its exec
    // keeps the same process id, so the signal ends the whole program whether it finds the shell
    // or sleep.
    if (c.signal != 0) {
        ASSERT_TRUE(waitForText(*run, "ready"));
        sendSignal(*run, c.signal);
    }
    EXPECT_EQ(waitForExit(*run), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Status, TerminalHarnessExit,
    ::testing::Values(ExitCase{"Zero", "exit 0", 0, 0}, ExitCase{"Three", "exit 3", 0, 3},
                      ExitCase{"AllOnes", "exit 255", 0, 255},
                      ExitCase{"KilledItself", "kill -TERM $$", 0, 128 + SIGTERM},
                      ExitCase{"SentSigkill", "echo ready; exec sleep 30", SIGKILL, 128 + SIGKILL},
                      ExitCase{"SentSigterm", "echo ready; exec sleep 30", SIGTERM, 128 + SIGTERM}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TerminalHarness, SeesWhetherTheModesWereRestored)
{
    auto restored = runShell("saved=$(stty -g); stty raw -echo; stty \"$saved\"");
    ASSERT_EQ(waitForExit(*restored), 0);
    // The modes are read after the exit, so this compares what the program left behind with what
    // it was given.
    EXPECT_EQ(slaveModes(*restored), restored->modesAtStart);

    auto leftRaw = runShell("stty raw -echo");
    ASSERT_EQ(waitForExit(*leftRaw), 0);
    const TerminalModes after = slaveModes(*leftRaw);
    EXPECT_NE(after, leftRaw->modesAtStart);
    EXPECT_EQ(after.lflag & (ICANON | ECHO), 0u);
    // Without canonical mode at the start, the check for its absence afterwards would prove
    // nothing.
    EXPECT_NE(leftRaw->modesAtStart.lflag & ICANON, 0u);
}

TEST(TerminalHarness, StartsInTheChosenDirectoryWithACleanEnvironment)
{
    TempDir dir;
    // ${HOME-unset} prints "unset" only when HOME does not exist at all; an empty HOME would print
    // nothing. pwd -P resolves symbolic links, to match the canonical path below.
    LaunchOptions options =
        shell("printf '%s|%s|%s|%s|%s' \"$(pwd -P)\" \"$TERM\" \"$LANG\" \"${HOME-unset}\" \"$EXTRA\"");
    options.workDir = dir.path;
    options.locale = Locale::C;
    // TERM replaces the harness's default, shown at the end of this test, while EXTRA is added.
    options.extraEnv = {"TERM=vt100", "EXTRA=1"};
    // Wide enough that a long temporary path does not wrap, since the result is read from row 1
    // alone.
    options.cols = 200;
    auto run = startInTerminal(options);
    ASSERT_EQ(waitForExit(*run), 0);
    const std::string wd = std::filesystem::canonical(dir.path).string();
    EXPECT_EQ(rowText(*run, 1), wd + "|vt100|C|unset|1");

    auto defaults = runShell("printf '%s|%s' \"$TERM\" \"$LANG\"");
    ASSERT_EQ(waitForExit(*defaults), 0);
    EXPECT_EQ(rowText(*defaults, 1), "xterm-256color|C.UTF-8");
}

TEST(TerminalHarness, RedirectsStdinAndStdout)
{
    // The first read takes the typed line; the second fails at end of file, and only then is the
    // message written to stderr. Without closeStdin it would wait on the open pipe.
    LaunchOptions piped = shell("read line; printf 'got %s' \"$line\"; read rest || printf ' then eof' >&2");
    piped.stdinFromPipe = true;
    piped.stdoutTo = OutputTo::Pipe;
    auto run = startInTerminal(piped);
    writeStdin(*run, "typed\n");
    closeStdin(*run);
    ASSERT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(run->capturedStdout, "got typed");
    EXPECT_EQ(rowText(*run, 1), " then eof");   // stderr stays on the terminal

    TempDir dir;
    LaunchOptions toFile = shell("printf 'into the file'");
    toFile.stdoutTo = OutputTo::File;
    toFile.stdoutFile = dir.path / "out.txt";
    auto fileRun = startInTerminal(toFile);
    ASSERT_EQ(waitForExit(*fileRun), 0);
    std::ifstream in(toFile.stdoutFile, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "into the file");
    // With stdout going to the file, not a byte may reach the terminal.
    EXPECT_TRUE(fileRun->output.empty());
}

TEST(TerminalHarness, ResizesTheTerminal)
{
    auto run = startInTerminal([] {
        LaunchOptions o = shell("stty size; read x; stty size");
        o.rows = 24;
        o.cols = 80;
        return o;
    }());
    ASSERT_TRUE(waitForRow(*run, 1, "24 80"));
    // The shell is held in read between its two size reports. Resizing has to come before Enter,
    // or the second report could still show 24 80.
    resize(*run, 30, 100);
    sendKeys(*run, Keys::Enter);
    ASSERT_TRUE(waitForText(*run, "30 100"));
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(screenLines(*run).size(), 30u);
}

TEST(TerminalHarness, FailedWaitsExplainThemselves)
{
    // The read keeps the program alive, so the first failure below is a timeout and not an early
    // end.
    auto run = runShell("printf 'on screen'; read x");
    ASSERT_TRUE(waitForText(*run, "on screen"));
    const auto timedOut = waitForText(*run, "never shown", milliseconds{100});
    EXPECT_FALSE(timedOut);
    EXPECT_THAT(timedOut.message(), HasSubstr("timed out waiting for the text \"never shown\""));
    // The message carries the screen with its row numbers, so a failed wait shows what was there
    // instead.
    EXPECT_THAT(timedOut.message(), HasSubstr(" 1 |on screen"));

    // Enter lets read succeed and the shell end with status 0. The wait then gives the end of the
    // program as its reason, not a timeout.
    sendKeys(*run, Keys::Enter);
    const auto ended = waitForRow(*run, 3, "never shown");
    EXPECT_FALSE(ended);
    EXPECT_THAT(ended.message(), HasSubstr("the program ended before row 3"));
    EXPECT_THAT(ended.message(), HasSubstr("status 0"));
}
