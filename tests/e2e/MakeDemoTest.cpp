// The demo tool: it makes a fresh demo archive, and refuses every case in
// which it would overwrite one or leave two USECODE folders side by side.
#include "CapturedRun.h"
#include "KorvidRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "SyntheticArchive.h"
#include "archive/Archive.h"
#include "core/MenuScript.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// The tool's path comes from a build-time macro, as korvidPath does, so each run starts the binary
// of this build.
const std::string makeDemo = KORVID_MAKE_DEMO;
// Compared as a prefix of the output, so text after this line can change without touching the
// tests. The same text is expected on standard error with status 2 for a wrong number of
// directories, and on standard output with status 0 for help.
const std::string usageStart =
    "Usage: korvid-make-demo [--options NAMES | --preset NAME] [--other-release] DIR\n";

// Every file under dir with its content, to see that a refusal left all as it was.
std::vector<std::pair<std::string, std::string>> treeOf(const fs::path& dir)
{
    // Pairs of relative path and content. Folders are listed too, so an empty folder that a
    // refused run left behind would show as a difference.
    std::vector<std::pair<std::string, std::string>> tree;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::string content = "(folder)";
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            // Replaces the folder marker with the file's bytes, so an empty file reads as "" and
            // stays distinct from a folder.
            content.assign(std::istreambuf_iterator<char>(in), {});
        }
        tree.emplace_back(fs::relative(entry.path(), dir).string(), content);
    }
    // The directory iterator gives its entries in no specified order. Without the sort, two
    // snapshots of the same tree could compare unequal.
    std::sort(tree.begin(), tree.end());
    return tree;
}

// Makes the missing parent folders first, since ofstream does not create them. The stream is a
// temporary that closes at the end of its statement, so the text is written out before the tool is
// started.
void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Checks the result from three sides: what the tool prints, what the program's own validation
// makes of the archive, and what korvid lists from it.
TEST(MakeDemo, WritesAFreshArchiveOfTheExpectedRelease)
{
    TempDir dir;
    const CapturedRun run = runCaptured({makeDemo, "demo"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
    // rfind with position 0 can match only at the start, so 0 means "begins with" and anything
    // else is npos. The path is the relative one given as the argument.
    EXPECT_EQ(run.out.rfind("Wrote demo/USECODE/EUSECODE.FLX: ", 0), 0u) << run.out;
    // Validation takes it for the release the menu was made for, so a run
    // goes straight to the menu without the warning.
    const LocateResult located = locateMenuScript(dir.path / "demo");
    EXPECT_FALSE(located.fault);
    // An ASSERT, since the next check dereferences the target.
    ASSERT_TRUE(located.target) << "validation refused the demo archive";
    EXPECT_TRUE(isExpectedRelease(*located.target));
    const CapturedRun list = runCaptured({korvidPath, "--list"}, dir.path / "demo");
    EXPECT_EQ(list.status, 0) << list.err;
    // An option costs its name's length plus 4 bytes. The twelve default names have 93 characters,
    // and 93 + 12 * 4 = 141, which fills the menu exactly.
    EXPECT_NE(list.out.find("141 of 141 bytes used"), std::string::npos) << list.out;
}

// The directory's name reaches the terminal with its control bytes spelled
// out, in the line that names what was written and in a refusal.
TEST(MakeDemo, ADirectoryNameWithEscapesIsShownSpelledOut)
{
    TempDir dir;
    // A real escape byte followed by the rest of the sequence that hides the cursor. The hex
    // escape ends at the bracket, which is no hex digit.
    const std::string name = "demo\x1b[?25l";
    const CapturedRun made = runCaptured({makeDemo, name}, dir.path);
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out.rfind("Wrote demo\\x1B[?25l/USECODE/EUSECODE.FLX: ", 0), 0u) << made.out;
    // The same name again: the archive from the first run now exists, which brings out the refusal
    // that has to spell the name out too.
    const CapturedRun again = runCaptured({makeDemo, name}, dir.path);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err.find('\x1b'), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("demo\\x1B[?25l/USECODE/EUSECODE.FLX exists already"), std::string::npos)
        << again.err;
}

TEST(MakeDemo, RefusesToOverwriteOrToMakeASecondFolder)
{
    // One refused run: `before` sets up the directory, then the tool runs with `args`. Status 1
    // stands for a refusal over what is on disk, status 2 for a command line that cannot be used.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void(const fs::path&)> before;
        int status;
        std::string err;   // the start of standard error
    };
    const auto none = [](const fs::path&) {};
    const Case cases[] = {
        {"an archive of that very name",
         {"demo"},
         [](const fs::path& d) { writeText(d / "demo/USECODE/EUSECODE.FLX", "saved menu"); },
         1,
         "korvid-make-demo: demo/USECODE/EUSECODE.FLX exists already"},
        {"an archive in lower case",
         {"demo"},
         [](const fs::path& d) { writeText(d / "demo/usecode/eusecode.flx", "saved menu"); },
         1,
         "korvid-make-demo: demo/usecode/eusecode.flx exists already"},
        {"an archive of another case in the folder",
         {"demo"},
         [](const fs::path& d) { writeText(d / "demo/USECODE/Eusecode.Flx", "saved menu"); },
         1,
         "korvid-make-demo: demo/USECODE/Eusecode.Flx exists already"},
        {"an empty folder of another case",
         {"demo"},
         [](const fs::path& d) { fs::create_directories(d / "demo/UseCode"); },
         1,
         "korvid-make-demo: demo/UseCode exists already; a USECODE folder beside it"},
        {"an option that is no directory", {"-x"}, none, 2, "korvid-make-demo: unknown option '-x'"},
        {"no directory", {}, none, 2, usageStart},
        {"two directories", {"a", "b"}, none, 2, usageStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.before(dir.path);
        // Taken after the setup and before the run, so the comparison at the end sees just what
        // the tool itself changed.
        const auto tree = treeOf(dir.path);
        std::vector<std::string> argv = {makeDemo};
        argv.insert(argv.end(), c.args.begin(), c.args.end());

        const CapturedRun run = runCaptured(argv, dir.path);

        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        // The cases with no directory and with two answer with the usage text and are left out
        // here. The unknown option also ends with status 2, but has one argument and must give a
        // single line.
        if (c.status == 1 || c.args.size() == 1) {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
        }
        EXPECT_EQ(treeOf(dir.path), tree) << "the refusal changed the directory";
    }
}

// The menu a demo holds, as --list reads it back, and the release it is of.
TEST(MakeDemo, HoldsTheMenuAndTheReleaseAsked)
{
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string listing;   // korvid --list's standard output
        bool expectedRelease;
    };
    // The twelve default names in table order, then the sum line, as the listing prints them.
    const std::string defaults = "Demo\nSpell Book\nInformation\nEnemy Caster\nTime\nKey\nStaff\nCall "
                                 "Guards\nBlow up!\nKill me\nEndGame\nJump ahead.\n141 of 141 bytes used\n";
    // The sums follow from name length plus 4 for each option. "Jump ahead." takes 15, Give 8 and
    // Take 8, which makes 31; Demo and Key take 8 + 7 = 15; the preset new takes 10 + 11 + 8 + 8 +
    // 12 = 49.
    const Case cases[] = {
        {"names in any case and order, written in table order",
         {"--options", "take,Jump ahead.,GIVE"},
         "Jump ahead.\nGive\nTake\n31 of 141 bytes used\n",
         true},
        {"empty names between commas left out",
         {"--options", "Demo,,Key,"},
         "Demo\nKey\n15 of 141 bytes used\n",
         true},
        {"the preset default", {"--preset", "default"}, defaults, true},
        {"the preset new",
         {"--preset", "new"},
         "Create\nDestroy\nGive\nTake\nContents\n49 of 141 bytes used\n",
         true},
        {"the preset clear", {"--preset", "clear"}, "0 of 141 bytes used\n", true},
        {"another release", {"--other-release"}, defaults, false},
        {"another release holding Give and Take",
         {"--other-release", "--options", "Give,Take"},
         "Give\nTake\n16 of 141 bytes used\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::string> argv = {makeDemo};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back("demo");
        const CapturedRun run = runCaptured(argv, dir.path);
        // A failed ASSERT leaves the whole test, so the cases after it are not run; the trace
        // names the case that stopped it.
        ASSERT_EQ(run.status, 0) << run.err;

        const LocateResult located = locateMenuScript(dir.path / "demo");
        ASSERT_TRUE(located.target) << "validation refused the demo archive";
        EXPECT_EQ(isExpectedRelease(*located.target), c.expectedRelease);
        const CapturedRun list = runCaptured({korvidPath, "--list"}, dir.path / "demo");
        EXPECT_EQ(list.status, 0) << list.err;
        // The whole text is compared, so a wrong order, an extra name or a wrong sum each fail.
        // The warning for another release must therefore stay out of standard output.
        EXPECT_EQ(list.out, c.listing);
        // The warning, without its question, says it is another release.
        EXPECT_EQ(list.err.find("It seems that your EUSECODE.FLX") != std::string::npos, !c.expectedRelease)
            << list.err;
    }
}

TEST(MakeDemo, RefusesAMenuItCannotMake)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;   // the start of its one line
    };
    // The refusal of a repeated name quotes the second spelling, 'give' after 'Give', so names are
    // matched without regard to case. The budget case adds Give to the twelve defaults: 141 + 8 =
    // 149 bytes, over the limit of 141.
    const Case cases[] = {
        {"a name outside the table",
         {"--options", "Demo,Teleport", "demo"},
         "korvid-make-demo: no option is called 'Teleport'; the options are Demo, Spell Book,"},
        {"a name twice", {"--options", "Give,give", "demo"}, "korvid-make-demo: 'give' is named twice"},
        {"one past the budget",
         {"--options",
          "Demo,Spell Book,Information,Enemy Caster,Time,Key,Staff,Call Guards,Blow up!,Kill "
          "me,EndGame,Jump ahead.,Give",
          "demo"},
         "korvid-make-demo: the options take more than the 141 bytes of the menu"},
        {"an unknown preset",
         {"--preset", "old", "demo"},
         "korvid-make-demo: no preset is called 'old'; the presets are default, new and clear"},
        {"a preset and names",
         {"--preset", "new", "--options", "Give", "demo"},
         "korvid-make-demo: one of --options and --preset, once"},
        {"no value", {"demo", "--options"}, "korvid-make-demo: --options needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::string> argv = {makeDemo};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CapturedRun run = runCaptured(argv, dir.path);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
        // Not even the demo folder may be left, so the menu has to be refused before the first
        // folder is created.
        EXPECT_TRUE(fs::is_empty(dir.path)) << "nothing is made";
    }
}

TEST(MakeDemo, HelpIsTheUsageOnStandardOutput)
{
    // Both spellings begin with a dash like the refused '-x', but must end with status 0 and leave
    // standard error empty.
    for (const std::string option : {"--help", "-h"}) {
        TempDir dir;
        const CapturedRun run = runCaptured({makeDemo, option}, dir.path);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind(usageStart, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fs::is_empty(dir.path));
    }
}

}   // namespace
