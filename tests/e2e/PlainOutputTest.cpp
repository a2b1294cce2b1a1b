// The console where it is not a colour UTF-8 terminal: a locale without
// UTF-8 gets ASCII look-alikes, output to a pipe gets the screens as plain
// text lines, and typed UTF-8 arrives as the code page byte it stands for.
#include "KorvidRun.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include "MenuStartRows.h"
#include "SyntheticArchive.h"

using namespace e2e;

namespace {

struct Game {
    TempDir dir;
    std::filesystem::path archive;
    explicit Game(const ArchiveLayout& layout = {})
        : archive(writeArchive(dir.path, makeArchiveBytes(layout)))
    {}
};

}   // namespace

TEST(PlainOutput, LocaleWithoutUtf8ShowsAsciiLookAlikes)
{
    Game game;
    LaunchOptions options;
    options.locale = Locale::C;
    auto run = startKorvid(game.dir.path, options);
    // The whole screen in printable ASCII, the arrow and the square in
    // their look-alikes.
    const std::vector<std::string> lookAlikes = menuStartRows(">", "*");
    ASSERT_TRUE(waitForRow(*run, 6, lookAlikes[5]));
    EXPECT_EQ(screenLines(*run), lookAlikes);
    sendKeys(*run, Keys::Esc);
    EXPECT_EQ(waitForExit(*run), 0);
}

TEST(PlainOutput, ScreensToAPipeArePlainTextLines)
{
    Game game;
    LaunchOptions options;
    options.stdinFromPipe = true;
    options.stdoutTo = OutputTo::Pipe;
    auto run = startKorvid(game.dir.path, options);
    writeStdin(*run, "cs");
    closeStdin(*run);
    EXPECT_EQ(waitForExit(*run), 0);
    // What a log of a scripted run holds: the last screen, no control bytes.
    EXPECT_EQ(run->capturedStdout, "Korvid\n==========================\nv1.01 - 30th of November, 1996\n"
                                   "Cheat menu option editor\n\nChanges saved\n");
    EXPECT_EQ(readFileBytes(game.archive)[static_cast<std::size_t>(scriptOffsetOf({})) + 425], 1);
}

TEST(PlainOutput, MissingArchiveLinesToAPipe)
{
    TempDir empty;
    LaunchOptions options;
    options.stdoutTo = OutputTo::Pipe;
    auto run = startKorvid(empty.path, options);
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(run->capturedStdout,
              "Cannot find USECODE\\EUSECODE.FLX\nMake sure KORVID.EXE is in the same directory as U8.EXE\n");
}

// Typed characters are compared as the code page bytes they stand for: the
// small y with diaeresis is byte 0x98, whose capital is Y.
TEST(PlainOutput, TypedUtf8ArrivesAsItsCodePageByte)
{
    ArchiveLayout unexpected;
    unexpected.entryCount = 1500;
    Game game(unexpected);
    auto run = startKorvid(game.dir.path);
    ASSERT_TRUE(waitForText(*run, "Proceed anyway (Y/N)?"));
    sendKeys(*run, "\xC3\xBF");
    ASSERT_TRUE(waitForText(*run, "Proceed anyway (Y/N)? \xC3\xBF"));
    sendKeys(*run, Keys::Enter);
    ASSERT_TRUE(waitForRow(*run, 1, "Korvid"));
    ASSERT_TRUE(waitForText(*run, "Bytes free: 0"));
    sendKeys(*run, Keys::Esc);
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(rowText(*run, 6), "Changes not saved");
}
