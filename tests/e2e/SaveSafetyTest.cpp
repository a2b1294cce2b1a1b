// Korvid's save against a hostile machine: killed at random moments around
// S and at the write itself, failing system calls, a file-size limit, the
// archive swapped, cut short or locked while the menu is open, archives laid
// out to trick the save, and the plain line on standard error that says why
// a run stopped.
#include "KorvidRun.h"
#include "KorvidScreens.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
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

// The marked archive after C then S: the cleared block, the two bytes after
// it as they were, the count 1.
Bytes clearedAndSaved(Bytes bytes)
{
    bytes[blockAt] = 0x0D;
    bytes[blockAt + 1] = 0x91;
    bytes[blockAt + 2] = 0x00;
    const std::string done = "Done";
    std::copy(done.begin(), done.end(), bytes.begin() + static_cast<std::ptrdiff_t>(blockAt + 3));
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(blockAt + 7),
              bytes.begin() + static_cast<std::ptrdiff_t>(blockAt + 149), std::uint8_t{0});
    bytes[scriptAt + 425] = 1;
    return bytes;
}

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

// The program named, looked up on PATH as a shell would, or nothing.
std::optional<fs::path> onPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Runs without a terminal: keys from a pipe, output to /dev/null, standard
// error to a file. Started with posix_spawn, which does not copy this
// process's memory as fork would: under a sanitizer that copy costs more
// than the run itself.

// Held while a thread starts a run or has an archive open for writing: a
// child started meanwhile would inherit that descriptor and, closing it,
// send a close-after-write event to another worker's watch (or keep it open
// for its whole run, where the descriptor is not close-on-exec).
std::mutex& forkGuard()
{
    static std::mutex guard;
    return guard;
}

struct PipedRun {
    pid_t pid = -1;
    Clock::time_point started;
    int keysFd = -1;   // the keyboard's pipe, while the test holds it open
};

// Starts argv in dir. With keys, they wait in the pipe, followed by its
// end; without, the test writes them later to keysFd and closes it.
PipedRun startPiped(const std::vector<std::string>& argv, const fs::path& dir,
                    std::optional<std::string_view> keys, const fs::path& errFile = {})
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The leak checker of a sanitizer build cannot work under a tracer and
    // would fail the run at its end; the tests with a tracer are about the
    // archive, not about leaks, which the other runs check.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (std::string_view(*entry).rfind("ASAN_OPTIONS=", 0) != 0)
            environment.emplace_back(*entry);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                          "detect_leaks=0");
    std::vector<char*> env;
    env.reserve(environment.size() + 1);
    for (const std::string& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    int keysPipe[2];
    if (pipe2(keysPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    if (keys) {
        EXPECT_EQ(write(keysPipe[1], keys->data(), keys->size()), static_cast<ssize_t>(keys->size()));
        close(keysPipe[1]);
        keysPipe[1] = -1;
    }
    const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int errFd =
        errFile.empty() ? nullFd : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_adddup2(&actions, keysPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, nullFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    PipedRun run;
    run.keysFd = keysPipe[1];
    {
        std::lock_guard<std::mutex> held(forkGuard());
        run.started = Clock::now();
        const int err = posix_spawn(&run.pid, args[0], &actions, nullptr, args.data(), env.data());
        EXPECT_EQ(err, 0) << "posix_spawn " << args[0];
        if (err != 0)
            run.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(keysPipe[0]);
    close(nullFd);
    if (errFd != nullFd)
        close(errFd);
    return run;
}

// The wait status once the run ends; nothing, with the run killed, when it
// is still going at the deadline.
std::optional<int> waitPiped(const PipedRun& run, std::chrono::milliseconds timeout = defaultTimeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(run.pid, &status, WNOHANG);
        if (done == run.pid)
            return status;
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (Clock::now() > deadline) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool killedBySigkill(int status)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The closing notes ("korvid: ..." lines) in a text.
std::vector<std::string> notesIn(const std::string& text)
{
    std::vector<std::string> notes;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("korvid: ", 0) == 0)
            notes.push_back(line);
    }
    return notes;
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

// Waits for an inotify event of the mask on the watch; false at the deadline.
bool awaitEvent(int watch, std::uint32_t mask)
{
    const auto deadline = Clock::now() + defaultTimeout;
    alignas(inotify_event) char buffer[4096];
    while (Clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 100) != 1)
            continue;
        const ssize_t n = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & mask)
                return true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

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

    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, archive.c_str(), IN_MODIFY | IN_CLOSE_WRITE), 0);
    auto drain = [watch] {
        char buffer[4096];
        while (read(watch, buffer, sizeof buffer) > 0) {
        }
    };
    // Starts a run and types C and S once it is past validation; returns
    // it with the moment the keys went.
    auto startAtTheMenu = [&](Clock::time_point& typed) {
        rewriteInPlace(archive, original);
        drain();
        PipedRun run = startPiped(argv, game.path, std::nullopt);
        EXPECT_TRUE(awaitEvent(watch, IN_CLOSE_WRITE)) << "validation's close was not seen";
        typed = Clock::now();
        EXPECT_EQ(write(run.keysFd, "cs", 2), 2);
        close(run.keysFd);
        return run;
    };

    std::vector<std::int64_t> saveTimes;
    for (int i = 0; i < 5; ++i) {
        Clock::time_point typed;
        const PipedRun run = startAtTheMenu(typed);
        ASSERT_TRUE(awaitEvent(watch, IN_MODIFY)) << "no save seen";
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
    close(watch);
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
        EXPECT_GT(fatalReportRow(run, errorNumber), 0) << screenDump(run);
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
        return notesIn(tail).empty() ? std::string{} : notesIn(tail).front();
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
}

INSTANTIATE_TEST_SUITE_P(
    SaveSafety, SaveUnderFaults,
    ::testing::Values(
        TraceCase{"KilledAtTheWrite", "inject=pwrite64:signal=SIGKILL", true, 0, false, ""},
        TraceCase{"WriteFails", "inject=pwrite64:error=EIO", false, 255, false,
                  "korvid: writing USECODE/EUSECODE.FLX failed (Input/output error); nothing written"},
        TraceCase{
            "NoRoomToReserve", "inject=fallocate:error=ENOSPC", false, 255, false,
            "korvid: no room on the disk for USECODE/EUSECODE.FLX's menu (No space left on device); nothing "
            "written"},
        TraceCase{"ReservingFails", "inject=fallocate:error=EIO", false, 255, false,
                  "korvid: cannot reserve the room on the disk for USECODE/EUSECODE.FLX's menu (Input/output "
                  "error); "
                  "nothing written"},
        // A file system without fallocate is written as before.
        TraceCase{"ReservingNotAvailable", "inject=fallocate:error=EOPNOTSUPP", false, 0, true, ""},
        TraceCase{"FlushFails", "inject=fsync:error=EIO", false, 255, true,
                  "korvid: the menu was written to USECODE/EUSECODE.FLX but may not be flushed to the disk "
                  "(Input/output error); check the disk, then save again"}),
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
    EXPECT_EQ(fatalStopWithNote(*run, "00061"),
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
    EXPECT_EQ(fatalStopWithNote(*run, "00053"), std::string("korvid: ") + GetParam().shownPath +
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
        fatalStopWithNote(*run, "00062"),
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

// Another program's lock of either kind stops the run with error 70, at
// validation or at the save, and the note says who holds it where it can.
TEST_P(LockedArchive, IsError70)
{
    const LockCase& c = GetParam();
    std::unique_ptr<ForeignLock> lock;
    if (c.atStart)
        lock = std::make_unique<ForeignLock>(archive, F_WRLCK, c.kind);
    auto run = start();
    if (!c.atStart) {
        ASSERT_TRUE(waitForMenu(*run));
        lock = std::make_unique<ForeignLock>(archive, F_WRLCK, c.kind);
        sendKeys(*run, "cs");
    }
    std::string expected = "korvid: USECODE/EUSECODE.FLX is locked by another program";
    if (c.kind == LockKind::Record)
        expected += " (pid " + std::to_string(lock->pid) + ")";
    if (!c.atStart)
        expected += "; nothing written";
    EXPECT_EQ(fatalStopWithNote(*run, "00070"), expected);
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
    EXPECT_EQ(fatalStopWithNote(*run, "00075"),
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
    EXPECT_EQ(fatalStopWithNote(*run, "00075"), "korvid: USECODE/EUSECODE.FLX belongs to root and this user "
                                                "may not write it (mode 0644); save as root "
                                                "or change its owner");
    EXPECT_EQ(readFileBytes(archive), original);
}

TEST_F(SaveSafety, TerminalTooSmallSaysTheSizes)
{
    LaunchOptions options;
    options.cols = 79;
    auto run = startKorvid(game.path, options);
    EXPECT_EQ(fatalStopWithNote(*run, "00005"), "korvid: the terminal is 79 x 25; make it at least 80 x 23");
    EXPECT_EQ(readFileBytes(archive), original);
}
