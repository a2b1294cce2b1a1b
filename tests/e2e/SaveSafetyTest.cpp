// Korvid's save against a hostile machine: killed at random moments around
// S and at the write itself, failing system calls, a file-size limit, the
// archive swapped, cut short or locked while the menu is open, archives laid
// out to trick the save, and the plain line on standard error that says why
// a run stopped.
#include "KorvidRun.h"
#include "KorvidScreens.h"
#include "PipedRun.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SyntheticArchive.h"

using namespace e2e;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* readError = "Error reading data from file EUSECODE.FLX";

const std::size_t scriptAt = static_cast<std::size_t>(scriptOffsetOf({}));
const std::size_t blockAt = scriptAt + 274;
const std::size_t rangeEnd = scriptAt + 426;

// Where two files of one length first differ, for failure messages.
std::string firstDifference(const Bytes& got, const Bytes& a, const Bytes& b)
{
    std::ostringstream out;
    out << "length " << got.size();
    for (std::size_t i = 0; i < got.size() && i < a.size(); ++i) {
        if (got[i] != a[i]) {
            out << ", differs from the old file first at " << i;
            break;
        }
    }
    for (std::size_t i = 0; i < got.size() && i < b.size(); ++i) {
        if (got[i] != b[i]) {
            out << ", from the new file first at " << i;
            break;
        }
    }
    return out.str();
}

// Puts the archive's old bytes back in place, keeping the file itself.
void rewriteInPlace(const fs::path& path, const Bytes& bytes)
{
    std::lock_guard<std::mutex> held(forkGuard());
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// What a share of the kill loop saw.
struct KillTally {
    int killed = 0;                   // runs that SIGKILL ended
    int killedOld = 0;                // ... leaving the old file
    int killedNew = 0;                // ... leaving the new one
    int finished = 0;                 // runs that ended before the kill
    std::vector<std::string> mixed;   // anything else, described
};

// One worker of the kill loop, in a game folder of its own. Each run waits
// at the menu until the test types C and S, which it does once validation
// has closed the archive (a close after opening it for writing, seen
// through inotify). The worker first times a few whole runs from the keys
// to the save's first change of the file, then kills runs at random
// microseconds spread over that moment with a margin either side, until it
// has `wanted` kills or the deadline passes.
void killAroundTheSave(int wanted, unsigned seed, Clock::time_point deadline, KillTally& tally)
{
    // Sleeps end within microseconds of their deadline, not the usual 50.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    TempDir game;
    const Bytes original = makeMarkedMenuArchive();
    const Bytes saved = clearedAndSaved(original);
    fs::path archive;
    {
        std::lock_guard<std::mutex> held(forkGuard());
        archive = writeArchive(game.path, original);
    }
    const std::vector<std::string> argv = {korvidPath};

    FileWatch watch(archive, IN_MODIFY | IN_CLOSE_WRITE);
    ASSERT_GE(watch.fd, 0);
    // Starts a run and types C and S once it is past validation; returns
    // it with the moment the keys went.
    auto startAtTheMenu = [&](Clock::time_point& typed) {
        rewriteInPlace(archive, original);
        watch.events();   // what came before this run
        PipedRun run = startPiped(argv, game.path, std::nullopt);
        EXPECT_TRUE(watch.await(IN_CLOSE_WRITE, defaultTimeout)) << "validation's close was not seen";
        typed = Clock::now();
        EXPECT_EQ(write(run.keysFd, "cs", 2), 2);
        close(run.keysFd);
        return run;
    };

    std::vector<std::int64_t> saveTimes;
    for (int i = 0; i < 5; ++i) {
        Clock::time_point typed;
        const PipedRun run = startAtTheMenu(typed);
        ASSERT_TRUE(watch.await(IN_MODIFY, defaultTimeout)) << "no save seen";
        saveTimes.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - typed).count());
        const auto status = waitPiped(run);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        ASSERT_EQ(readFileBytes(archive), saved);
    }

    // Around the median, so that one run slowed by the machine's load does
    // not spread the kills thin; the margin grows with the time itself. The
    // aim then follows the runs: a run that ended before its kill moves it
    // earlier, a kill that found the old file later, so that the kills keep
    // landing around the save however the machine's load changes.
    std::sort(saveTimes.begin(), saveTimes.end());
    std::int64_t middle = saveTimes[saveTimes.size() / 2];
    std::mt19937 random(seed);
    while (tally.killed < wanted && Clock::now() < deadline) {
        const std::int64_t margin = std::max<std::int64_t>(100, middle / 2);
        std::uniform_int_distribution<std::int64_t> delay(std::max<std::int64_t>(0, middle - margin),
                                                          middle + margin);
        Clock::time_point typed;
        const PipedRun run = startAtTheMenu(typed);
        std::this_thread::sleep_until(typed + std::chrono::microseconds(delay(random)));
        kill(run.pid, SIGKILL);
        const auto status = waitPiped(run);
        ASSERT_TRUE(status.has_value());
        const Bytes after = readFileBytes(archive);
        if (after != original && after != saved)
            tally.mixed.push_back(firstDifference(after, original, saved));
        if (killedBySigkill(*status)) {
            ++tally.killed;
            tally.killedOld += after == original;
            tally.killedNew += after == saved;
            if (after == original)
                middle += std::max<std::int64_t>(1, middle / 16);
        } else {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
            ++tally.finished;
            middle = std::max<std::int64_t>(0, middle - std::max<std::int64_t>(1, middle / 8));
        }
    }
}

// Drops the archive's pages from the page cache, as after a reboot: the
// bytes are flushed first, since only clean pages can be dropped.
void dropFromCache(const fs::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fdatasync(fd), 0);
    EXPECT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    close(fd);
}

// A run that only starts and leaves (Esc from a pipe): the start that
// settles what an earlier run left. Returns its standard error.
std::string startAndLeave(const fs::path& game, const fs::path& errFile, const fs::path& outFile = {})
{
    const PipedRun run = startPiped({korvidPath}, game, "\x1b", errFile, {}, outFile);
    const auto status = waitPiped(run);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "status " << status.value_or(-1) << "\n"
        << fileText(errFile);
    return fileText(errFile);
}

// What the crossing kill loop saw.
struct CrossingTally {
    int killed = 0;
    int mixedAfterKill = 0;   // torn by the kill, before the next start
    int killedOld = 0;        // old after the next start
    int killedNew = 0;        // new after the next start
    int finished = 0;
    std::vector<std::string> mixed;   // mixed after the next start, described
};

// One worker of the crossing kill loop: entry 1027 at 24226, so that the
// save's range (24500 to 24651) crosses the page boundary at 24576, and the
// archive's pages dropped from the cache before each run. Each run is
// killed at a random moment up to `window` microseconds after C and S are
// typed, and then korvid is started once more, which settles the journal.
void killCrossingSaves(int wanted, unsigned seed, std::int64_t window, Clock::time_point deadline,
                       CrossingTally& tally)
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    constexpr std::int32_t script = 24226;
    TempDir game;
    TempDir logs;
    const Bytes original = markedArchiveAt(script);
    const Bytes saved = clearedAndSaved(original, script);
    fs::path archive;
    {
        std::lock_guard<std::mutex> held(forkGuard());
        archive = writeArchive(game.path, original);
    }
    FileWatch watch(archive, IN_CLOSE_WRITE);
    ASSERT_GE(watch.fd, 0);
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> delay(0, window);
    while (tally.killed < wanted && Clock::now() < deadline) {
        rewriteInPlace(archive, original);
        dropFromCache(archive);
        watch.events();   // what came before this run
        PipedRun run = startPiped({korvidPath}, game.path, std::nullopt);
        ASSERT_TRUE(watch.await(IN_CLOSE_WRITE, defaultTimeout)) << "validation's close was not seen";
        const Clock::time_point typed = Clock::now();
        EXPECT_EQ(write(run.keysFd, "cs", 2), 2);
        close(run.keysFd);
        std::this_thread::sleep_until(typed + std::chrono::microseconds(delay(random)));
        kill(run.pid, SIGKILL);
        const auto status = waitPiped(run);
        ASSERT_TRUE(status.has_value());
        const Bytes killedAt = readFileBytes(archive);
        startAndLeave(game.path, logs.path / "stderr");
        const Bytes after = readFileBytes(archive);
        if (after != original && after != saved)
            tally.mixed.push_back(firstDifference(after, original, saved));
        if (killedBySigkill(*status)) {
            ++tally.killed;
            tally.mixedAfterKill += killedAt != original && killedAt != saved;
            tally.killedOld += after == original;
            tally.killedNew += after == saved;
        } else {
            ++tally.finished;
        }
    }
}

// ---------------------------------------------------------------------------
// Runs in a terminal

class SaveSafety : public ::testing::Test {
protected:
    TempDir game;
    Bytes original = makeMarkedMenuArchive();
    fs::path archive = writeArchive(game.path, original);

    // Korvid in the game folder, after the programs of `prefix` (a command
    // that then runs it, such as prlimit).
    std::unique_ptr<TerminalRun> start(std::vector<std::string> prefix = {})
    {
        LaunchOptions options;
        options.argv = std::move(prefix);
        options.argv.push_back(korvidPath);
        return startKorvid(game.path, options);
    }

    static ::testing::AssertionResult waitForMenu(TerminalRun& run)
    {
        return waitForText(run, "S to save and quit");
    }

    // After S (or at start-up): the fatal report with the error number,
    // then after a key the end with status 255, the terminal's modes back,
    // and the closing note the last line written, after the restore.
    // Returns the note.
    static std::string fatalStopWithNote(TerminalRun& run, const std::string& errorNumber)
    {
        if (!waitForText(run, pressAnyKey)) {
            ADD_FAILURE() << "no fatal stop\n" << screenDump(run);
            return {};
        }
        const int report = fatalReportRow(run, errorNumber);
        EXPECT_GT(report, 0) << screenDump(run);
        // The row below the report begins the note's words.
        const std::string below = rowText(run, report + 1);
        const std::string shown = screenDump(run);
        EXPECT_EQ(pressUntilExit(run, "x"), 255);
        expectTerminalRestored(run);
        const std::size_t restored = run.output.rfind("\x1b[?25h");
        const std::size_t note = run.output.rfind("korvid: ");
        if (note == std::string::npos || restored == std::string::npos || note < restored) {
            ADD_FAILURE() << "no closing note after the terminal was restored:\n" << screenDump(run);
            return {};
        }
        const std::string tail = run.output.substr(note);
        EXPECT_EQ(notesIn(tail).size(), 1u) << tail;
        EXPECT_EQ(tail.find('\x1b'), std::string::npos) << "the note is not the last output";
        if (notesIn(tail).empty())
            return {};
        std::string words = notesIn(tail).front();
        EXPECT_TRUE(!below.empty() && words.substr(std::string_view("korvid: ").size()).starts_with(below))
            << words << "\n"
            << shown;
        return words;
    }

    // After S refused before anything was written: the notice on its row
    // and the menu still there, no fatal report; then Esc ends the run
    // with "Changes not saved", status 0, and the refusal's whole reason
    // as the closing note, which it returns.
    static std::string refusedWithNote(TerminalRun& run, const std::string& notice)
    {
        if (!waitForRow(run, 23, notice)) {
            ADD_FAILURE() << "no refusal on the notice line\n" << screenDump(run);
            return {};
        }
        EXPECT_NE(rowText(run, 16).find("S to save and quit"), std::string::npos) << screenDump(run);
        EXPECT_EQ(screenDump(run).find("Press any key"), std::string::npos) << screenDump(run);
        sendKeys(run, Keys::Esc);
        EXPECT_EQ(waitForExit(run), 0);
        EXPECT_EQ(rowText(run, 6), "Changes not saved") << screenDump(run);
        expectTerminalRestored(run);
        const std::size_t note = run.output.rfind("korvid: ");
        if (note == std::string::npos) {
            ADD_FAILURE() << "no closing note:\n" << screenDump(run);
            return {};
        }
        const std::vector<std::string> notes = notesIn(run.output.substr(note));
        return notes.empty() ? std::string{} : notes.back();
    }
};

}   // namespace

// --- killed around S and at the write -------------------------------------------

// Each run is killed at a random microsecond around the moment its save
// changes the file: before it the file must be the old one, after it the
// new one, never a mixture (a new block with the old count, a range cut
// short). Parallel workers keep the loop to a few seconds.
TEST(SaveUnderKills, RandomKillsAroundTheSaveLeaveTheOldFileOrTheNew)
{
    constexpr int workers = 4;
    constexpr int killsEach = 50;
    const auto deadline = Clock::now() + std::chrono::seconds(40);
    std::vector<KillTally> tallies(workers);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers));
    const unsigned seed = std::random_device{}();
    for (int i = 0; i < workers; ++i)
        threads.emplace_back(killAroundTheSave, killsEach, seed + static_cast<unsigned>(i), deadline,
                             std::ref(tallies[static_cast<std::size_t>(i)]));
    for (auto& thread : threads)
        thread.join();

    KillTally all;
    for (const KillTally& t : tallies) {
        all.killed += t.killed;
        all.killedOld += t.killedOld;
        all.killedNew += t.killedNew;
        all.finished += t.finished;
        all.mixed.insert(all.mixed.end(), t.mixed.begin(), t.mixed.end());
    }
    RecordProperty("killed", all.killed);
    RecordProperty("killedOld", all.killedOld);
    RecordProperty("killedNew", all.killedNew);
    RecordProperty("finished", all.finished);
    std::printf("seed %u: %d kills (%d left the old file, %d the new), %d runs ended first\n", seed,
                all.killed, all.killedOld, all.killedNew, all.finished);

    EXPECT_TRUE(all.mixed.empty()) << all.mixed.size() << " runs left a mixed file, e.g. "
                                   << all.mixed.front();
    EXPECT_GE(all.killed, workers * killsEach);
    // Kills landed on both sides of the save, so the moment itself was covered.
    EXPECT_GT(all.killedOld, 0);
    EXPECT_GT(all.killedNew, 0);
}

struct TraceCase {
    const char* name;
    const char* injection;   // strace's -e option
    bool killed;             // the injection kills; else the run ends with `status`
    int status;
    bool fileSaved;     // the new file; else the old one
    const char* note;   // the closing note, "" for none
    // After the next start, which settles the journal: the new file, else
    // the old one.
    bool savedAfterNextStart;
};

void PrintTo(const TraceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SaveUnderFaults : public ::testing::TestWithParam<TraceCase> {};

// A fault injected into one system call of the save, on the archive's
// descriptor only, with keys C and S from a pipe.
TEST_P(SaveUnderFaults, EndsAsTheFaultDecides)
{
    const TraceCase& c = GetParam();
    const auto strace = onPath("strace");
    if (!strace)
        GTEST_SKIP() << "strace is not installed";
    TempDir game;
    TempDir logs;
    const Bytes original = makeMarkedMenuArchive();
    const fs::path archive = writeArchive(game.path, original);
    const fs::path errFile = logs.path / "stderr";

    const PipedRun run = startPiped({strace->string(), "-f", "-qq", "-o", "/dev/null", "-P",
                                     "./USECODE/EUSECODE.FLX", "-e", c.injection, korvidPath},
                                    game.path, "cs", errFile);
    const auto status = waitPiped(run, std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    const std::string errors = fileText(errFile);
    // strace ends with status 1 when this system does not let it trace.
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 1 && errors.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << errors;

    if (c.killed) {
        // strace ends as its tracee did: by the same signal, or with 128 + it.
        EXPECT_TRUE(killedBySigkill(*status) || (WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGKILL))
            << "status " << *status << "\n"
            << errors;
    } else {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << "status " << *status << "\n"
                                                                            << errors;
    }
    EXPECT_EQ(readFileBytes(archive), c.fileSaved ? clearedAndSaved(original) : original);
    const auto notes = notesIn(errors);
    if (*c.note) {
        ASSERT_EQ(notes.size(), 1u) << errors;
        EXPECT_EQ(notes.front(), c.note);
    } else {
        EXPECT_TRUE(notes.empty()) << errors;
    }
    startAndLeave(game.path, logs.path / "next");
    EXPECT_EQ(readFileBytes(archive), c.savedAfterNextStart ? clearedAndSaved(original) : original);
}

INSTANTIATE_TEST_SUITE_P(
    SaveSafety, SaveUnderFaults,
    ::testing::Values(
        TraceCase{"KilledAtTheWrite", "inject=pwrite64:signal=SIGKILL", true, 0, false, "", false},
        // Written but neither flushed nor marked done: the next start finds
        // the new range and lets the save stand.
        TraceCase{"KilledAtTheFlush", "inject=fsync:signal=SIGKILL", true, 0, true, "", true},
        TraceCase{"WriteFails", "inject=pwrite64:error=EIO", false, 255, false,
                  "korvid: USECODE/EUSECODE.FLX may be damaged: the write of its menu failed (Input/output "
                  "error); the next run of korvid puts back the menu from before this save",
                  false},
        TraceCase{"NoRoomToReserve", "inject=fallocate:error=ENOSPC", false, 255, false,
                  "korvid: no room on the disk for USECODE/EUSECODE.FLX's menu (No space left on device); "
                  "nothing written",
                  false},
        TraceCase{"ReservingFails", "inject=fallocate:error=EIO", false, 255, false,
                  "korvid: cannot reserve the room on the disk for USECODE/EUSECODE.FLX's menu (Input/output "
                  "error); nothing written",
                  false},
        // A file system without fallocate is written as before.
        TraceCase{"ReservingNotAvailable", "inject=fallocate:error=EOPNOTSUPP", false, 0, true,
                  "korvid: korvid --undo reverses this save", true},
        TraceCase{"FlushFails", "inject=fsync:error=EIO", false, 255, true,
                  "korvid: the menu was written to USECODE/EUSECODE.FLX but may not be flushed to the disk "
                  "(Input/output error); check the disk, then save again",
                  true}),
    [](const auto& param) { return std::string(param.param.name); });

// --- the limits and the file under the save ---------------------------------------

// A file-size limit one byte past the block's start: the write would be cut
// after that byte. It is refused whole before anything is written.
TEST_F(SaveSafety, FileSizeLimitJustPastTheBlocksStartWritesNothing)
{
    const auto prlimit = onPath("prlimit");
    if (!prlimit)
        GTEST_SKIP() << "prlimit is not installed";
    auto run = start({prlimit->string(), "--fsize=" + std::to_string(blockAt + 1)});
    ASSERT_TRUE(waitForMenu(*run));
    sendKeys(*run, "cs");
    EXPECT_EQ(
        refusedWithNote(*run, "The file-size limit (ulimit -f) stops the save: raise it, run korvid again"),
        "korvid: the file-size limit (ulimit -f) of " + std::to_string(blockAt + 1) +
            " bytes stops short of USECODE/EUSECODE.FLX's menu, which ends at byte " +
            std::to_string(rangeEnd) + "; raise it to save; nothing written");
    EXPECT_EQ(readFileBytes(archive), original);
}

struct SwapCase {
    const char* name;
    void (*swap)(const fs::path& archive);
    const char* shownPath;           // the path the note names: the file found now
    bool makesCaseVariant = false;   // needs a file system that tells letter case apart
};

void PrintTo(const SwapCase& c, std::ostream* os)
{
    *os << c.name;
}

class SwappedArchive : public SaveSafety, public ::testing::WithParamInterface<SwapCase> {};

// While the menu is open the name comes to lead to another file: the save
// writes nothing anywhere, with error 53.
TEST_P(SwappedArchive, IsNotWritten)
{
    if (GetParam().makesCaseVariant && fileSystemIgnoresCase())
        GTEST_SKIP() << "this file system ignores letter case: no case variant can stand beside the archive";
    auto run = start();
    ASSERT_TRUE(waitForMenu(*run));
    GetParam().swap(archive);
    const auto before = snapshotFiles(game.path);
    sendKeys(*run, "cs");
    EXPECT_EQ(
        refusedWithNote(*run, "USECODE/EUSECODE.FLX was changed meanwhile: press Esc, then run korvid again"),
        std::string("korvid: ") + GetParam().shownPath +
            " is not the file that was checked when the menu opened; "
            "nothing written");
    EXPECT_EQ(snapshotFiles(game.path), before);
}

INSTANTIATE_TEST_SUITE_P(
    SaveSafety, SwappedArchive,
    ::testing::Values(
        // Another archive, its entry 1027 elsewhere, moved over the name.
        SwapCase{"RenamedOver",
                 [](const fs::path& archive) {
                     ArchiveLayout moved;
                     moved.scriptOffset = scriptOffsetOf({}) + 64;
                     const Bytes bytes = makeArchiveBytes(moved);
                     const fs::path other = archive.parent_path() / "NEW.FLX";
                     std::ofstream(other, std::ios::binary)
                         .write(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<std::streamsize>(bytes.size()));
                     ASSERT_EQ(
                         std::system(("mv '" + other.string() + "' '" + archive.string() + "'").c_str()), 0);
                 },
                 "USECODE/EUSECODE.FLX"},
        // The exact name deleted, a copy under another case left.
        SwapCase{"CaseVariantLeft",
                 [](const fs::path& archive) {
                     fs::copy_file(archive, archive.parent_path() / "eusecode.flx");
                     fs::remove(archive);
                 },
                 "USECODE/eusecode.flx", true}),
    [](const auto& param) { return std::string(param.param.name); });

// Cut short while the menu is open: error 62, and the save does not grow
// the file back.
TEST_F(SaveSafety, TruncatedWhileTheMenuIsOpenIsError62)
{
    auto run = start();
    ASSERT_TRUE(waitForMenu(*run));
    fs::resize_file(archive, 1000);
    sendKeys(*run, "cs");
    EXPECT_EQ(
        refusedWithNote(*run, "USECODE/EUSECODE.FLX was cut short: put your copy back, then press S again"),
        "korvid: USECODE/EUSECODE.FLX is now 1000 bytes long, shorter than its menu script, which ends at " +
            std::to_string(scriptAt + 17138) + "; nothing written");
    EXPECT_EQ(fs::file_size(archive), 1000u);
    EXPECT_EQ(readFileBytes(archive), Bytes(original.begin(), original.begin() + 1000));
}

struct LockCase {
    const char* name;
    LockKind kind;
    bool atStart;   // held before the program starts; else taken while the menu is open
};

void PrintTo(const LockCase& c, std::ostream* os)
{
    *os << c.name;
}

class LockedArchive : public SaveSafety, public ::testing::WithParamInterface<LockCase> {};

// Another program's lock of either kind is told on the notice line, from
// the start when it is there then; S is refused with nothing written, and
// the closing note says who holds it where it can.
TEST_P(LockedArchive, IsToldAndTheSaveRefused)
{
    const LockCase& c = GetParam();
    std::unique_ptr<ForeignLock> lock;
    if (c.atStart)
        lock = std::make_unique<ForeignLock>(archive, F_WRLCK, c.kind);
    auto run = start();
    ASSERT_TRUE(waitForMenu(*run));
    if (c.atStart) {
        EXPECT_TRUE(waitForRow(
            *run, 23, "USECODE/EUSECODE.FLX is in use by another program: close it before pressing S"));
    } else {
        lock = std::make_unique<ForeignLock>(archive, F_WRLCK, c.kind);
    }
    sendKeys(*run, "cs");
    std::string expected = "korvid: USECODE/EUSECODE.FLX is locked by another program";
    if (c.kind == LockKind::Record)
        expected += " (pid " + std::to_string(lock->pid) + ")";
    expected += "; nothing written";
    EXPECT_EQ(refusedWithNote(
                  *run, "USECODE/EUSECODE.FLX is in use by another program: close it, then press S again"),
              expected);
    EXPECT_EQ(readFileBytes(archive), original);
}

INSTANTIATE_TEST_SUITE_P(SaveSafety, LockedArchive,
                         ::testing::Values(LockCase{"FlockAtStart", LockKind::Flock, true},
                                           LockCase{"FlockAtSave", LockKind::Flock, false},
                                           LockCase{"RecordLockAtStart", LockKind::Record, true},
                                           LockCase{"RecordLockAtSave", LockKind::Record, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// --- archives laid out to trick the save ---------------------------------------------

class ScriptOverTheTable : public SaveSafety, public ::testing::WithParamInterface<std::int32_t> {};

// Entry 1027 laid over the header or the entry table, with the expected
// size: refused as a malformed archive, the file untouched.
TEST_P(ScriptOverTheTable, IsRefused)
{
    ArchiveLayout layout;
    layout.scriptOffset = GetParam();
    layout.fileLength = 40000;
    const Bytes bytes = makeArchiveBytes(layout);
    writeArchive(game.path, bytes);
    auto run = start();
    EXPECT_EQ(waitForExit(*run), 0);
    const std::string note = "korvid: USECODE/EUSECODE.FLX: entry 1027's record (bytes 8344 to 8351) gives "
                             "offset " +
                             std::to_string(GetParam()) +
                             " and size 17138, but the script would start inside the entry table of 1433 "
                             "entries, which ends at byte 11592";
    EXPECT_EQ(screenLines(*run), closingScreenWithNote(readError, note));
    EXPECT_EQ(readFileBytes(archive), bytes);
}

INSTANTIATE_TEST_SUITE_P(SaveSafety, ScriptOverTheTable,
                         ::testing::Values(0, 0x100, 8000, 128 + 8 * 1433 - 1),
                         [](const auto& param) { return "Offset" + std::to_string(param.param); });

// A folder under the exact name does not hide the archive beside it in
// another case: the menu opens and saves there.
TEST_F(SaveSafety, FolderUnderTheExactNameDoesNotHideAVariant)
{
    if (fileSystemIgnoresCase())
        GTEST_SKIP() << "this file system ignores letter case: no case variant can stand beside the archive";
    const fs::path variant = archive.parent_path() / "eusecode.flx";
    fs::rename(archive, variant);
    fs::create_directory(archive);
    auto run = start();
    ASSERT_TRUE(waitForMenu(*run));
    sendKeys(*run, "cs");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(screenLines(*run), closingScreen("Changes saved"));
    EXPECT_EQ(readFileBytes(variant), clearedAndSaved(original));
}

// --- the closing note of the other stops ---------------------------------------------

TEST_F(SaveSafety, ReadOnlyArchiveSaysSo)
{
    fs::permissions(archive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto run = start();
    ASSERT_TRUE(waitForMenu(*run));
    sendKeys(*run, "s");
    EXPECT_EQ(
        refusedWithNote(*run, "USECODE/EUSECODE.FLX is read-only: make it writable, then press S again"),
        "korvid: USECODE/EUSECODE.FLX is read-only; make it writable to save");
    EXPECT_EQ(readFileBytes(archive), original);
}

// Writing refused by ownership, not by the mode bits: the run drops to the
// user nobody, for whom the superuser's archive (mode 0644) opens only for
// reading; the note names the owner and does not send the user to chmod.
TEST_F(SaveSafety, ArchiveOfAnotherOwnerSaysWhoseItIs)
{
    const auto setpriv = onPath("setpriv");
    if (!setpriv || geteuid() != 0)
        GTEST_SKIP() << "needs setpriv and the superuser to run as another user";
    fs::permissions(game.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(chmod(archive.c_str(), 0644), 0);
    auto run = start({setpriv->string(), "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_TRUE(waitForMenu(*run));
    sendKeys(*run, "s");
    EXPECT_EQ(
        refusedWithNote(*run, "This user may not write USECODE/EUSECODE.FLX: allow it, then press S again"),
        "korvid: USECODE/EUSECODE.FLX belongs to root and this user "
        "may not write it (mode 0644); save as root "
        "or change its owner");
    EXPECT_EQ(readFileBytes(archive), original);
}

// --- the journal: a save cut off at any moment, and --undo -----------------

// The range crossing a page boundary, its pages cold: a kill inside the
// write used to stop it at the boundary, leaving the first page's part of
// the block new and the rest with the count old. With the next start in
// between, every archive is the old one or the new one.
TEST(SaveUnderKills, CrossingAPageWithAColdCacheLeavesTheOldFileOrTheNewAfterTheNextStart)
{
    constexpr int workers = 4;
    constexpr int killsEach = 250;
    // Kills up to 1200 microseconds after the keys, or past the save's own
    // time where the machine is slower than that.
    const std::int64_t window = 1200;
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(100);
    std::vector<CrossingTally> tallies(workers);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers));
    const unsigned seed = std::random_device{}();
    for (int i = 0; i < workers; ++i)
        threads.emplace_back(killCrossingSaves, killsEach, seed + static_cast<unsigned>(i), window, deadline,
                             std::ref(tallies[static_cast<std::size_t>(i)]));
    for (auto& thread : threads)
        thread.join();
    CrossingTally all;
    for (const CrossingTally& t : tallies) {
        all.killed += t.killed;
        all.mixedAfterKill += t.mixedAfterKill;
        all.killedOld += t.killedOld;
        all.killedNew += t.killedNew;
        all.finished += t.finished;
        all.mixed.insert(all.mixed.end(), t.mixed.begin(), t.mixed.end());
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    std::printf("seed %u: %d kills in %lld ms (%d torn by the kill, then %d old and %d new after the next "
                "start), %d runs ended first\n",
                seed, all.killed, static_cast<long long>(seconds), all.mixedAfterKill, all.killedOld,
                all.killedNew, all.finished);
    EXPECT_TRUE(all.mixed.empty()) << all.mixed.size() << " archives were mixed after the next start, e.g. "
                                   << all.mixed.front();
    EXPECT_GE(all.killed, workers * killsEach);
    EXPECT_GT(all.killedOld, 0);
    EXPECT_GT(all.killedNew, 0);
}

namespace {

// Waits until a save has recorded itself in the journal under stateHome,
// which it does right before it writes the archive; false at the deadline.
bool awaitJournalRecord(const fs::path& stateHome)
{
    const auto deadline = Clock::now() + defaultTimeout;
    while (Clock::now() < deadline) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(stateHome / "korvid", ec)) {
            if (entry.path().extension() == ".journal" && entry.file_size(ec) >= 337)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Writes bytes at `at` of the file, keeping the file itself.
void writeInPlace(const fs::path& path, std::size_t at, const Bytes& bytes)
{
    std::lock_guard<std::mutex> held(forkGuard());
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// The bytes of a range of the file, `from` to `to` (not included).
Bytes part(const Bytes& bytes, std::size_t from, std::size_t to)
{
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

// A run of korvid with its archive's write held up in strace for a second,
// during which `meanwhile` acts on the game folder; its status and stderr.
struct HeldRun {
    std::optional<int> status;
    std::string errors;
    bool skipped = false;
};

HeldRun holdTheWrite(const fs::path& game, const fs::path& logs, const std::string& injection,
                     const std::function<void()>& meanwhile)
{
    HeldRun held;
    const auto strace = onPath("strace");
    if (!strace) {
        held.skipped = true;
        return held;
    }
    TempDir state;
    const fs::path errFile = logs / "held";
    const PipedRun run = startPiped({strace->string(), "-f", "-qq", "-o", "/dev/null", "-P",
                                     "./USECODE/EUSECODE.FLX", "-e", injection, korvidPath},
                                    game, "cs", errFile, {"XDG_STATE_HOME=" + state.path.string()});
    const bool recorded = awaitJournalRecord(state.path);
    EXPECT_TRUE(recorded) << "the save recorded nothing";
    if (recorded)
        meanwhile();
    held.status = waitPiped(run, std::chrono::seconds(20));
    held.errors = fileText(errFile);
    if (held.status && WIFEXITED(*held.status) && WEXITSTATUS(*held.status) == 1 &&
        held.errors.find("ptrace") != std::string::npos)
        held.skipped = true;
    // The journal must outlive the run for a next start to settle it: it
    // is copied to the tests' own folder, where the next start looks.
    std::error_code ec;
    fs::create_directories(testStateHome() / "korvid", ec);
    for (const auto& entry : fs::directory_iterator(state.path / "korvid", ec))
        fs::copy_file(entry.path(), testStateHome() / "korvid" / entry.path().filename(),
                      fs::copy_options::overwrite_existing, ec);
    return held;
}

}   // namespace

// A file system that applies part of a write and then fails it (as a
// network or FUSE server may): the write's first page comes out new, then
// EIO. The run says the archive may be damaged, and the next start puts the
// old menu back.
TEST(SaveUnderFaults, WriteAppliedInPartThenFailedIsPutBackAtTheNextStart)
{
    TempDir game;
    TempDir logs;
    const Bytes original = makeMarkedMenuArchive();
    const Bytes saved = clearedAndSaved(original);
    const fs::path archive = writeArchive(game.path, original);
    const HeldRun held =
        holdTheWrite(game.path, logs.path, "inject=pwrite64:error=EIO:delay_enter=1000000",
                     [&] { writeInPlace(archive, blockAt, part(saved, blockAt, blockAt + 76)); });
    if (held.skipped)
        GTEST_SKIP() << "strace cannot trace here";
    ASSERT_TRUE(held.status && WIFEXITED(*held.status)) << held.errors;
    EXPECT_EQ(WEXITSTATUS(*held.status), 255);
    EXPECT_EQ(
        notesIn(held.errors),
        std::vector<std::string>{"korvid: USECODE/EUSECODE.FLX may be damaged: the write of its menu failed "
                                 "(Input/output error); the next run of korvid puts back the menu from "
                                 "before this save"});
    ASSERT_NE(readFileBytes(archive), original) << "the archive was not torn";

    const std::string next = startAndLeave(game.path, logs.path / "next", logs.path / "screen");
    EXPECT_EQ(readFileBytes(archive), original);
    EXPECT_EQ(notesIn(next),
              std::vector<std::string>{"korvid: the last save of USECODE/EUSECODE.FLX was cut off "
                                       "part-way; the menu from before that save was put back"});
    const std::string screen = fileText(logs.path / "screen");
    EXPECT_NE(screen.find("The last save was interrupted part-way.\n"
                          "EUSECODE.FLX has been put back as it was before that save.\n"),
              std::string::npos)
        << screen;
}

// A kill at the archive's write leaves a record not marked done. --list
// writes nothing and says so; the next run settles it, and a range that
// another program changed meanwhile is left alone.
TEST(SaveUnderFaults, InterruptedSaveIsReportedByListAndSettledByTheNextRun)
{
    const auto strace = onPath("strace");
    if (!strace)
        GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* name;
        bool tornByHand;      // the first page's part of the range made new, as a kill in the write leaves it
        bool changedByHand;   // a byte of the range set to neither the old nor the new value
        const char* note;
    };
    const Case cases[] = {
        {"untouched", false, false,
         "korvid: the last save of USECODE/EUSECODE.FLX was cut off before it wrote anything; the archive "
         "was "
         "not changed"},
        {"torn", true, false,
         "korvid: the last save of USECODE/EUSECODE.FLX was cut off part-way; the menu from before that save "
         "was put back"},
        {"changed", true, true,
         "korvid: the last save of USECODE/EUSECODE.FLX was cut off, and its menu bytes have been changed "
         "since "
         "by another program; nothing was put back (put your copy back: cp YOUR-COPY USECODE/EUSECODE.FLX)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir game;
        TempDir logs;
        const Bytes original = makeMarkedMenuArchive();
        const Bytes saved = clearedAndSaved(original);
        const fs::path archive = writeArchive(game.path, original);
        const PipedRun killed =
            startPiped({strace->string(), "-f", "-qq", "-o", "/dev/null", "-P", "./USECODE/EUSECODE.FLX",
                        "-e", "inject=pwrite64:signal=SIGKILL", korvidPath},
                       game.path, "cs");
        ASSERT_TRUE(waitPiped(killed, std::chrono::seconds(20)).has_value());
        Bytes left = original;
        if (c.tornByHand) {
            writeInPlace(archive, blockAt, part(saved, blockAt, blockAt + 76));
            std::copy(saved.begin() + static_cast<std::ptrdiff_t>(blockAt),
                      saved.begin() + static_cast<std::ptrdiff_t>(blockAt + 76),
                      left.begin() + static_cast<std::ptrdiff_t>(blockAt));
        }
        if (c.changedByHand) {
            writeInPlace(archive, blockAt + 100, {0x5A});
            left[blockAt + 100] = 0x5A;
        }
        ASSERT_EQ(readFileBytes(archive), left);

        const PipedRun list = startPiped({korvidPath, "--list"}, game.path, "", logs.path / "list");
        ASSERT_TRUE(waitPiped(list).has_value());
        EXPECT_EQ(
            notesIn(fileText(logs.path / "list")).front(),
            "korvid: the last save of USECODE/EUSECODE.FLX was cut off before it finished; the next run of "
            "korvid settles it");
        EXPECT_EQ(readFileBytes(archive), left) << "--list wrote";

        // A range changed by hand no longer reads as options: every start
        // says so after the settling.
        std::vector<std::string> unreadable;
        if (c.changedByHand)
            unreadable.push_back(
                "korvid: the cheat-menu option block does not read as options (the free room in "
                "the closing \"Done\" record is not all 0x00); the menu opened on the default "
                "options");
        std::vector<std::string> next = {c.note};
        next.insert(next.end(), unreadable.begin(), unreadable.end());
        EXPECT_EQ(notesIn(startAndLeave(game.path, logs.path / "next")), next);
        EXPECT_EQ(readFileBytes(archive), c.changedByHand ? left : original);
        // Settled once: the run after says nothing more of it.
        EXPECT_EQ(notesIn(startAndLeave(game.path, logs.path / "after")), unreadable);
    }
}

// The journal's record is flushed, the file and then its folder, before the
// archive is written at all; and so is each folder made for the journal on
// the way, with the folder that holds it, or a power cut could lose the
// record with its folder while the archive's write survived.
TEST(SaveUnderFaults, JournalIsFlushedBeforeTheArchiveIsWritten)
{
    const auto strace = onPath("strace");
    if (!strace)
        GTEST_SKIP() << "strace is not installed";
    TempDir game;
    TempDir logs;
    TempDir state;
    writeArchive(game.path, makeMarkedMenuArchive());
    const fs::path trace = logs.path / "trace";
    const PipedRun run =
        startPiped({strace->string(), "-f", "-qq", "-y", "-o", trace.string(), "-e",
                    "trace=pwrite64,write,fsync,fdatasync", korvidPath},
                   game.path, "cs", logs.path / "stderr", {"XDG_STATE_HOME=" + state.path.string()});
    const auto status = waitPiped(run, std::chrono::seconds(20));
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << fileText(logs.path / "stderr");
    std::vector<std::string> calls;
    std::stringstream lines(fileText(trace));
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line);
    auto firstCall = [&](const std::string& call, const std::string& file) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const std::size_t at = calls[i].find(call + "(");
            if (at != std::string::npos && calls[i].find(file + ">", at) != std::string::npos)
                return static_cast<long>(i);
        }
        return -1L;
    };
    auto lastCallBefore = [&](const std::string& call, const std::string& file, long before) {
        long last = -1;
        for (long i = 0; i < before; ++i) {
            const std::string& line = calls[static_cast<std::size_t>(i)];
            const std::size_t at = line.find(call + "(");
            if (at != std::string::npos && line.find("<" + file + ">", at) != std::string::npos)
                last = i;
        }
        return last;
    };
    const std::string folder = (state.path / "korvid").string();
    const long journalWrite = firstCall("pwrite64", ".journal");
    const long journalFlush = firstCall("fsync", ".journal");
    const long archiveWrite = firstCall("pwrite64", "EUSECODE.FLX");
    ASSERT_GE(journalWrite, 0) << fileText(trace);
    ASSERT_GE(archiveWrite, 0) << fileText(trace);
    EXPECT_LT(journalWrite, journalFlush);
    EXPECT_LT(journalFlush, lastCallBefore("fsync", folder, archiveWrite)) << fileText(trace);
    // The folder made for the journal, flushed in the folder above it.
    EXPECT_GE(lastCallBefore("fsync", state.path.string(), journalWrite), 0) << fileText(trace);
}

// A save flushes what must last before the archive may be written and
// nothing more: the record, and when the save made the journal's file its
// name in the folder and each folder made on the way, in the folder that
// holds it; then the archive. The done mark after it goes unflushed, as the
// next start finds a lost one. On a disk where a flush takes 10 to 30 ms,
// each one more is felt at every S.
TEST(SaveUnderFaults, FlushesTheRecordItsFoldersAndTheArchiveOnly)
{
    const auto strace = onPath("strace");
    if (!strace)
        GTEST_SKIP() << "strace is not installed";
    TempDir first;
    TempDir second;
    TempDir logs;
    TempDir state;
    writeArchive(first.path, makeMarkedMenuArchive());
    writeArchive(second.path, makeMarkedMenuArchive());
    struct Case {
        const char* what;
        const fs::path* game;
        int foldersMade;
        int flushes;
    };
    // The state folder and its korvid folder are made by the first save.
    const Case cases[] = {
        {"the first save, two folders made", &first.path, 2, 5},
        {"a later save of the same archive", &first.path, 0, 2},
        {"the first save of another archive, in the folder made", &second.path, 0, 3},
    };
    for (const Case& c : cases) {
        const fs::path trace = logs.path / "trace";
        const PipedRun run = startPiped({strace->string(), "-f", "-qq", "-o", trace.string(), "-e",
                                         "trace=fsync,fdatasync,mkdir,mkdirat", korvidPath},
                                        *c.game, "s", logs.path / "stderr",
                                        {"XDG_STATE_HOME=" + (state.path / "state").string()});
        const auto status = waitPiped(run, std::chrono::seconds(20));
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << c.what << ": " << fileText(logs.path / "stderr");
        const std::string calls = fileText(trace);
        int folders = 0;
        int flushes = 0;
        std::stringstream lines(calls);
        for (std::string line; std::getline(lines, line);) {
            const bool done = line.ends_with(" = 0");
            folders += done && line.find(" mkdir") != std::string::npos;
            flushes += done && (line.find(" fsync(") != std::string::npos ||
                                line.find(" fdatasync(") != std::string::npos);
        }
        EXPECT_EQ(folders, c.foldersMade) << c.what << "\n" << calls;
        EXPECT_EQ(flushes, c.flushes) << c.what << "\n" << calls;
    }
}

namespace {

struct Korvid {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// Korvid in game with the arguments (keys from a pipe), waited for.
Korvid runKorvid(const fs::path& game, const std::vector<std::string>& args, std::string_view keys,
                 const std::vector<std::string>& extraEnv = {})
{
    TempDir logs;
    std::vector<std::string> argv = {korvidPath};
    argv.insert(argv.end(), args.begin(), args.end());
    const PipedRun run = startPiped(argv, game, keys, logs.path / "err", extraEnv, logs.path / "out");
    Korvid result;
    const auto status = waitPiped(run);
    if (status && WIFEXITED(*status))
        result.status = WEXITSTATUS(*status);
    result.out = fileText(logs.path / "out");
    result.err = fileText(logs.path / "err");
    return result;
}

}   // namespace

// Three saves, then --undo three times gives back each archive before them
// in turn, the first byte for byte; a fourth finds nothing to undo.
TEST(Undo, PutsBackEachSaveInTurn)
{
    TempDir game;
    const fs::path archive = writeArchive(game.path, makeMarkedMenuArchive());
    std::vector<Bytes> states = {readFileBytes(archive)};
    for (const char* keys : {"cs", "ds", "ns"}) {
        const Korvid save = runKorvid(game.path, {}, keys);
        ASSERT_EQ(save.status, 0) << save.err;
        EXPECT_EQ(notesIn(save.err), std::vector<std::string>{"korvid: korvid --undo reverses this save"});
        states.push_back(readFileBytes(archive));
        ASSERT_NE(states.back(), states[states.size() - 2]) << "save " << keys << " changed nothing";
    }

    const Korvid first = runKorvid(game.path, {"--undo"}, "");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(readFileBytes(archive), states[2]);
    // New options, then the defaults, as --list names them.
    const Korvid listed = runKorvid(game.path, {"--list"}, "");
    const std::string held = first.out.substr(0, first.out.find("It holds now:\n"));
    const std::string now = first.out.substr(first.out.find("It holds now:\n"));
    EXPECT_EQ(first.out.rfind("The menu held:\n", 0), 0u) << first.out;
    std::stringstream names(listed.out);
    for (std::string name; std::getline(names, name) && name.find("bytes used") == std::string::npos;)
        EXPECT_NE(now.find("  " + name + "\n"), std::string::npos) << name << " missing from\n" << first.out;
    EXPECT_NE(held, now);
    EXPECT_NE(first.out.find("2 earlier saves can be undone in turn with korvid --undo.\n"),
              std::string::npos);

    EXPECT_EQ(runKorvid(game.path, {"--undo"}, "").status, 0);
    EXPECT_EQ(readFileBytes(archive), states[1]);
    const Korvid third = runKorvid(game.path, {"--undo"}, "");
    EXPECT_EQ(third.status, 0);
    EXPECT_EQ(readFileBytes(archive), states[0]);
    // The cleared menu held "Done" alone.
    // The first archive holds the default options in reverse order.
    EXPECT_EQ(third.out.rfind("The menu held:\n  (no options)\nIt holds now:\n  Jump ahead.\n  EndGame\n", 0),
              0u)
        << third.out;
    EXPECT_NE(third.out.find("No earlier save to undo.\n"), std::string::npos);

    const Korvid fourth = runKorvid(game.path, {"--undo"}, "");
    EXPECT_EQ(fourth.status, 7);
    EXPECT_EQ(fourth.err, "korvid: there is no save to undo\n");
    EXPECT_EQ(readFileBytes(archive), states[0]);
}

// The range changed since the save (a copy put back, another program):
// --undo refuses and changes nothing, the archive nor the journal.
TEST(Undo, RefusesWhenTheMenuChangedSince)
{
    TempDir game;
    const fs::path archive = writeArchive(game.path, makeMarkedMenuArchive());
    ASSERT_EQ(runKorvid(game.path, {}, "cs").status, 0);
    writeInPlace(archive, blockAt + 10, {0x41});
    const Bytes changed = readFileBytes(archive);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Korvid undo = runKorvid(game.path, {"--undo"}, "");
        EXPECT_EQ(undo.status, 7);
        EXPECT_EQ(undo.err,
                  "korvid: cannot undo the last save: USECODE/EUSECODE.FLX's menu was changed since the "
                  "last save (by another program, or a copy put back); nothing changed\n");
        EXPECT_EQ(undo.out, "");
        EXPECT_EQ(readFileBytes(archive), changed);
    }
    // Put right again, the save can be undone after all.
    writeInPlace(archive, blockAt + 10, {0x00});
    EXPECT_EQ(runKorvid(game.path, {"--undo"}, "").status, 0);
    EXPECT_EQ(readFileBytes(archive), makeMarkedMenuArchive());
}

// The last 20 saves are kept: 21 saves undo 20 times, back to the archive
// after the first save, and the journal stays small.
TEST(Undo, KeepsTheLastTwentySaves)
{
    TempDir game;
    TempDir state;
    const std::vector<std::string> env = {"XDG_STATE_HOME=" + state.path.string()};
    const fs::path archive = writeArchive(game.path, makeMarkedMenuArchive());
    std::vector<Bytes> states;
    for (int i = 0; i < 21; ++i) {
        // Cleared, then one option more each time, so that every save differs.
        std::string keys = "c";
        for (int down = 0; down < i % 17; ++down)
            keys += "\x1b[B";
        keys += i % 17 ? "\rs" : "s";
        if (i == 17)
            keys = "ds";
        if (i == 18)
            keys = "ns";
        if (i >= 19)
            keys = i == 19 ? "cs" : "ds";
        ASSERT_EQ(runKorvid(game.path, {}, keys, env).status, 0);
        states.push_back(readFileBytes(archive));
    }
    std::uintmax_t size = 0;
    for (const auto& entry : fs::directory_iterator(state.path / "korvid"))
        size += entry.file_size();
    EXPECT_LE(size, 64u * 1024);
    for (int i = 19; i >= 0; --i) {
        const Korvid undo = runKorvid(game.path, {"--undo"}, "", env);
        ASSERT_EQ(undo.status, 0) << "undo to state " << i << ": " << undo.err;
        EXPECT_EQ(readFileBytes(archive), states[static_cast<std::size_t>(i)]) << "undo to state " << i;
    }
    EXPECT_EQ(runKorvid(game.path, {"--undo"}, "", env).status, 7);
    EXPECT_EQ(readFileBytes(archive), states[0]);
}

// A journal that cannot be written does not stop the save; the line after
// it says that this save cannot be undone, and why.
TEST(Undo, JournalThatCannotBeWrittenLeavesTheSaveWithoutUndo)
{
    TempDir elsewhere;
    const fs::path notAFolder = elsewhere.path / "file";
    std::ofstream(notAFolder) << "x";
    struct Case {
        std::vector<std::string> env;
        std::string why;
    };
    const Case cases[] = {
        {{"XDG_STATE_HOME=" + notAFolder.string()},
         "the journal folder cannot be made: " + notAFolder.string() + " is a file, not a folder"},
        {{"XDG_STATE_HOME", "HOME"}, "no home folder is set (HOME)"},
        {{"XDG_STATE_HOME", "HOME=" + (elsewhere.path / "gone").string()},
         "the home folder " + (elsewhere.path / "gone").string() + " does not exist"},
        {{"XDG_STATE_HOME=/proc/1"},
         "the journal folder cannot be made at /proc/1/korvid (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir game;
        const Bytes original = makeMarkedMenuArchive();
        const fs::path archive = writeArchive(game.path, original);
        const Korvid save = runKorvid(game.path, {}, "cs", c.env);
        EXPECT_EQ(save.status, 0);
        EXPECT_EQ(readFileBytes(archive), clearedAndSaved(original));
        const auto notes = notesIn(save.err);
        ASSERT_EQ(notes.size(), 1u) << save.err;
        EXPECT_EQ(notes[0].rfind("korvid: this save cannot be undone: " + c.why, 0), 0u) << notes[0];
    }
    // A home folder that does not exist is never made.
    EXPECT_FALSE(fs::exists(elsewhere.path / "gone"));
}

// Another program that takes no lock changes the file while the save's
// write is under way: cut short, or another file put under the name. The
// run says so and does not report the save as made.
TEST(SaveUnderFaults, AnotherProgramChangingTheFileDuringTheSaveIsReported)
{
    struct Case {
        const char* name;
        void (*change)(const fs::path& archive);
        const char* note;
    };
    const Case cases[] = {
        {"truncated", [](const fs::path& archive) { fs::resize_file(archive, 1000); },
         "korvid: USECODE/EUSECODE.FLX was changed by another program during the save: its length went "
         "from "},
        {"renamedOver",
         [](const fs::path& archive) {
             const fs::path other = archive.parent_path() / "NEW.FLX";
             const Bytes bytes = makeArchiveBytes();
             std::ofstream(other, std::ios::binary)
                 .write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()));
             fs::rename(other, archive);
         },
         "korvid: USECODE/EUSECODE.FLX was changed by another program during the save: the name now leads to "
         "another file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir game;
        TempDir logs;
        const fs::path archive = writeArchive(game.path, makeMarkedMenuArchive());
        const HeldRun held = holdTheWrite(game.path, logs.path, "inject=pwrite64:delay_enter=1000000",
                                          [&] { c.change(archive); });
        if (held.skipped)
            GTEST_SKIP() << "strace cannot trace here";
        ASSERT_TRUE(held.status && WIFEXITED(*held.status)) << held.errors;
        EXPECT_NE(WEXITSTATUS(*held.status), 0);
        const auto notes = notesIn(held.errors);
        ASSERT_EQ(notes.size(), 1u) << held.errors;
        EXPECT_EQ(notes[0].rfind(c.note, 0), 0u) << notes[0];
        EXPECT_EQ(held.errors.find("reverses this save"), std::string::npos);
    }
}
