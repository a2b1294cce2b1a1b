// The save journal from every side a player's machine can reach it: the
// archive reached again by another path or on a disk plugged in again, a
// disk out of reach while another game saves, records planted by someone
// else, a journal folder that is not the user's own, two first saves at
// once, a mark that fails, a path longer than the system's limit, a run
// started while another saves, a stop signal during the save, and names
// that hold a line end. --list writes nothing in any of these states.
#include "KorvidRun.h"
#include "PipedRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SyntheticArchive.h"
#include "core/JournalRecord.h"
#include "core/OptionBlock.h"

using namespace e2e;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

const std::size_t blockAt = static_cast<std::size_t>(scriptOffsetOf({})) + 274;

// What a run said and how it ended.
struct Ran {
    std::optional<int> status;   // the wait status
    std::string out;
    std::string err;
    int exitCode() const { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }
};

Ran runIn(const fs::path& dir, const std::vector<std::string>& argv, std::string_view keys,
          const std::vector<std::string>& env)
{
    TempDir logs;
    const PipedRun run = startPiped(argv, dir, keys, logs.path / "err", env, logs.path / "out");
    Ran ran;
    ran.status = waitPiped(run, std::chrono::seconds(30));
    ran.out = fileText(logs.path / "out");
    ran.err = fileText(logs.path / "err");
    return ran;
}

Ran korvid(const fs::path& dir, const std::vector<std::string>& args, std::string_view keys,
           const std::vector<std::string>& env)
{
    std::vector<std::string> argv = {korvidPath};
    argv.insert(argv.end(), args.begin(), args.end());
    return runIn(dir, argv, keys, env);
}

void writeAt(const fs::path& file, std::size_t at, const Bytes& bytes)
{
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// The archive as a save of C then S cut off in its write leaves it after a
// power cut: the first half of the range new, the rest old.
Bytes tornSave(const Bytes& original)
{
    const Bytes saved = clearedAndSaved(original);
    Bytes torn = original;
    std::copy(saved.begin() + static_cast<std::ptrdiff_t>(blockAt),
              saved.begin() + static_cast<std::ptrdiff_t>(blockAt + 76),
              torn.begin() + static_cast<std::ptrdiff_t>(blockAt));
    return torn;
}

// A save of C then S in gameDir, killed as its write of the archive begins
// (its record is flushed by then), and the range torn by hand as a power
// cut could leave it. False when strace cannot trace here.
bool cutOffTornSave(const fs::path& gameDir, const fs::path& archive, const Bytes& original,
                    const std::vector<std::string>& env)
{
    const auto strace = onPath("strace");
    if (!strace)
        return false;
    const Ran killed = runIn(gameDir,
                             {strace->string(), "-f", "-qq", "-o", "/dev/null", "-P",
                              "./USECODE/EUSECODE.FLX", "-e", "inject=pwrite64:signal=SIGKILL", korvidPath},
                             "cs", env);
    if (readFileBytes(archive) != original || killed.exitCode() == 0)
        return false;
    writeAt(archive, 0, tornSave(original));
    return true;
}

// Every file below the folders, for "wrote nothing".
std::map<std::string, Bytes> everything(const std::vector<fs::path>& folders)
{
    std::map<std::string, Bytes> all;
    for (const fs::path& folder : folders)
        for (const auto& [name, bytes] : snapshotFiles(folder))
            all[folder.string() + "/" + name] = bytes;
    return all;
}

// --list in dir: its notes, after checking that it changed no byte of any
// file below `watched`.
std::vector<std::string> listWritingNothing(const fs::path& dir, const std::vector<std::string>& env,
                                            const std::vector<fs::path>& watched)
{
    const auto before = everything(watched);
    const Ran list = korvid(dir, {"--list"}, "", env);
    EXPECT_EQ(everything(watched), before) << "--list wrote\n" << list.err;
    return notesIn(list.err);
}

bool isRoot()
{
    return geteuid() == 0;
}

// A shell command, its output kept for a failure message. True when it
// succeeded.
bool shell(const std::string& command, std::string* output = nullptr)
{
    TempDir logs;
    const std::string line = command + " >" + (logs.path / "out").string() + " 2>&1";
    const int status = std::system(line.c_str());
    if (output)
        *output = fileText(logs.path / "out");
    return status == 0;
}

// A small ext4 disk in an image file, attached to a loop device and mounted
// while the test wants it: plugged in, out, and in again under another
// device number.
struct LoopDisk {
    TempDir dir;
    fs::path image = dir.path / "disk.img";
    std::string device;
    std::vector<fs::path> mounts;
    std::string problem;

    LoopDisk()
    {
        if (!isRoot() ||
            !shell("truncate -s 8M " + image.string() + " && mkfs.ext4 -q -F " + image.string(), &problem))
            problem = "cannot make an ext4 image (needs root and mkfs.ext4): " + problem;
    }
    ~LoopDisk() { unplug(); }

    bool plug()
    {
        std::string out;
        if (!shell("losetup -f --show " + image.string(), &out)) {
            problem = "losetup: " + out;
            return false;
        }
        device = out.substr(0, out.find('\n'));
        return true;
    }
    bool mountAt(const fs::path& where)
    {
        fs::create_directories(where);
        if (!shell("mount " + device + " " + where.string(), &problem))
            return false;
        mounts.push_back(where);
        return true;
    }
    void unplug()
    {
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            shell("umount " + it->string());
        mounts.clear();
        if (!device.empty())
            shell("losetup -d " + device);
        device.clear();
    }
};

// The device number of the folder's file system.
dev_t deviceOf(const fs::path& path)
{
    struct stat seen {};
    return stat(path.c_str(), &seen) == 0 ? seen.st_dev : 0;
}

constexpr std::string_view putBackNote = "korvid: the last save of USECODE/EUSECODE.FLX was cut off "
                                         "part-way; the menu from before that save was put "
                                         "back";

}   // namespace

// --- a record found however the archive is reached -----------------------------------

// A save cut off and torn through one path is settled by a start that
// reaches the same file through another: a hard link, a bind mount, and a
// second mount of the same disk.
TEST(JournalClaims, SaveCutOffThroughOnePathIsPutBackThroughAnother)
{
    const Bytes original = makeMarkedMenuArchive();
    LoopDisk disk;
    struct Case {
        const char* name;
        bool needsDisk;
        // Makes the game at `first` (with the archive) and `second`, the
        // other way to it, under top; the problem in words when it cannot.
        std::function<std::string(const fs::path& top, fs::path& first, fs::path& second)> make;
    };
    const Case cases[] = {
        {"a hard link", false,
         [&](const fs::path& top, fs::path& first, fs::path& second) {
             first = top / "games" / "u8";
             second = top / "elsewhere" / "u8";
             writeArchive(first, original);
             fs::create_directories(second / "USECODE");
             std::error_code ec;
             fs::create_hard_link(first / "USECODE" / "EUSECODE.FLX", second / "USECODE" / "EUSECODE.FLX",
                                  ec);
             return ec ? ec.message() : std::string();
         }},
        {"a bind mount", false,
         [&](const fs::path& top, fs::path& first, fs::path& second) {
             first = top / "games" / "u8";
             second = top / "bound";
             writeArchive(first, original);
             fs::create_directories(second);
             std::string why;
             return isRoot() && shell("mount --bind " + first.string() + " " + second.string(), &why)
                        ? std::string()
                        : "mount --bind: " + why;
         }},
        {"a second mount of the disk", true,
         [&](const fs::path& top, fs::path& first, fs::path& second) {
             if (!disk.problem.empty() || !disk.plug() || !disk.mountAt(top / "one") ||
                 !disk.mountAt(top / "two"))
                 return disk.problem.empty() ? std::string("cannot mount the disk twice") : disk.problem;
             first = top / "one" / "u8";
             second = top / "two" / "u8";
             writeArchive(first, original);
             return std::string();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        fs::path first;
        fs::path second;
        if (const std::string problem = c.make(top.path, first, second); !problem.empty()) {
            std::cout << "not tried, " << c.name << ": " << problem << "\n";
            continue;
        }
        TempDir state;
        const std::vector<std::string> env = {"XDG_STATE_HOME=" + state.path.string()};
        const fs::path archive = first / "USECODE" / "EUSECODE.FLX";
        if (!cutOffTornSave(first, archive, original, env))
            GTEST_SKIP() << "strace cannot kill the save here";
        EXPECT_EQ(
            listWritingNothing(second, env, {top.path, state.path}).front(),
            "korvid: the last save of USECODE/EUSECODE.FLX was cut off before it finished; the next run of "
            "korvid settles it");
        const Ran next = korvid(second, {}, "\x1b", env);
        EXPECT_EQ(notesIn(next.err).front(), putBackNote);
        EXPECT_EQ(readFileBytes(archive), original);
        if (c.name == std::string("a bind mount"))
            shell("umount " + second.string());
        disk.unplug();
    }
}

// The disk the archive is on comes back under another device number, as a
// USB stick plugged in again does: at the same place, and at another. A
// torn save is put back either way, and a finished one can be undone.
TEST(JournalClaims, DiskPluggedInAgainUnderAnotherNumber)
{
    LoopDisk disk;
    if (!disk.problem.empty())
        GTEST_SKIP() << disk.problem;
    TempDir places;
    TempDir state;
    const std::vector<std::string> env = {"XDG_STATE_HOME=" + state.path.string()};
    const Bytes original = makeMarkedMenuArchive();
    ASSERT_TRUE(disk.plug() && disk.mountAt(places.path / "stick")) << disk.problem;
    writeArchive(places.path / "stick" / "u8", original);
    disk.unplug();
    // Unplugged, and in again under a number another disk did not take.
    std::vector<std::unique_ptr<LoopDisk>> takers;
    // Other tests may attach and detach loop devices meanwhile: another
    // disk is attached first, and again, until this one comes back under a
    // number it did not have.
    const auto plugAgainAt = [&](const char* at, dev_t before) {
        for (int tries = 0; tries < 8; ++tries) {
            takers.push_back(std::make_unique<LoopDisk>());
            EXPECT_TRUE(takers.back()->plug()) << takers.back()->problem;
            EXPECT_TRUE(disk.plug() && disk.mountAt(places.path / at)) << disk.problem;
            if (deviceOf(places.path / at) != before)
                break;
            disk.unplug();
        }
        return places.path / at / "u8";
    };
    for (const char* at : {"stick", "other"}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(disk.plug() && disk.mountAt(places.path / "stick")) << disk.problem;
        const fs::path game = places.path / "stick" / "u8";
        const dev_t cutOffOn = deviceOf(game);
        if (!cutOffTornSave(game, game / "USECODE" / "EUSECODE.FLX", original, env))
            GTEST_SKIP() << "strace cannot kill the save here";
        disk.unplug();
        const fs::path again = plugAgainAt(at, cutOffOn);
        ASSERT_NE(deviceOf(again), cutOffOn) << "the disk came back under the same number";
        const Ran next = korvid(again, {}, "\x1b", env);
        EXPECT_EQ(notesIn(next.err).front(), putBackNote) << next.err;
        EXPECT_EQ(readFileBytes(again / "USECODE" / "EUSECODE.FLX"), original);

        // A finished save, the disk in again: --undo still reverses it.
        ASSERT_EQ(korvid(again, {}, "cs", env).exitCode(), 0);
        const dev_t savedOn = deviceOf(again);
        disk.unplug();
        const fs::path third = plugAgainAt(at, savedOn);
        ASSERT_NE(deviceOf(third), savedOn) << "the disk came back under the same number";
        const Ran undo = korvid(third, {"--undo"}, "", env);
        EXPECT_EQ(undo.exitCode(), 0) << undo.err;
        EXPECT_EQ(readFileBytes(third / "USECODE" / "EUSECODE.FLX"), original);
        disk.unplug();
        takers.clear();
    }
}

// --- no save removes another archive's pending record ----------------------------

// Game A's save is cut off and A goes out of reach (a disk unplugged: here
// its folder renamed away); game B saves, and its clean-up must leave A's
// record. Back in reach, A's next start puts it right.
TEST(JournalClaims, SaveOfAnotherGameNeverPrunesAPendingRecord)
{
    TempDir top;
    TempDir state;
    const std::vector<std::string> env = {"XDG_STATE_HOME=" + state.path.string()};
    const fs::path gameA = top.path / "a";
    const Bytes original = makeMarkedMenuArchive();
    writeArchive(gameA, original);
    if (!cutOffTornSave(gameA, gameA / "USECODE" / "EUSECODE.FLX", original, env))
        GTEST_SKIP() << "strace cannot kill the save here";
    fs::rename(gameA, top.path / "a-unplugged");

    const fs::path gameB = top.path / "b";
    writeArchive(gameB, original);
    // Enough saves for the folder to pass its bound.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(korvid(gameB, {}, i % 2 == 0 ? "cs" : "ds", env).exitCode(), 0);

    fs::rename(top.path / "a-unplugged", gameA);
    const Ran next = korvid(gameA, {}, "\x1b", env);
    EXPECT_EQ(notesIn(next.err).front(), putBackNote) << next.err;
    EXPECT_EQ(readFileBytes(gameA / "USECODE" / "EUSECODE.FLX"), original);
}

// --- a record writes only the block, and only the user's own journal counts ----------

namespace {

// A journal file in the state folder holding one record for the archive,
// as someone other than a save could write it.
void plantRecord(const fs::path& stateHome, const fs::path& archive, const JournalRecord& record)
{
    const fs::path folder = stateHome / "korvid";
    fs::create_directories(folder);
    Bytes bytes = encodeJournalHeader(fs::canonical(archive).string());
    const Bytes encoded = encodeJournalRecord(record);
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    std::ofstream(folder / "archive-00000000000000aa.journal", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

FileIdentity identityOf(const fs::path& file)
{
    struct stat seen {};
    EXPECT_EQ(stat(file.c_str(), &seen), 0);
    return {static_cast<std::uint64_t>(seen.st_dev), static_cast<std::uint64_t>(seen.st_ino)};
}

// An undo's record, as if cut off, that would put `before` (0xEE bytes)
// over the 152 bytes at `offset` of the file: its bytes after are those the
// file holds there, which an undo cut off puts back whatever they are.
JournalRecord forgedUndo(const fs::path& archive, std::int64_t offset, const Bytes& file)
{
    JournalRecord record;
    record.state = RecordState::Undoing;
    record.identity = identityOf(archive);
    record.offset = offset;
    record.before.fill(0xEE);
    std::copy(file.begin() + offset,
              file.begin() + offset + static_cast<std::ptrdiff_t>(JournalFormat::rangeSize),
              record.after.begin());
    return record;
}

}   // namespace

// A record of the user's own journal that does not describe the menu of
// the archive as its own table gives it is refused in words, and nothing is
// written: one over the header, one over entry 1027's table record, and one
// whose bytes after are no option block.
TEST(JournalTrust, RecordsThatDoNotFitTheMenuWriteNothing)
{
    struct Case {
        const char* name;
        Bytes file;
        std::int64_t offset;
        const char* why;
    };
    const Case cases[] = {
        {"over the header", makeMarkedMenuArchive(), 0, "its range starts at byte 0"},
        {"over entry 1027's record", makeMarkedMenuArchive(), 8344, "its range starts at byte 8344"},
        {"after bytes that are no block", markedArchiveAt(scriptOffsetOf({})),
         static_cast<std::int64_t>(blockAt), "the bytes it says the save wrote are not an option block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir game;
        TempDir state;
        const fs::path archive = writeArchive(game.path, c.file);
        plantRecord(state.path, archive, forgedUndo(archive, c.offset, c.file));
        const std::vector<std::string> env = {"XDG_STATE_HOME=" + state.path.string()};
        listWritingNothing(game.path, env, {game.path, state.path});
        const Ran start = korvid(game.path, {}, "\x1b", env);
        EXPECT_EQ(readFileBytes(archive), c.file);
        EXPECT_NE(start.err.find(c.why), std::string::npos) << start.err;
        EXPECT_NE(start.err.find("nothing was put back"), std::string::npos) << start.err;
    }
}

// A journal folder, or a file in it, that another user owns or may write
// is not trusted: a record planted there is never acted on, the start says
// why, and a save goes ahead saying it cannot be undone. Run as the
// superuser with another user's folder, and as another user (setpriv) with
// the superuser's folder open to all.
TEST(JournalTrust, AFolderThatIsNotTheUsersOwnIsNotTrusted)
{
    const auto setpriv = onPath("setpriv");
    if (!isRoot() || !setpriv)
        GTEST_SKIP() << "needs the superuser and setpriv to have two users";
    struct Case {
        const char* name;
        uid_t folderOwner;
        mode_t folderMode;
        std::vector<std::string> runAs;   // the command before korvid
        const char* why;
    };
    const Case cases[] = {
        {"another user's folder",
         65534,
         0700,
         {},
         "belongs to the user with uid 65534, not to this one (uid 0)"},
        {"a folder everyone may write",
         0,
         0777,
         {setpriv->string(), "--reuid=65534", "--regid=65534", "--clear-groups"},
         "belongs to the user with uid 0, not to this one (uid 65534)"},
        {"the user's own folder, open to all", 0, 0777, {}, "can be written by other users (mode 0777)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir game;
        TempDir state;
        const Bytes clean = makeMarkedMenuArchive();
        const fs::path archive = writeArchive(game.path, clean);
        // A record that, trusted, would put 0xEE bytes over the menu.
        const JournalRecord record = forgedUndo(archive, static_cast<std::int64_t>(blockAt), clean);
        plantRecord(state.path, archive, record);
        const fs::path folder = state.path / "korvid";
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        for (const fs::path& open : {state.path, game.path, game.path / "USECODE"})
            chmod(open.c_str(), 0777);
        chmod(archive.c_str(), 0666);
        std::vector<std::string> argv = c.runAs;
        argv.push_back(korvidPath);
        const std::vector<std::string> env = {"XDG_STATE_HOME=" + state.path.string()};
        const std::string said = "the journal folder " + folder.string() + " " + c.why;

        const Ran start = runIn(game.path, argv, "\x1b", env);
        EXPECT_EQ(readFileBytes(archive), clean) << "a record of a journal not to be trusted was acted on";
        EXPECT_NE(start.err.find(said), std::string::npos) << start.err;
        const Ran save = runIn(game.path, argv, "cs", env);
        EXPECT_EQ(save.exitCode(), 0) << save.err;
        EXPECT_EQ(readFileBytes(archive), clearedAndSaved(clean)) << "the save did not go through as asked";
        EXPECT_NE(save.err.find("korvid: this save cannot be undone: " + said), std::string::npos)
            << save.err;
    }
}

// --- an undo promised is an undo that works -----------------------------------------

// Two games saved for the first time at once, into a journal folder that
// does not exist yet, the first run's record slowed by a tracer between
// making its file and writing it, while the second saves and cleans up:
// each run's undo must find its record.
TEST(JournalSaves, TwoFirstSavesAtOnceCanBothBeUndone)
{
    const auto strace = onPath("strace");
    if (!strace)
        GTEST_SKIP() << "strace is not installed";
    const Bytes original = makeMarkedMenuArchive();
    TempDir state;
    TempDir a;
    TempDir b;
    TempDir logs;
    const std::vector<std::string> env = {"XDG_STATE_HOME=" + (state.path / "new").string()};
    const fs::path archiveA = writeArchive(a.path, original);
    const fs::path archiveB = writeArchive(b.path, original);
    // The first positioned write of a save is its record.
    const PipedRun runA =
        startPiped({strace->string(), "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                    "inject=pwrite64:delay_enter=600000:when=1", korvidPath},
                   a.path, "cs", logs.path / "a", env);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(state.path / "new" / "korvid") || fs::is_empty(state.path / "new" / "korvid"))
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first save never made its file";
    const PipedRun runB = startPiped({korvidPath}, b.path, "cs", logs.path / "b", env);
    ASSERT_TRUE(waitPiped(runA).has_value() && waitPiped(runB).has_value());
    for (const auto& [game, archive, log] :
         {std::tuple{a.path, archiveA, logs.path / "a"}, std::tuple{b.path, archiveB, logs.path / "b"}}) {
        SCOPED_TRACE(game.string());
        EXPECT_EQ(notesIn(fileText(log)),
                  std::vector<std::string>{"korvid: korvid --undo reverses this save"});
        const Ran undo = korvid(game, {"--undo"}, "", env);
        EXPECT_EQ(undo.exitCode(), 0) << undo.err;
        EXPECT_EQ(readFileBytes(archive), original);
    }
}

// A mark of the save as finished that fails (its write gets EIO): the run
// says so, the undo it promised still works, and the next start finds
// the save through.
TEST(JournalSaves, FailedMarkIsToldAndTheUndoStillWorks)
{
    const auto strace = onPath("strace");
    if (!strace)
        GTEST_SKIP() << "strace is not installed";
    TempDir game;
    TempDir state;
    const Bytes original = makeMarkedMenuArchive();
    const fs::path archive = writeArchive(game.path, original);
    const std::vector<std::string> env = {"XDG_STATE_HOME=" + state.path.string()};
    // The journal's second write is the mark: the first is the record.
    const Ran save = runIn(game.path,
                           {strace->string(), "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                            "inject=pwrite64:error=EIO:when=3", korvidPath},
                           "cs", env);
    ASSERT_EQ(save.exitCode(), 0) << save.err;
    ASSERT_EQ(readFileBytes(archive), clearedAndSaved(original));
    EXPECT_EQ(notesIn(save.err),
              (std::vector<std::string>{"korvid: korvid --undo reverses this save",
                                        "korvid: the journal could not mark this save finished (Input/output "
                                        "error); the next run of korvid finds the menu saved and marks it"}));
    const Ran undo = korvid(game.path, {"--undo"}, "", env);
    EXPECT_EQ(undo.exitCode(), 0) << undo.err;
    EXPECT_EQ(readFileBytes(archive), original);
}

// A game folder whose path is longer than the system's limit for one path
// (4096 bytes): the save is recorded, and --undo finds it.
TEST(JournalSaves, GameFolderPastThePathLimitCanBeUndone)
{
    TempDir top;
    TempDir state;
    const std::string part(200, 'd');
    std::string chain;
    int fd = open(top.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
        const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        chain += (chain.empty() ? "" : "/") + part;
    }
    ASSERT_GT(top.path.string().size() + 1 + chain.size(), 4096u);
    const Bytes original = makeMarkedMenuArchive();
    ASSERT_EQ(mkdirat(fd, "USECODE", 0755), 0);
    const int file = openat(fd, "USECODE/EUSECODE.FLX", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(write(file, original.data(), original.size()), static_cast<ssize_t>(original.size()));
    close(file);
    // The runs start in the folder itself: no call takes the whole path.
    const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(fchdir(fd), 0);
    const std::vector<std::string> env = {"XDG_STATE_HOME=" + state.path.string()};
    const auto run = [&](const std::vector<std::string>& args, std::string_view keys) {
        return korvid(".", args, keys, env);
    };
    const Ran save = run({}, "cs");
    const Ran undo = run({"--undo"}, "");
    EXPECT_EQ(fchdir(home), 0);
    close(home);
    ASSERT_EQ(save.exitCode(), 0) << save.err;
    EXPECT_EQ(notesIn(save.err), std::vector<std::string>{"korvid: korvid --undo reverses this save"});
    EXPECT_EQ(undo.exitCode(), 0) << undo.err;
    const int back = openat(fd, "USECODE/EUSECODE.FLX", O_RDONLY | O_CLOEXEC);
    Bytes now(original.size());
    EXPECT_EQ(read(back, now.data(), now.size()), static_cast<ssize_t>(now.size()));
    close(back);
    close(fd);
    EXPECT_EQ(now, original);
}

// --- words that are true while another program works ----------------------------

// A run started while another saves the same archive (its write slowed by
// a tracer) never says that the save was cut off: it waits for the save
// and finds it finished; and where the save outlasts its wait, it says that
// another run is saving it, and what to do.
TEST(JournalWords, RunStartedDuringAnotherSaveSaysNothingUntrue)
{
    const auto strace = onPath("strace");
    if (!strace)
        GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string keys;
        int delayMs;
        const char* says;   // in a note; nothing when it should say nothing of the other save
    };
    const Case cases[] = {
        {"a start", {}, "\x1b", 800, nullptr},
        {"--list", {"--list"}, "", 800, nullptr},
        {"--undo", {"--undo"}, "", 800, nullptr},
        {"a second save", {}, "ds", 800, nullptr},
        {"a start, the save outlasting the wait",
         {},
         "\x1b",
         4500,
         "korvid: another run of korvid is saving USECODE/EUSECODE.FLX now; wait until it has finished, then "
         "run "
         "korvid again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir game;
        TempDir state;
        TempDir logs;
        const Bytes original = makeMarkedMenuArchive();
        const fs::path archive = writeArchive(game.path, original);
        const std::vector<std::string> env = {"XDG_STATE_HOME=" + state.path.string()};
        const PipedRun slow =
            startPiped({strace->string(), "-f", "-qq", "-o", "/dev/null", "-P", "./USECODE/EUSECODE.FLX",
                        "-e", "inject=pwrite64:delay_enter=" + std::to_string(c.delayMs * 1000), korvidPath},
                       game.path, "cs", logs.path / "slow", env);
        // The slow save has recorded its save once the journal's file is there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(state.path / "korvid") || fs::is_empty(state.path / "korvid"))
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the save never recorded";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Ran other = korvid(game.path, c.args, c.keys, env);
        ASSERT_TRUE(waitPiped(slow, std::chrono::seconds(20)).has_value());
        for (const std::string& note : notesIn(other.err)) {
            EXPECT_EQ(note.find("cut off"), std::string::npos) << note;
            EXPECT_EQ(note.find("interrupted"), std::string::npos) << note;
        }
        if (c.says)
            EXPECT_NE(other.err.find(c.says), std::string::npos) << other.err;
        else
            EXPECT_EQ(other.err.find("another run"), std::string::npos) << other.err;
    }
}

// A stop signal from outside during the save: the save is finished first,
// then the signal takes its course, and the line on standard error says
// that the changes were saved.
TEST(JournalWords, StopSignalDuringTheSaveSaysTheChangesWereSaved)
{
    const auto strace = onPath("strace");
    if (!strace)
        GTEST_SKIP() << "strace is not installed";
    for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir game;
        TempDir state;
        TempDir logs;
        const Bytes original = makeMarkedMenuArchive();
        const fs::path archive = writeArchive(game.path, original);
        const PipedRun slow =
            startPiped({strace->string(), "-f", "-qq", "-o", "/dev/null", "-P", "./USECODE/EUSECODE.FLX",
                        "-e", "inject=pwrite64:delay_enter=400000", korvidPath},
                       game.path, "cs", logs.path / "err", {"XDG_STATE_HOME=" + state.path.string()});
        // Recorded: the save is past holding the stop signals off, in its
        // slowed write.
        std::optional<pid_t> child;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(child = childOf(slow.pid)) || !fs::exists(state.path / "korvid") ||
               fs::is_empty(state.path / "korvid"))
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the save never recorded";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(*child, signal);
        ASSERT_TRUE(waitPiped(slow, std::chrono::seconds(20)).has_value());
        EXPECT_EQ(readFileBytes(archive), clearedAndSaved(original));
        EXPECT_NE(fileText(logs.path / "err")
                      .find("korvid: the changes were saved before the signal that ended the run\n"),
                  std::string::npos)
            << fileText(logs.path / "err");
    }
}

// A line end in a folder's name is spelled \n: no name can start a line
// of its own that reads as one of the program's.
TEST(JournalWords, LineEndInAFolderNameIsSpelled)
{
    TempDir top;
    const fs::path folder = top.path / "game\nkorvid: Changes saved";
    fs::create_directories(folder);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--list", folder.string()}, std::vector<std::string>{folder.string()}}) {
        const Ran ran = korvid(top.path, args, "\x1b", {});
        const std::vector<std::string> notes = notesIn(ran.err);
        ASSERT_EQ(notes.size(), 1u) << ran.err;
        EXPECT_NE(notes[0].find("game\\nkorvid: Changes saved"), std::string::npos) << notes[0];
    }
}

// A save that finished is no save cut off: --list says nothing of the
// journal after it.
TEST(JournalWords, FinishedSaveIsNotReportedAsCutOff)
{
    TempDir game;
    TempDir state;
    const fs::path archive = writeArchive(game.path, makeMarkedMenuArchive());
    const std::vector<std::string> env = {"XDG_STATE_HOME=" + state.path.string()};
    ASSERT_EQ(korvid(game.path, {}, "cs", env).exitCode(), 0);
    EXPECT_EQ(listWritingNothing(game.path, env, {game.path, state.path}), std::vector<std::string>{});
}
