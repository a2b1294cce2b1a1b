// The command line's parsing, and what --list prints for each thing the
// archive's read-back can bring.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "SyntheticArchive.h"
#include "app/CommandLine.h"
#include "archive/MenuPatch.h"

namespace {

// One command line and the whole request it must parse to. The defaults let a row name a folder or
// a second folder only where it matters, so every other row also checks that both stay unset.
struct ParseCase {
    // The arguments without the program's name, so an empty list is a plain run. The views point
    // at string literals, which outlive the stored parameters; a view of a temporary string would
    // dangle by the time the test runs.
    std::vector<std::string_view> arguments;
    CommandAction action;
    std::string refused;   // with Refuse
    std::string folder = {};
    bool secondFolder = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << '{';
    // The quotes keep an empty argument visible: the row holding "" prints as { '' }, the row
    // without arguments as { }.
    for (std::string_view argument : c.arguments)
        *os << " '" << argument << "'";
    *os << " }";
}

class ParseCommandLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLine, TakesItsOptionsAndOneFolderAndRefusesTheRest)
{
    const ParseCase& c = GetParam();
    const CommandRequest request = parseCommandLine(c.arguments);
    EXPECT_EQ(request.action, c.action);
    EXPECT_EQ(request.argument, c.refused);
    // With Help, Version and Refuse the request must carry no folder, even when one was read
    // before the answer: "demo --help" expects an empty folder, not "demo".
    EXPECT_EQ(request.folder,
              c.action == CommandAction::Run || c.action == CommandAction::List ? c.folder : "");
    EXPECT_EQ(request.secondFolder, c.secondFolder);
}

// An empty argument is refused as an unknown one even after a folder, so "a" followed by "" leaves
// secondFolder false. Only the first "--" ends the options: in "-- a --" the last one is itself a
// folder, and refused as the second.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ParseCommandLine,
    ::testing::Values(
        ParseCase{{}, CommandAction::Run, ""}, ParseCase{{"--help"}, CommandAction::Help, ""},
        ParseCase{{"-h"}, CommandAction::Help, ""}, ParseCase{{"--version"}, CommandAction::Version, ""},
        ParseCase{{"-V"}, CommandAction::Version, ""}, ParseCase{{"--list"}, CommandAction::List, ""},
        ParseCase{{"--list", "--list"}, CommandAction::List, ""},
        // The first answer wins, wherever --list stands.
        ParseCase{{"--list", "--help"}, CommandAction::Help, ""},
        ParseCase{{"--version", "--help"}, CommandAction::Version, ""},
        ParseCase{{"--help", "--bogus"}, CommandAction::Help, ""},
        // A refusal before any answer.
        ParseCase{{"--bogus", "--help"}, CommandAction::Refuse, "--bogus"},
        ParseCase{{""}, CommandAction::Refuse, ""}, ParseCase{{"-"}, CommandAction::Refuse, "-"},
        ParseCase{{"-v"}, CommandAction::Refuse, "-v"}, ParseCase{{"-hV"}, CommandAction::Refuse, "-hV"},
        ParseCase{{"--List"}, CommandAction::Refuse, "--List"},
        ParseCase{{"--help=all"}, CommandAction::Refuse, "--help=all"},
        // One game folder, before or after --list.
        ParseCase{{"list"}, CommandAction::Run, "", "list"},
        ParseCase{{"/games/u8/USECODE"}, CommandAction::Run, "", "/games/u8/USECODE"},
        ParseCase{{"--list", "demo"}, CommandAction::List, "", "demo"},
        ParseCase{{"demo", "--list"}, CommandAction::List, "", "demo"},
        ParseCase{{"demo", "--help"}, CommandAction::Help, ""},
        ParseCase{{"demo", "--frob"}, CommandAction::Refuse, "--frob"},
        // A second folder is refused as such, also before an answer.
        ParseCase{{"a", "b"}, CommandAction::Refuse, "b", "", true},
        ParseCase{{"--list", "a", "b", "--help"}, CommandAction::Refuse, "b", "", true},
        ParseCase{{"a", ""}, CommandAction::Refuse, ""},
        // After "--", every argument is a folder.
        ParseCase{{"--"}, CommandAction::Run, ""}, ParseCase{{"--", "-x"}, CommandAction::Run, "", "-x"},
        ParseCase{{"--list", "--", "--help"}, CommandAction::List, "", "--help"},
        ParseCase{{"--", "--list"}, CommandAction::Run, "", "--list"},
        ParseCase{{"--", "a", "--"}, CommandAction::Refuse, "--", "", true}));

// The folder a request works on: the one named, its USECODE folder standing
// for it; without one, the current directory as it is.
TEST(GameFolderOf, ResolvesTheFolderNamedAndElseTakesTheCurrentDirectory)
{
    TempDir dir;
    // USECODE stays empty: the step up to the folder above it must not depend on an archive being
    // inside.
    std::filesystem::create_directories(dir.path / "u8" / "USECODE");
    const auto folderOf = [](const std::string& folder) {
        CommandRequest request;
        request.folder = folder;
        return gameFolderOf(request);
    };
    EXPECT_EQ(folderOf(""), ".");
    EXPECT_EQ(folderOf((dir.path / "u8").string()), dir.path / "u8");
    EXPECT_EQ(folderOf((dir.path / "u8" / "USECODE").string()), dir.path / "u8");
}

// A raw ESC [2J would clear the user's terminal, and a raw line feed would split the message. Each
// control byte becomes \x and two upper-case hex digits, so 0x1B reads \x1B, and the one real line
// feed is the message's own end.
TEST(RefusalText, NamesTheArgumentOnOneLineWithItsControlBytesSpelledOut)
{
    EXPECT_EQ(refusalText("--frob"), "korvid: unknown argument '--frob'; see korvid --help\n");
    EXPECT_EQ(refusalText("\x1b[2J\n"), "korvid: unknown argument '\\x1B[2J\\x0A'; see korvid --help\n");
    EXPECT_EQ(refusalText(""), "korvid: unknown argument ''; see korvid --help\n");
    EXPECT_EQ(refusalText("b\x1b", true),
              "korvid: a second folder 'b\\x1B'; korvid works on one game folder; see korvid --help\n");
}

TEST(UsageText, FitsTheScreenAndNamesEveryOption)
{
    const std::string text = usageText();
    for (std::string_view option : {"--list", "--help", "--version", "-h", "-V", "man korvid"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
    // start moves past each line end found, so after the loop it marks whatever follows the last
    // one. For "ab\n" the end is at 2 and start finishes at 3, the text's size; an unterminated
    // tail would leave it short.
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
    EXPECT_EQ(start, text.size()) << "the text ends with a line end";
}

// ---------------------------------------------------------------------------
// --list

constexpr MenuTarget expectedRelease{1433, 23916, 17138, {}};

// Builds a successful read-back by the program's own block builder. The count is passed apart from
// the selection so that a row can make the two disagree; a matching count is the names plus the
// closing "Done", 13 for the default twelve.
MenuReadBack readOf(const MenuSelection& selection, int count, MenuTarget target = expectedRelease)
{
    MenuReadBack readBack;
    readBack.outcome = ReadBackOutcome::Read;
    readBack.target = target;
    const auto block = buildOptionBlock(selection, optionTable);
    std::copy(block.begin(), block.end(), readBack.menuBytes.begin());
    // The count is the last of the 152 menu bytes, which begin at byte 274 of the script: 274 +
    // 151 = 425, the position the messages give.
    readBack.menuBytes.back() = static_cast<std::uint8_t>(count);
    return readBack;
}

// For outcomes that bring no menu. The caller adds what is to be printed: a fault for Fatal, a
// reason for Missing and Invalid.
MenuReadBack outcomeOnly(ReadBackOutcome outcome)
{
    MenuReadBack readBack;
    readBack.outcome = outcome;
    return readBack;
}

// A name takes its length plus 4 bytes, three before the text and a terminator after it: "Demo"
// takes 8, "Spell Book" 14, and the twelve together 141. "Done" is neither listed nor counted.
const std::string defaultListing =
    "Demo\nSpell Book\nInformation\nEnemy Caster\nTime\nKey\nStaff\nCall Guards\nBlow up!\nKill me\nEndGame\n"
    "Jump ahead.\n141 of 141 bytes used\n";

const std::string warning = "It seems that your EUSECODE.FLX file does not contain the same data as the one\n"
                            "I tested this on. I strongly recommend you backup up the file EUSECODE.FLX\n"
                            "before proceeding.\n";

struct ListCase {
    const char* what;
    MenuReadBack readBack;
    std::string out;
    std::string err;
    // 0 also when only the release warning is printed; 3 when the archive was read but its block
    // or count is wrong; 4, 5 and 6 for Missing, Invalid and Fatal.
    int status;
};

void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.what;
}

// A function, because several rows need a selection or read-back altered step by step before they
// can be listed.
std::vector<ListCase> listCases()
{
    MenuSelection cleared = initDefault();
    presetClear(cleared);
    MenuSelection fresh = initDefault();
    presetNew(fresh);
    MenuReadBack fatal = outcomeOnly(ReadBackOutcome::Fatal);
    // The number returns as "(error 70)" at the end of the expected line; the two hex values must
    // not show there.
    fatal.fault = Fault{70, {0x0002, 0x0328}, "USECODE/EUSECODE.FLX is locked by another program (pid 7)"};
    MenuReadBack missing = outcomeOnly(ReadBackOutcome::Missing);
    missing.reason = "no USECODE/EUSECODE.FLX in /games/u8 (any letter case counts)";
    MenuReadBack invalid = outcomeOnly(ReadBackOutcome::Invalid);
    invalid.reason = "USECODE/EUSECODE.FLX: the entry count (byte 84) is 1026, so there is no entry 1027";
    // The count is left right at 13, so the block alone is at fault.
    MenuReadBack damaged = readOf(initDefault(), 13);
    // "Demo" fills bytes 0 to 7, then come three leading bytes and ten of text, so the terminator
    // is at 21. That is byte 274 + 21 = 295 of the script and 23916 + 295 = 24211 of the file, as
    // the message says.
    damaged.menuBytes[8 + 3 + 10] = 'x';   // the terminator of "Spell Book"

    // A wrong count still lists the names, since the block itself can be read, while a damaged
    // block lists none; both end with status 3. The other release differs in entry count and
    // script size, and its warning leaves the status at 0.
    return {
        // Each failure in words on standard error alone, with its own status.
        {"no archive", missing, "", "korvid: no USECODE/EUSECODE.FLX in /games/u8 (any letter case counts)\n",
         4},
        {"an archive that fails validation", invalid, "",
         "korvid: USECODE/EUSECODE.FLX: the entry count (byte 84) is 1026, so there is no entry 1027\n", 5},
        {"a lock of another program", fatal, "",
         "korvid: USECODE/EUSECODE.FLX is locked by another program (pid 7) (error 70)\n", 6},
        {"the default menu", readOf(initDefault(), 13), defaultListing, "", 0},
        {"after C then S", readOf(cleared, 1), "0 of 141 bytes used\n", "", 0},
        {"after N then S", readOf(fresh, 6), "Create\nDestroy\nGive\nTake\nContents\n49 of 141 bytes used\n",
         "", 0},
        {"another release: the warning, then the listing",
         readOf(initDefault(), 13, {1500, 23916, 17200, {}}), defaultListing, warning, 0},
        {"a count that disagrees", readOf(initDefault(), 12), defaultListing,
         "korvid: the string count byte (byte 425 of the script, file offset 24341) is 12, but the block "
         "holds 13 "
         "strings (the names and \"Done\")\n",
         3},
        {"a damaged block: no names", damaged, "",
         "korvid: the cheat-menu option block is not well-formed string records: a string record does not "
         "end with "
         "0x00, at byte 295 of the script (file offset 24211)\n",
         3},
    };
}

class DescribeReadBack : public ::testing::TestWithParam<ListCase> {};

TEST_P(DescribeReadBack, PrintsTheListingOrWhatARunWouldSay)
{
    const ListCase& c = GetParam();
    // True asks for the Unicode glyphs, false for plain ASCII; the glyph test below tries both.
    const ListingReport report = describeReadBack(c.readBack, true);
    EXPECT_EQ(report.out, c.out);
    EXPECT_EQ(report.err, c.err);
    EXPECT_EQ(report.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(ReadBacks, DescribeReadBack, ::testing::ValuesIn(listCases()));

// A name's bytes are code page 437: shown through the screen's glyphs, so
// no control byte reaches the terminal, whichever the locale.
TEST(DescribeReadBackGlyphs, NamesShowAsTheirGlyphsAndNeverAsControlBytes)
{
    // A count of 2 agrees with the block written below, one name and "Done", so no complaint about
    // the count mixes in.
    MenuReadBack readBack = readOf(initDefault(), 2);
    const std::uint8_t record[] = {0x0D, 5, 0x00, 0x81, 0x1B, 0x07, 0x7F, 0xFE, 0x00};
    std::copy(std::begin(record), std::end(record), readBack.menuBytes.begin());
    // The closing record must reach the block's exact end. Its fixed part is 8 bytes, three
    // leading, four of "Done" and the terminator; room is what remains, and is added to its length
    // byte as padding.
    const std::size_t room = optionBlockSize - sizeof record - 8;
    const std::uint8_t closing[] = {0x0D, static_cast<std::uint8_t>(4 + room), 0x00, 'D', 'o', 'n', 'e'};
    // Clears the default menu's leftovers and supplies both the padding after "Done" and the
    // terminator, which closing does not contain. It must therefore run before closing is copied
    // in.
    std::fill(readBack.menuBytes.begin() + sizeof record, readBack.menuBytes.begin() + optionBlockSize, 0);
    std::copy(std::begin(closing), std::end(closing), readBack.menuBytes.begin() + sizeof record);

    // The name's record is 3 + 5 + 1 = 9 bytes. Usage counts the name's bytes, not the longer
    // UTF-8 they are shown as.
    EXPECT_EQ(describeReadBack(readBack, true).out, "\u00FC\u2190\u2022\u2302\u25A0\n9 of 141 bytes used\n");
    const std::string ascii = describeReadBack(readBack, false).out;
    const std::string firstLine = ascii.substr(0, ascii.find('\n'));
    // One character for each of the name's five bytes, so a byte dropped or spelled out in several
    // characters fails here.
    ASSERT_EQ(firstLine.size(), 5u);
    for (char c : firstLine) {
        // Plain char may be signed; the cast keeps the value within 0 to 255 for the range check
        // and for the number in the message.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << int{byte};
    }
}

}   // namespace
