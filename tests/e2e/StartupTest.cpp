// Korvid from start-up to its first decision, run in a terminal: the
// missing archive, the archive checks and the closing screen, the warning
// and question for an unexpected archive, and the break and fatal stops.
//
// Every run starts from a shell that has printed one line first, so the
// tests see that the program goes on from where the command line left the
// cursor and clears the screen only for its closing screen.
#include "CapturedRun.h"
#include "KorvidRun.h"
#include "KorvidScreens.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "SyntheticArchive.h"
#include "core/MenuScript.h"

using namespace e2e;

namespace {

constexpr const char* earlierText = "earlier text";
constexpr const char* readError = "Error reading data from file EUSECODE.FLX";

// Rows top to bottom, the rest of the 25 blank.
std::vector<std::string> screenOf(std::vector<std::string> rows)
{
    rows.resize(screenRows);
    return rows;
}

// The screen up to the proceed question, asked on row 6, with `typed` after it.
std::vector<std::string> warningRows(const std::string& typed)
{
    std::vector<std::string> rows = {earlierText};
    rows.insert(rows.end(), warningLines.begin(), warningLines.end());
    std::string row = proceedPrompt + typed;
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
    return rows;
}

// The options of every run here: korvid started below one line of earlier
// output.
LaunchOptions behindEarlierText()
{
    LaunchOptions options;
    options.argv = korvidBehindText(earlierText);
    return options;
}

// Every printed cell of the rows shows in the colour.
void expectRowsInColour(const TerminalRun& run, int firstRow, int lastRow, int colour)
{
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int col = 1; col <= run.cols; ++col) {
            const Cell cell = cellAt(run, row, col);
            if (cell.codePoint != U' ') {
                EXPECT_EQ(cell.fg, colour) << "row " << row << " col " << col << "\n" << screenDump(run);
            }
        }
    }
}

::testing::AssertionResult waitForPrompt(TerminalRun& run, int row)
{
    return waitUntil(
        run,
        [row](const TerminalRun& r) {
            const Cursor cursor = cursorOf(r);
            return rowText(r, row) == emptyPromptRow && cursor.visible && cursor.row == row &&
                   cursor.col == 23;
        },
        "the proceed question on row " + std::to_string(row) + " with the cursor shown after it");
}

ArchiveLayout layout(std::int16_t entryCount, std::int32_t scriptSize = 17138,
                     std::optional<std::int32_t> scriptOffset = {},
                     std::optional<std::int64_t> fileLength = {})
{
    ArchiveLayout result;
    result.entryCount = entryCount;
    result.scriptSize = scriptSize;
    result.scriptOffset = scriptOffset;
    result.fileLength = fileLength;
    return result;
}

std::vector<std::uint8_t> unexpectedRelease()
{
    return makeArchiveBytes(layout(1500));
}

class Startup : public ::testing::Test {
protected:
    TempDir game;
};

}   // namespace

// --- the archive is not there ------------------------------------------------

struct MissingCase {
    const char* name;
    bool makeFolder;        // USECODE exists
    bool archiveIsFolder;   // USECODE/EUSECODE.FLX is a directory
};

void PrintTo(const MissingCase& c, std::ostream* os)
{
    *os << c.name;
}

class MissingArchive : public Startup, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingArchive, PrintsTwoLinesBelowTheEarlierOutputAndEnds)
{
    const MissingCase& c = GetParam();
    if (c.makeFolder)
        std::filesystem::create_directories(game.path / "USECODE");
    if (c.archiveIsFolder)
        std::filesystem::create_directories(game.path / "USECODE" / "EUSECODE.FLX");

    auto run = startKorvid(game.path, behindEarlierText());
    EXPECT_EQ(waitForExit(*run), 0);

    // Standard error shares the terminal: the note follows the two lines,
    // wrapped by the terminal where the folder's name is long.
    const std::string note = "korvid: no USECODE/EUSECODE.FLX in " +
                             std::filesystem::canonical(game.path).string() + " (any letter case counts)";
    const int noteRows = static_cast<int>((note.size() + 79) / 80);
    std::vector<std::string> rows = {earlierText, "Cannot find USECODE\\EUSECODE.FLX",
                                     "Make sure KORVID.EXE is in the same directory as U8.EXE"};
    for (std::size_t at = 0; at < note.size(); at += 80)
        rows.push_back(note.substr(at, 80));
    EXPECT_EQ(screenLines(*run), screenOf(rows));
    expectRowsInColour(*run, 2, 3, lightGrey);
    EXPECT_EQ(cursorOf(*run).row, 4 + noteRows);
    EXPECT_EQ(cursorOf(*run).col, 1);
    expectTerminalRestored(*run);
}

INSTANTIATE_TEST_SUITE_P(Startup, MissingArchive,
                         ::testing::Values(MissingCase{"NoFolder", false, false},
                                           MissingCase{"EmptyFolder", true, false},
                                           MissingCase{"ArchiveIsADirectory", true, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// A folder's name is text from outside: the note names the folder with its
// control bytes spelled out, so the name cannot hide the cursor or switch
// the terminal to line drawing once the run has ended.
TEST_F(Startup, MissingArchiveNoteShowsAFolderNameWithEscapesSpelledOut)
{
    const std::filesystem::path folder = game.path / "u8\x1b[?25l\x1b(0";
    std::filesystem::create_directories(folder);

    const CapturedRun captured = runCaptured({korvidPath}, folder);
    EXPECT_EQ(captured.status, 0);
    EXPECT_EQ(captured.err.find('\x1b'), std::string::npos) << captured.err;
    EXPECT_NE(captured.err.find("u8\\x1B[?25l\\x1B(0 (any letter case counts)"), std::string::npos)
        << captured.err;
    const CapturedRun listed = runCaptured({korvidPath, "--list"}, folder);
    EXPECT_EQ((listed.out + listed.err).find('\x1b'), std::string::npos) << listed.out << listed.err;

    // On the terminal: the cursor is still shown and the letters are letters.
    auto run = startKorvid(folder, behindEarlierText());
    EXPECT_EQ(waitForExit(*run), 0);
    std::string screen;   // the rows joined, as the note wraps at the last column
    for (const std::string& row : screenLines(*run))
        screen += row;
    EXPECT_NE(screen.find("u8\\x1B[?25l\\x1B(0"), std::string::npos) << screenDump(*run);
    expectTerminalRestored(*run);
}

// A folder this user may not search or list hides whether the archive is
// there: the run says so in words with error 70, not "Cannot find". The
// run drops to the user nobody when the tests run as the superuser, whom
// no mode bits stop.
TEST_F(Startup, AFolderThatCannotBeReadIsPermissionDeniedNotMissing)
{
    const std::filesystem::path setpriv = "/usr/bin/setpriv";
    if (geteuid() == 0 && !std::filesystem::exists(setpriv))
        GTEST_SKIP() << "the superuser needs setpriv to run as a user whom mode bits bind";
    std::vector<std::string> argv = {korvidPath};
    if (geteuid() == 0)
        argv = {setpriv.string(), "--reuid=65534", "--regid=65534", "--clear-groups", korvidPath};
    const std::string denied = std::make_error_code(std::errc::permission_denied).message();
    using std::filesystem::perms;
    struct Case {
        const char* what;
        const char* locked;   // below the game folder: "" the folder itself
    };
    for (const Case& c : {Case{"the game folder mode 0000", ""}, Case{"USECODE mode 0000", "USECODE"}}) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::filesystem::path folder = root.path / "u8";
        writeArchive(folder, makeArchiveBytes());
        std::filesystem::permissions(root.path, perms::all);
        std::filesystem::permissions(folder, perms::all);
        const std::filesystem::path locked = std::string(c.locked).empty() ? folder : folder / c.locked;
        std::filesystem::permissions(locked, perms::none);

        std::vector<std::string> command = argv;
        command.push_back(folder.string());
        const CapturedRun captured = runCaptured(command, root.path);
        std::filesystem::permissions(locked, perms::all);

        EXPECT_EQ(captured.status, 255);
        EXPECT_EQ(captured.out.find("Cannot find"), std::string::npos) << captured.out;
        EXPECT_NE(captured.out.find("Error 00070 occurred in module KORVID   at address 0002:0108"),
                  std::string::npos)
            << captured.out;
        EXPECT_EQ(captured.err, "korvid: cannot look for USECODE/EUSECODE.FLX in the folder " +
                                    locked.string() + ": " + denied + "\n");
    }
}

// --- archive checks ------------------------------------------------------------

const std::int32_t usualOffset = scriptOffsetOf({});

struct ArchiveCase {
    const char* name;
    ArchiveLayout layout;
    // Only this many bytes of the layout's archive are written.
    std::optional<std::size_t> keepBytes;
};

void PrintTo(const ArchiveCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<std::uint8_t> archiveOf(const ArchiveCase& c)
{
    std::vector<std::uint8_t> bytes = makeArchiveBytes(c.layout);
    if (c.keepBytes)
        bytes.resize(*c.keepBytes);
    return bytes;
}

class DamagedArchive : public Startup, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(DamagedArchive, ShowsTheClosingScreenWithTheReadErrorAndLeavesTheFile)
{
    const auto bytes = archiveOf(GetParam());
    const auto path = writeArchive(game.path, bytes);

    auto run = startKorvid(game.path, behindEarlierText());
    EXPECT_EQ(waitForExit(*run), 0);

    // The screen keeps its one line; standard error, on the same terminal,
    // says which check failed with its figures.
    const std::string note = "korvid: USECODE/EUSECODE.FLX: " + validationFailure(probeBytes(bytes));
    EXPECT_EQ(screenLines(*run), closingScreenWithNote(readError, note));
    expectRowsInColour(*run, 1, 6, lightGrey);
    EXPECT_EQ(cursorOf(*run).row, 7 + static_cast<int>((note.size() + 79) / 80));
    EXPECT_EQ(cursorOf(*run).col, 1);
    EXPECT_TRUE(run->cursorWasHidden);
    expectTerminalRestored(*run);
    EXPECT_EQ(readFileBytes(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Startup, DamagedArchive,
    ::testing::Values(
        ArchiveCase{"EntryCount1026", layout(1026), {}},
        // The script's own entry must not be the last one.
        ArchiveCase{"EntryCount1027", layout(1027), {}},
        ArchiveCase{"EntryCountNegative", layout(std::numeric_limits<std::int16_t>::min()), {}},
        ArchiveCase{"ScriptSize425", layout(1433, 425), {}},
        ArchiveCase{"ScriptOffsetNegative", layout(1433, 17138, -1), {}},
        ArchiveCase{"ScriptOffsetAtEndOfFile", layout(1433, 17138, usualOffset, usualOffset), {}},
        ArchiveCase{"ScriptOneBytePastEndOfFile", layout(1433, 17138, {}, usualOffset + 17138 - 1), {}},
        // Offset plus size wraps to a negative number in 32 bits.
        ArchiveCase{"ScriptSizeOverflows",
                    layout(1433, std::numeric_limits<std::int32_t>::max(), {}, usualOffset + 17138),
                    {}},
        ArchiveCase{"File85Bytes", layout(1433), 85}, ArchiveCase{"EmptyFile", layout(1433), 0}),
    [](const auto& param) { return std::string(param.param.name); });

class PassingArchive : public Startup, public ::testing::WithParamInterface<ArchiveCase> {};

// Archives at the edge of the checks pass them, but are not the release the
// layout was made for, so the user is asked.
TEST_P(PassingArchive, IsAcceptedAndAskedAbout)
{
    const auto bytes = archiveOf(GetParam());
    const auto path = writeArchive(game.path, bytes);

    auto run = startKorvid(game.path, behindEarlierText());
    ASSERT_TRUE(waitForPrompt(*run, 6));
    EXPECT_EQ(screenLines(*run), screenOf(warningRows("")));

    sendKeys(*run, "n\r");
    EXPECT_EQ(waitForExit(*run), 0);
    expectTerminalRestored(*run);
    EXPECT_EQ(readFileBytes(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Startup, PassingArchive,
    ::testing::Values(ArchiveCase{"EntryCount1028", layout(1028), {}},
                      ArchiveCase{"ScriptSize426", layout(1433, 426), {}},
                      ArchiveCase{"ScriptEndsAtEndOfFile", layout(1433, 17139, {}, usualOffset + 17139), {}},
                      ArchiveCase{"EntryCount1500", layout(1500), {}}),
    [](const auto& param) { return std::string(param.param.name); });

// --- the answer to the proceed question ------------------------------------------

enum class Outcome {
    Proceeds,    // on to editing, and out of it with Esc
    Ends,        // the program ends at once, without the closing screen
    AsksAgain,   // "Redo from start", then the question once more
};

struct AnswerCase {
    const char* name;
    const char* typed;
    Outcome outcome;
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProceedAnswer : public Startup, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ProceedAnswer, DecidesWhetherToGoOn)
{
    const AnswerCase& c = GetParam();
    const auto bytes = unexpectedRelease();
    const auto path = writeArchive(game.path, bytes);

    auto run = startKorvid(game.path, behindEarlierText());
    ASSERT_TRUE(waitForPrompt(*run, 6));
    sendKeys(*run, std::string(c.typed) + "\r");

    switch (c.outcome) {
    case Outcome::Proceeds: {
        // Proceeding clears the screen for the menu (title on row 1, the
        // red arrow at the start of row 6). Esc leaves it for the closing
        // screen's "Changes not saved", which the answers that end the
        // program never show.
        ASSERT_TRUE(waitUntil(
            *run,
            [](const TerminalRun& r) {
                return rowText(r, 1) == "Korvid" && rowText(r, 6).starts_with("\u2192");
            },
            "the menu"));
        EXPECT_EQ(cellAt(*run, 6, 1).fg, 1) << "the arrow in red\n" << screenDump(*run);
        sendKeys(*run, Keys::Esc);
        EXPECT_EQ(waitForExit(*run), 0);
        EXPECT_EQ(screenLines(*run), closingScreen("Changes not saved"));
        break;
    }
    case Outcome::Ends:
        EXPECT_EQ(waitForExit(*run), 0);
        EXPECT_EQ(screenLines(*run), screenOf(warningRows(c.typed)));
        EXPECT_EQ(cursorOf(*run).row, 7);
        EXPECT_EQ(cursorOf(*run).col, 1);
        break;
    case Outcome::AsksAgain: {
        ASSERT_TRUE(waitForPrompt(*run, 9));
        auto rows = warningRows(c.typed);
        rows.insert(rows.end(), {"", "Redo from start", emptyPromptRow});
        EXPECT_EQ(screenLines(*run), screenOf(rows));
        sendKeys(*run, "n\r");
        EXPECT_EQ(waitForExit(*run), 0);
        rows.back() = std::string(proceedPrompt) + "n";
        EXPECT_EQ(screenLines(*run), screenOf(rows));
        break;
    }
    }
    expectTerminalRestored(*run);
    EXPECT_EQ(readFileBytes(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(Startup, ProceedAnswer,
                         ::testing::Values(AnswerCase{"LowerY", "y", Outcome::Proceeds},
                                           AnswerCase{"BlanksThenUpperY", "  Y", Outcome::Proceeds},
                                           AnswerCase{"QuotedWithComma", "\"y, fine\"", Outcome::Proceeds},
                                           AnswerCase{"Yes", "yes", Outcome::Proceeds},
                                           AnswerCase{"No", "n", Outcome::Ends},
                                           AnswerCase{"JustEnter", "", Outcome::Ends},
                                           AnswerCase{"OnlyBlanks", "   ", Outcome::Ends},
                                           AnswerCase{"OtherLetter", "x", Outcome::Ends},
                                           AnswerCase{"QuotedBlankFirst", "\" y\"", Outcome::Ends},
                                           AnswerCase{"CommaOutsideQuotes", "y,n", Outcome::AsksAgain}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Startup, PipedAnswerEndsTheLineAtLineFeed)
{
    const auto bytes = unexpectedRelease();
    writeArchive(game.path, bytes);
    LaunchOptions options = behindEarlierText();
    options.stdinFromPipe = true;
    auto run = startKorvid(game.path, options);

    // Typed ahead, and the pipe stays open: only the line feed can end the
    // line.
    writeStdin(*run, "n\n");
    EXPECT_EQ(waitForExit(*run), 0);

    const auto lines = screenLines(*run);
    const auto warning = warningRows("");
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              std::vector<std::string>(warning.begin(), warning.begin() + 5));
    EXPECT_TRUE(lines[5].starts_with(emptyPromptRow)) << screenDump(*run);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.end()), std::vector<std::string>(18))
        << screenDump(*run);
    expectTerminalRestored(*run);
}

// --- the stops ---------------------------------------------------------------------

TEST_F(Startup, CtrlCAtTheQuestionIsTheBreakStop)
{
    const auto bytes = unexpectedRelease();
    const auto path = writeArchive(game.path, bytes);
    auto run = startKorvid(game.path, behindEarlierText());
    ASSERT_TRUE(waitForPrompt(*run, 6));

    sendKeys(*run, "ab");
    sendKeys(*run, Keys::CtrlC);
    ASSERT_TRUE(waitForPressAnyKey(*run));
    auto rows = warningRows("ab*Break*");
    rows.emplace_back(pressAnyKey);
    EXPECT_EQ(screenLines(*run), screenOf(rows));

    EXPECT_EQ(pressUntilExit(*run, "x"), 0);
    expectTerminalRestored(*run);
    EXPECT_EQ(readFileBytes(path), bytes);
}

// The words of the closing note: the last line the run wrote that starts
// with "korvid: ", without it; empty for none.
std::string closingNoteOf(const std::string& output)
{
    const std::size_t at = output.rfind("korvid: ");
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + std::string_view("korvid: ").size();
    return output.substr(from, output.find_first_of("\r\n", from) - from);
}

// How often the text occurs in the output.
std::size_t occurrences(const std::string& output, const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = output.find(text); !text.empty() && at != std::string::npos;
         at = output.find(text, at + text.size()))
        ++count;
    return count;
}

// Either kind of lock another program can hold no longer stops the run
// before the menu: the question still comes first, and the menu opens
// saying that the archive is in use.
TEST_F(Startup, LockedArchiveOpensTheMenuSayingSo)
{
    const auto bytes = unexpectedRelease();
    const auto path = writeArchive(game.path, bytes);
    for (const LockKind kind : {LockKind::Record, LockKind::Flock}) {
        SCOPED_TRACE(kind == LockKind::Record ? "record lock" : "flock");
        ForeignLock lock(path, F_WRLCK, kind);

        auto run = startKorvid(game.path, behindEarlierText());
        ASSERT_TRUE(waitForText(*run, "Proceed anyway (Y/N)?"));
        EXPECT_EQ(rowText(*run, 1), earlierText);
        sendKeys(*run, "y\r");
        ASSERT_TRUE(waitForRow(
            *run, 23, "USECODE/EUSECODE.FLX is in use by another program: close it before pressing S"))
            << screenDump(*run);
        sendKeys(*run, Keys::Esc);
        EXPECT_EQ(waitForExit(*run), 0);
        expectTerminalRestored(*run);
        EXPECT_EQ(readFileBytes(path), bytes);
    }
}

// A fatal stop (here the archive's first read fails: strace injects EIO)
// says why below the report and above the question, in the closing note's
// words, in rows that leave the last column free; the note follows on
// standard error once the key is pressed.
TEST_F(Startup, FatalStopSaysItsReasonOnTheScreen)
{
    LaunchOptions options;
    options.argv = korvidWithFailingReads();
    if (options.argv.empty())
        GTEST_SKIP() << "strace is not installed";
    const auto bytes = unexpectedRelease();
    const auto path = writeArchive(game.path, bytes);
    auto run = startKorvid(game.path, options);
    ASSERT_TRUE(waitForPressAnyKey(*run));
    const int reportRow = fatalReportRow(*run, "00072");
    ASSERT_GT(reportRow, 0) << screenDump(*run);
    const std::vector<std::string> shown = screenLines(*run);

    EXPECT_EQ(pressUntilExit(*run, "x"), 255);
    expectTerminalRestored(*run);
    EXPECT_EQ(readFileBytes(path), bytes);

    const std::string note = closingNoteOf(run->output);
    ASSERT_NE(note.find("Input/output error"), std::string::npos) << run->output;
    std::vector<std::string> expected(shown.begin(), shown.begin() + reportRow);
    expected.push_back(note);
    expected.emplace_back();
    expected.emplace_back(pressAnyKey);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + reportRow + 3), expected)
        << screenDump(*run);
    EXPECT_LT(note.size(), 80u);
    // Once on the screen, once on standard error, and no more.
    EXPECT_EQ(occurrences(run->output, note), 2u) << run->output;
    EXPECT_EQ(occurrences(run->output, "korvid: "), 1u) << run->output;
}

// Where nobody is asked for a key, nothing is added below the report: the
// closing note on standard error alone says why, as the line right after it
// on the terminal, and a redirected standard output gets the report alone.
struct UnaskedStop {
    const char* name;
    OutputTo output;
};

void PrintTo(const UnaskedStop& c, std::ostream* os)
{
    *os << c.name;
}

class UnaskedFatalStop : public Startup, public ::testing::WithParamInterface<UnaskedStop> {};

TEST_P(UnaskedFatalStop, LeavesTheReasonToTheClosingNote)
{
    LaunchOptions options;
    options.argv = korvidWithFailingReads();
    if (options.argv.empty())
        GTEST_SKIP() << "strace is not installed";
    const auto bytes = unexpectedRelease();
    writeArchive(game.path, bytes);
    options.stdinFromPipe = true;
    options.stdoutTo = GetParam().output;
    auto run = startKorvid(game.path, options);
    closeStdin(*run);
    EXPECT_EQ(waitForExit(*run), 255);
    expectTerminalRestored(*run);

    const std::string note = closingNoteOf(run->output);
    ASSERT_NE(note.find("Input/output error"), std::string::npos) << run->output;
    EXPECT_EQ(occurrences(run->output, note), 1u) << run->output;
    EXPECT_EQ(pressAnyKeyRow(*run), 0) << screenDump(*run);
    if (GetParam().output == OutputTo::Terminal) {
        const int reportRow = fatalReportRow(*run, "00072");
        ASSERT_GT(reportRow, 0) << screenDump(*run);
        EXPECT_EQ(rowText(*run, reportRow + 1), "korvid: " + note) << screenDump(*run);
    } else {
        EXPECT_EQ(fatalReportRow(*run, "00072"), 0) << screenDump(*run);
        EXPECT_NE(run->capturedStdout.find("Error 00072 occurred in module KORVID"), std::string::npos)
            << run->capturedStdout;
        EXPECT_EQ(run->capturedStdout.find(note), std::string::npos) << run->capturedStdout;
    }
}

INSTANTIATE_TEST_SUITE_P(Startup, UnaskedFatalStop,
                         ::testing::Values(UnaskedStop{"KeysFromAPipe", OutputTo::Terminal},
                                           UnaskedStop{"KeysAndOutputRedirected", OutputTo::Pipe}),
                         [](const auto& param) { return std::string(param.param.name); });
