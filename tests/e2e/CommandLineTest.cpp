// The command line end to end: --help, --version, --list and a refused
// argument, each with its output on the right stream and its exit status;
// none of them touches the terminal, and only --list opens the archive,
// for reading.
#include "CapturedRun.h"
#include "KorvidRun.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "SyntheticArchive.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

const std::string defaultListing =
    "Demo\nSpell Book\nInformation\nEnemy Caster\nTime\nKey\nStaff\nCall Guards\nBlow up!\nKill me\nEndGame\n"
    "Jump ahead.\n141 of 141 bytes used\n";

// What inotify sees of any use of the archive: an open, a write, a close
// after writing, a change of its attributes.
constexpr std::uint32_t anyUse = IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;

// A game directory with the default archive.
struct GameDir {
    TempDir dir;
    fs::path archive;
    std::vector<std::uint8_t> bytes;
    explicit GameDir(std::vector<std::uint8_t> content = makeArchiveBytes()) : bytes(std::move(content))
    {
        archive = writeArchive(dir.path, bytes);
    }
};

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputAndOpenNothing)
{
    struct Case {
        std::vector<std::string> args;
        bool help;
    };
    const Case cases[] = {{{"--help"}, true},
                          {{"-h"}, true},
                          {{"--version"}, false},
                          {{"-V"}, false},
                          {{"--list", "--help"}, true}};
    std::string helpText;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        GameDir game;
        FileWatch watch(game.archive, anyUse);
        ASSERT_GE(watch.fd, 0);
        std::vector<std::string> argv = {korvidPath};
        argv.insert(argv.end(), c.args.begin(), c.args.end());

        const CapturedRun run = runCaptured(argv, game.dir.path);

        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        if (c.help) {
            EXPECT_EQ(run.out.rfind("Usage: korvid [--list | --undo] [FOLDER] | --help | --version\n", 0), 0u)
                << run.out;
            EXPECT_NE(run.out.find("game's directory"), std::string::npos);
            EXPECT_NE(run.out.find("Esc"), std::string::npos) << "the keys";
            EXPECT_NE(run.out.find("man korvid"), std::string::npos) << "where the manual is";
            if (helpText.empty())
                helpText = run.out;
            EXPECT_EQ(run.out, helpText) << "every way of asking gives the same text";
        } else {
            EXPECT_EQ(run.out, "korvid " KORVID_VERSION "\n");
        }
        EXPECT_EQ(watch.events(), 0u) << "the archive was opened";
    }
}

TEST(CommandLine, AnyOtherOptionOrASecondFolderIsRefusedOnOneLineWithStatus2)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--frob"}, "korvid: unknown argument '--frob'; see korvid --help\n"},
        {{"-x"}, "korvid: unknown argument '-x'; see korvid --help\n"},
        {{"--frob", "--help"}, "korvid: unknown argument '--frob'; see korvid --help\n"},
        {{".", "--frob"}, "korvid: unknown argument '--frob'; see korvid --help\n"},
        {{".", "demo"},
         "korvid: a second folder 'demo'; korvid works on one game folder; see korvid --help\n"},
        {{"--list", ".", "demo"},
         "korvid: a second folder 'demo'; korvid works on one game folder; see korvid --help\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        GameDir game;
        FileWatch watch(game.archive, anyUse);
        ASSERT_GE(watch.fd, 0);
        std::vector<std::string> argv = {korvidPath};
        argv.insert(argv.end(), c.args.begin(), c.args.end());

        const CapturedRun run = runCaptured(argv, game.dir.path);

        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(watch.events(), 0u) << "the archive was opened";
    }
}

// The game folder named on the command line, from another directory: the
// folder itself, its USECODE folder or the archive, in their own letter
// case, serve the same. A save with piped keys writes that archive, and
// --list there shows what it wrote.
TEST(CommandLine, AGameFolderOnTheCommandLineIsTheOneWorkedOn)
{
    TempDir elsewhere;
    for (const std::string given : {"u8", "u8/usecode", "u8/usecode/", "u8/usecode/EuseCode.flx"}) {
        SCOPED_TRACE(given);
        TempDir root;
        const fs::path game = root.path / "u8";
        fs::create_directories(game / "usecode");
        const fs::path archive = game / "usecode" / "EuseCode.flx";
        {
            const std::vector<std::uint8_t> bytes = makeArchiveBytes();
            std::ofstream out(archive, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        const std::string named = (root.path / given).string();

        const CapturedRun listed = runCaptured({korvidPath, "--list", named}, elsewhere.path);
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, defaultListing);

        // N: the new options; S saves them.
        const CapturedRun saved = runCaptured({korvidPath, named}, elsewhere.path, "ns");
        EXPECT_EQ(saved.status, 0) << saved.out << saved.err;
        EXPECT_NE(saved.out.find("Changes saved"), std::string::npos) << saved.out;
        EXPECT_EQ(runCaptured({korvidPath, named, "--list"}, elsewhere.path).out,
                  "Create\nDestroy\nGive\nTake\nContents\n49 of 141 bytes used\n");
        EXPECT_TRUE(fs::is_empty(elsewhere.path)) << "something was made where korvid was started";
    }
}

// The same on a terminal: the menu opens on the folder named, S saves there.
TEST(CommandLine, AGameFolderOnTheCommandLineOpensItsMenuOnATerminal)
{
    TempDir elsewhere;
    for (const std::string given : {"", "/usecode", "/usecode/EuseCode.flx"}) {
        SCOPED_TRACE("the game folder" + given);
        TempDir root;
        fs::create_directories(root.path / "usecode");
        const fs::path archive = root.path / "usecode" / "EuseCode.flx";
        {
            const std::vector<std::uint8_t> bytes = makeArchiveBytes();
            std::ofstream out(archive, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        LaunchOptions options;
        options.argv = {korvidPath, root.path.string() + given};
        auto run = startKorvid(elsewhere.path, options);
        ASSERT_TRUE(waitForText(*run, "Bytes free"));
        sendKeys(*run, "c");
        sendKeys(*run, "s");
        EXPECT_EQ(waitForExit(*run), 0);
        EXPECT_TRUE(waitForText(*run, "Changes saved"));
        expectTerminalRestored(*run);
        EXPECT_EQ(runCaptured({korvidPath, "--list", root.path.string()}, elsewhere.path).out,
                  "0 of 141 bytes used\n");
    }
}

// A folder without the archive is named in the note by its whole path, and
// a lock another program holds names the archive below the folder given.
TEST(CommandLine, TheTextsNameTheFolderGiven)
{
    TempDir elsewhere;
    TempDir empty;
    const CapturedRun missing = runCaptured({korvidPath, empty.path.string()}, elsewhere.path);
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.err,
              "korvid: no USECODE/EUSECODE.FLX in " + empty.path.string() + " (any letter case counts)\n");

    GameDir game;
    ForeignLock lock(game.archive, F_WRLCK);
    const CapturedRun locked = runCaptured({korvidPath, game.dir.path.string()}, elsewhere.path, "s");
    EXPECT_EQ(locked.status, 255);
    EXPECT_EQ(locked.err, "korvid: " + (game.dir.path / "USECODE/EUSECODE.FLX").string() +
                              " is locked by another program (pid " + std::to_string(lock.pid) +
                              "); nothing written\n");
}

// On a terminal: the answers appear as they are, and the console is never
// set up (the cursor stays shown, the modes are never changed).
TEST(CommandLine, AnswersLeaveTheTerminalAlone)
{
    GameDir game;
    for (const std::string option : {"--help", "--list", "--version", "--frob"}) {
        SCOPED_TRACE(option);
        LaunchOptions options;
        options.argv = {korvidPath, option};
        auto run = startKorvid(game.dir.path, options);
        ASSERT_GT(run->pid, 0);
        const std::string shown = option == "--help"      ? "Usage: korvid"
                                  : option == "--list"    ? "141 of 141 bytes used"
                                  : option == "--version" ? "korvid " KORVID_VERSION
                                                          : "unknown argument '--frob'";
        ASSERT_TRUE(waitForText(*run, shown));
        EXPECT_EQ(waitForExit(*run), option == "--frob" ? 2 : 0);
        EXPECT_FALSE(run->cursorWasHidden);
        EXPECT_EQ(slaveModes(*run), run->modesAtStart);
        EXPECT_EQ(run->output.find("\x1b["), std::string::npos) << "no escape sequence was sent";
    }
}

// --list on archives of every kind a run tells apart, and on menu bytes a
// save would not leave. The archive is never changed or opened for writing.
TEST(ListOption, ListsTheMenuOrSaysWhatARunWouldSay)
{
    const std::int32_t script = scriptOffsetOf({});
    auto withCount = [&](std::uint8_t count) {
        auto bytes = makeArchiveBytes();
        bytes[static_cast<std::size_t>(script + 425)] = count;
        return bytes;
    };
    struct Case {
        const char* what;
        std::optional<std::vector<std::uint8_t>> archive;   // nothing: no archive
        std::string out;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {"the default menu", makeArchiveBytes(), defaultListing, "", 0},
        // Nothing on standard output but the list: each failure in words
        // on standard error, with its own status.
        {"no archive", std::nullopt, "",
         "korvid: no USECODE/EUSECODE.FLX in <dir> (any letter case counts)\n", 4},
        {"an archive without entry 1027", makeArchiveBytes({1026, 17138, {}, {}}), "",
         "korvid: USECODE/EUSECODE.FLX: the entry count (byte 84) is 1026, so there is no entry 1027\n", 5},
        {"a script inside the entry table", makeArchiveBytes({1433, 17138, 8000, 40000}), "",
         "korvid: USECODE/EUSECODE.FLX: entry 1027's record (bytes 8344 to 8351) gives offset 8000 and size "
         "17138, but the script would start inside the entry table of 1433 entries, which ends at byte "
         "11592\n",
         5},
        {"another release", makeArchiveBytes({1500, 17200, {}, {}}), defaultListing,
         "It seems that your EUSECODE.FLX file does not contain the same data as the one\n"
         "I tested this on. I strongly recommend you backup up the file EUSECODE.FLX\n"
         "before proceeding.\n",
         0},
        {"a block that is not string records", makeUnreadableMenuArchive(), "",
         "korvid: the cheat-menu option block is not well-formed string records: no string record starts "
         "here "
         "(0x0D expected), at byte 274 of the script (file offset " +
             std::to_string(script + 274) + ")\n",
         3},
        {"a count byte that disagrees", withCount(7), defaultListing,
         "korvid: the string count byte (byte 425 of the script, file offset " +
             std::to_string(script + 425) +
             ") is 7, but the block holds 13 strings (the names and \"Done\")\n",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::optional<FileWatch> watch;
        fs::path archive;
        if (c.archive) {
            archive = writeArchive(dir.path, *c.archive);
            watch.emplace(archive, anyUse);
            ASSERT_GE(watch->fd, 0);
        }

        const CapturedRun run = runCaptured({korvidPath, "--list"}, dir.path);

        std::string err = c.err;
        if (const std::size_t at = err.find("<dir>"); at != std::string::npos)
            err.replace(at, 5, fs::canonical(dir.path).string());
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.status, c.status);
        if (c.archive) {
            EXPECT_EQ(readFileBytes(archive), *c.archive);
            const std::uint32_t events = watch->events();
            EXPECT_TRUE(events & IN_OPEN) << "the archive was never read";
            EXPECT_FALSE(events & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB))
                << "the archive was opened for writing";
        }
    }
}

// A lock another program holds where a run would stop on it, and a folder
// this user may not read: the archive cannot be read, said in words.
TEST(ListOption, AnArchiveThatCannotBeReadIsStatus6InWords)
{
    GameDir game;
    {
        ForeignLock lock(game.archive, F_RDLCK);
        const CapturedRun run = runCaptured({korvidPath, "--list"}, game.dir.path);
        EXPECT_EQ(run.status, 6);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "korvid: USECODE/EUSECODE.FLX is locked by another program (pid " +
                               std::to_string(lock.pid) + ") (error 70)\n");
    }
    const fs::path setpriv = "/usr/bin/setpriv";
    if (geteuid() == 0 && !fs::exists(setpriv))
        GTEST_SKIP() << "the superuser needs setpriv to run as a user whom mode bits bind";
    std::vector<std::string> argv = {korvidPath, "--list", game.dir.path.string()};
    if (geteuid() == 0)
        argv.insert(argv.begin(), {setpriv.string(), "--reuid=65534", "--regid=65534", "--clear-groups"});
    fs::permissions(game.dir.path, fs::perms::all);
    fs::permissions(game.dir.path / "USECODE", fs::perms::none);
    const CapturedRun run = runCaptured(argv, fs::temp_directory_path());
    fs::permissions(game.dir.path / "USECODE", fs::perms::all);
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "korvid: cannot look for USECODE/EUSECODE.FLX in the folder " +
                           (game.dir.path / "USECODE").string() + ": " +
                           std::make_error_code(std::errc::permission_denied).message() + " (error 70)\n");
    EXPECT_EQ(readFileBytes(game.archive), game.bytes);
}

// --list reads without locking: it lists while another program holds an
// flock() lock, on which a run's save stops with error 70. Taking even a shared
// flock() for a moment could make a writer's own non-blocking lock fail.
TEST(ListOption, ListsWhileAnotherProgramHoldsAnFlockLock)
{
    GameDir game;
    ForeignLock lock(game.archive, F_WRLCK, LockKind::Flock);
    const CapturedRun listed = runCaptured({korvidPath, "--list"}, game.dir.path);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, defaultListing);
    const CapturedRun run = runCaptured({korvidPath}, game.dir.path, "s");
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "korvid: USECODE/EUSECODE.FLX is locked by another program; nothing written\n");
    EXPECT_EQ(readFileBytes(game.archive), game.bytes);
}

// The demo archive after saves made with piped keys: --list shows what
// each save wrote, and D then S brings the default menu back.
TEST(ListOption, ShowsWhatTheLastSaveWroteOnTheDemoArchive)
{
    TempDir dir;
    const fs::path demo = dir.path / "demo";
    const CapturedRun made = runCaptured({KORVID_MAKE_DEMO, demo.string()}, dir.path);
    ASSERT_EQ(made.status, 0) << made.err;

    const std::string down = "\x1b[B";
    std::string demoThenGive = "c\r";   // clear, then choose option 1 under the cursor
    for (int i = 0; i < 14; ++i)
        demoThenGive += down;   // to option 15
    demoThenGive += "\rs";
    struct Step {
        std::string keys;
        std::string listing;
    };
    const Step steps[] = {
        {"", defaultListing},
        {"cs", "0 of 141 bytes used\n"},
        {"ns", "Create\nDestroy\nGive\nTake\nContents\n49 of 141 bytes used\n"},
        {demoThenGive, "Demo\nGive\n16 of 141 bytes used\n"},
        {"ds", defaultListing},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("after the keys '" + step.keys + "'");
        if (!step.keys.empty()) {
            const CapturedRun save = runCaptured({korvidPath}, demo, step.keys);
            ASSERT_EQ(save.status, 0) << save.out << save.err;
            ASSERT_NE(save.out.find("Changes saved"), std::string::npos) << save.out;
        }
        const CapturedRun list = runCaptured({korvidPath, "--list"}, demo);
        EXPECT_EQ(list.out, step.listing);
        EXPECT_EQ(list.err, "");
        EXPECT_EQ(list.status, 0);
    }
}

}   // namespace
