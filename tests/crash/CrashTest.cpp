// The power-cut checker: one operation of the real korvid (a save driven
// by keys, an undo, a start that puts back a torn save) recorded under
// strace; every state the disk may hold after a cut at any point of it, as
// the crash model gives them; and for each, korvid --list and then the
// next start with Esc, as a player would run them after the power came
// back. The menu's range must end as it was before the operation or as the
// operation left it, never a mix and never anything else, the rest of the
// archive untouched; once the run had shown its result, only the new menu
// will do; and --list changes nothing anywhere. Each scenario prints what
// it saw: the cut points, the states, how they ended, and a line for each
// bad one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CrashModel.h"
#include "CrashReplay.h"
#include "CrashTrace.h"
#include "SyntheticArchive.h"

namespace fs = std::filesystem;

namespace {

using namespace Crash;

const std::string korvid = KORVID_BINARY;
const std::string strace = "/usr/bin/strace";
constexpr std::size_t rangeSize = 152;
const std::string archiveName = "game/USECODE/EUSECODE.FLX";

// The environment of every run: the journal under the scenario's own home,
// never the user's; and a sanitized build's leak check, which cannot work
// under a tracer, off.
std::vector<std::string> environmentFor(const fs::path& home)
{
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LC_ALL=C"};
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS"))
        env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
    return env;
}

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Why the checker cannot run here, or "": strace missing, or ptrace refused.
std::string whyNoTracer()
{
    static const std::string why = [] {
        if (access(strace.c_str(), X_OK) != 0)
            return strace + " is not installed (apt-get install strace)";
        TempDir probe;
        ProgramRun run{
            {strace, "-o", "/dev/null", "/bin/true"}, probe.path, {}, "", "/dev/null", probe.path / "err"};
        const int status = runProgram(run);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return "strace cannot trace here (ptrace refused?): " + fileText(probe.path / "err");
        return std::string();
    }();
    return why;
}

// The folders of one scenario: the game's, the home with the journal's
// state folder, and beside them the trace, the outputs and the kept files.
struct Place {
    TempDir temp;
    fs::path game = fs::canonical(temp.path) / "game";
    fs::path home = fs::canonical(temp.path) / "home";
    fs::path archive = game / "USECODE" / "EUSECODE.FLX";
    std::vector<WatchedFolder> watched = {{"game", game.string()}, {"home", home.string()}};

    Place()
    {
        fs::create_directories(game);
        fs::create_directories(home);
    }

    // korvid in the game folder with the keys; returns the wait status.
    int run(std::vector<std::string> args, const std::string& keys, const std::string& name = "run") const
    {
        args.insert(args.begin(), korvid);
        return runProgram({args, game, environmentFor(home), keys, temp.path / (name + ".out"),
                           temp.path / (name + ".err")});
    }
};

std::int64_t rangeStartOf(const ArchiveLayout& layout)
{
    return std::int64_t{scriptOffsetOf(layout)} + 274;
}

Bytes rangeOf(const Bytes& archive, std::int64_t start)
{
    if (archive.size() < static_cast<std::size_t>(start) + rangeSize)
        return {};
    return {archive.begin() + start, archive.begin() + start + static_cast<std::ptrdiff_t>(rangeSize)};
}

// --- the scenarios ---------------------------------------------------------

struct Layout {
    const char* name;
    ArchiveLayout archive;
};

// The menu's range in one 4 KiB page of the file, and across the boundary
// of two (24500 .. 24652, over 24576).
const Layout layouts[] = {{"OnePage", {}}, {"AcrossPages", {1433, 17138, 24226, std::nullopt}}};

struct Scenario {
    const char* name;
    // Readies the game and home folders as the operation finds them.
    void (*prepare)(const Place& place, std::int64_t rangeStart);
    std::vector<std::string> args;
    std::string keys;
    std::string resultLine;   // what the operation shows once it is done
    // False where the range as the operation found it is itself damaged:
    // then only what the operation leaves will do.
    bool oldIsAnEnd = true;
};

void nothingBefore(const Place&, std::int64_t) {}

void oneSaveBefore(const Place& place, std::int64_t)
{
    EXPECT_EQ(place.run({}, "ns"), 0) << "the save before";
}

void twentySavesBefore(const Place& place, std::int64_t)
{
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(place.run({}, i % 2 == 0 ? "ns" : "ds"), 0) << "save " << i + 1 << " before";
}

void clearedBefore(const Place& place, std::int64_t)
{
    EXPECT_EQ(place.run({}, "cs"), 0) << "the save to undo";
}

// A save killed right after its write, before the flush (strace's fault
// injection), leaves its record pending and the new menu in the file; the
// range's first half is then put back as it was, as a write of which only
// the later part reached the disk leaves it. A put-back cut off part-way
// then leaves mixes of its own, which the next start must put back again.
void tornSaveBefore(const Place& place, std::int64_t rangeStart)
{
    const Bytes original = readFileBytes(place.archive);
    const std::string archive = place.archive.string();
    const int status = runProgram({{strace, "-f", "-qq", "-o", "/dev/null", "-P", archive, "-e",
                                    "inject=fsync,fdatasync:signal=SIGKILL", korvid},
                                   place.game,
                                   environmentFor(place.home),
                                   "cs"});
    ASSERT_NE(status, 0) << "the save should have been killed at its flush";
    Bytes torn = readFileBytes(place.archive);
    ASSERT_NE(rangeOf(torn, rangeStart), rangeOf(original, rangeStart)) << "the killed save wrote nothing";
    const std::int64_t half = rangeStart + static_cast<std::int64_t>(rangeSize / 2);
    std::copy(original.begin() + rangeStart, original.begin() + half, torn.begin() + rangeStart);
    std::fstream out(place.archive, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(torn.data()), static_cast<std::streamsize>(torn.size()));
}

const Scenario scenarios[] = {
    {"FirstSave", nothingBefore, {}, "cs", "Changes saved"},
    {"LaterSave", oneSaveBefore, {}, "cs", "Changes saved"},
    {"TwentyFirstSave", twentySavesBefore, {}, "cs", "Changes saved"},
    {"Undo", clearedBefore, {"--undo"}, "", "It holds now:"},
    {"PutBack", tornSaveBefore, {}, "\x1b", "has been put back", false},
};

// --- one state replayed ------------------------------------------------------

enum class Ending { Old, New, Bad };

struct Replayed {
    Ending ending = Ending::Bad;
    std::string why;
};

// What the archive's bytes after the next start say of a state: the
// menu's range before or after the operation, and nothing else changed.
Replayed judgeArchive(const Bytes& archive, const CrashState& state, const Scenario& scenario,
                      const Bytes& before, const Bytes& after, std::int64_t rangeStart)
{
    const Bytes range = rangeOf(archive, rangeStart);
    const Bytes old = rangeOf(before, rangeStart);
    const Bytes made = rangeOf(after, rangeStart);
    Bytes outside = archive;
    if (!range.empty())
        std::copy(old.begin(), old.end(), outside.begin() + rangeStart);
    if (range.empty() || outside != before)
        return {Ending::Bad, "the archive changed outside the menu's range (its length is " +
                                 std::to_string(archive.size()) + ")"};
    if (range == made)
        return {Ending::New, ""};
    if (range == old && state.resultShown)
        return {Ending::Bad, "the menu from before, though \"" + scenario.resultLine + "\" had been shown"};
    if (range == old && !scenario.oldIsAnEnd)
        return {Ending::Bad, "the range still as the operation found it, damaged"};
    if (range == old)
        return {Ending::Old, ""};
    std::size_t fresh = 0;
    std::size_t stale = 0;
    for (std::size_t i = 0; i < range.size(); ++i) {
        fresh += range[i] == made[i] && range[i] != old[i] ? 1 : 0;
        stale += range[i] == old[i] && range[i] != made[i] ? 1 : 0;
    }
    return {Ending::Bad, "the range is a mix: " + std::to_string(fresh) + " bytes new, " +
                             std::to_string(stale) + " old, " + std::to_string(rangeSize - fresh - stale) +
                             " either or neither"};
}

// What the next start made of one state: korvid --list, which must change
// nothing, then korvid with Esc, and the archive it leaves.
Replayed replayState(const Place& place, const CrashState& state, KeptFiles& keep, const Scenario& scenario,
                     const Bytes& before, const Bytes& after, std::int64_t rangeStart)
{
    if (std::string failed = layOut(state.tree, place.watched, keep); !failed.empty())
        return {Ending::Bad, "could not be laid out: " + failed};
    const FileTree laid = readTree(place.watched, false);
    place.run({"--list"}, "", "list");
    const std::string listed = firstDifference(laid, readTree(place.watched, false));
    const int status = place.run({}, "\x1b", "start");
    const Bytes archive = readFileBytes(place.archive);
    const std::string taken = takeBack(state.tree, place.watched, keep);
    Replayed result = judgeArchive(archive, state, scenario, before, after, rangeStart);
    if (!listed.empty())
        result = {Ending::Bad, "korvid --list changed the disk: " + listed};
    else if (!taken.empty())
        result = {Ending::Bad, taken};
    else if (WIFSIGNALED(status))
        result = {Ending::Bad, "the start ended by signal " + std::to_string(WTERMSIG(status))};
    if (result.ending == Ending::Bad) {
        const std::string said = fileText(place.temp.path / "start.err");
        result.why += "; the start said: " + (said.empty() ? "nothing" : said.substr(0, said.find('\n')));
    }
    return result;
}

// --- the operation recorded ------------------------------------------------

unsigned currentUmask()
{
    const mode_t mask = umask(022);
    umask(mask);
    return static_cast<unsigned>(mask);
}

// The operation run once under strace, and what it did.
struct Recording {
    FileTree before;   // the watched folders as it found them
    Bytes archiveBefore;
    Bytes archiveAfter;
    std::string output;   // its standard output
    std::string errors;
    TraceCalls read;   // its calls that change the watched folders
};

Recording recordOperation(const Place& place, const Scenario& scenario)
{
    Recording recording;
    recording.before = readTree(place.watched, true);
    recording.archiveBefore = readFileBytes(place.archive);
    const fs::path trace = place.temp.path / "trace";
    const fs::path output = place.temp.path / "recorded.out";
    std::vector<std::string> argv = {strace, "-f",  "-y", "-s",  "65536", "-xx",
                                     "-X",   "raw", "-o", trace, korvid};
    argv.insert(argv.end(), scenario.args.begin(), scenario.args.end());
    runProgram({argv, place.game, environmentFor(place.home), scenario.keys, output,
                place.temp.path / "recorded.err"});
    recording.archiveAfter = readFileBytes(place.archive);
    recording.output = fileText(output);
    recording.errors = fileText(place.temp.path / "recorded.err");
    const TraceSetting setting{place.watched, place.game.string(), fs::canonical(output).string(),
                               scenario.resultLine, currentUmask()};
    recording.read = readTrace(fileText(trace), setting);
    return recording;
}

// The call a cut came after, in words.
std::string cutText(const CrashState& state, const std::vector<Call>& calls)
{
    if (state.cut == 0)
        return "before the first call";
    return "after #" + std::to_string(state.cut) + " " + calls[state.cut - 1].text;
}

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

void PrintTo(const Layout& layout, std::ostream* out)
{
    *out << layout.name;
}

using ScenarioCase = std::tuple<Scenario, Layout>;

class CrashCheck : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(CrashCheck, EveryCutEndsOldOrNew)
{
    if (const std::string why = whyNoTracer(); !why.empty())
        GTEST_SKIP() << why;
    const auto& [scenario, layout] = GetParam();
    const Place place;
    writeArchive(place.game, makeArchiveBytes(layout.archive));
    const std::int64_t rangeStart = rangeStartOf(layout.archive);
    scenario.prepare(place, rangeStart);
    if (HasFailure())
        return;
    const Recording recording = recordOperation(place, scenario);
    ASSERT_NE(recording.output.find(scenario.resultLine), std::string::npos)
        << "the recorded run did not show \"" << scenario.resultLine << "\": " << recording.errors;
    ASSERT_NE(rangeOf(recording.archiveAfter, rangeStart), rangeOf(recording.archiveBefore, rangeStart))
        << "the operation changed nothing";
    const std::vector<Call>& calls = recording.read.calls;
    ASSERT_EQ(recording.read.error, "");
    const CrashModel model = modelCrashes(recording.before, calls);
    ASSERT_EQ(model.error, "");

    KeptFiles keep{place.temp.path / "kept", {}, inodesOf(recording.before, place.watched)};
    ASSERT_EQ(keepFiles(keep, place.watched), "");
    ASSERT_EQ(keep.kept.count(archiveName), 1u) << "the archive is not the file it was after the operation";
    std::size_t ended[3] = {0, 0, 0};
    std::size_t overCuts = 0;
    std::size_t badOverCuts = 0;
    std::vector<std::string> bad;
    for (const CrashState& state : model.states) {
        const Replayed replayed = replayState(place, state, keep, scenario, recording.archiveBefore,
                                              recording.archiveAfter, rangeStart);
        ++ended[static_cast<int>(replayed.ending)];
        overCuts += state.cutsLeaving;
        if (replayed.ending != Ending::Bad)
            continue;
        badOverCuts += state.cutsLeaving;
        bad.push_back("cut " + cutText(state, calls) + (state.resultShown ? " (result shown)" : "") +
                      "; lost: " + (state.lost.empty() ? "nothing" : state.lost) +
                      "; ended: " + replayed.why);
    }

    std::ostringstream report;
    report << "[crash] " << scenario.name << ", " << layout.name << ": " << calls.size() << " calls, "
           << model.cuts << " cut points, " << model.states.size() << " states: " << ended[0] << " old, "
           << ended[1] << " new, " << ended[2]
           << " bad (counted at each cut point that may leave them: " << overCuts << " states, "
           << badOverCuts << " bad)\n";
    for (const std::string& line : bad)
        report << "[crash]   bad: " << line << "\n";
    // The calls by number, for reading the bad states' lines.
    for (std::size_t i = 0; !bad.empty() && i < calls.size(); ++i)
        report << "[crash]   call #" << i + 1 << ": " << calls[i].text << "\n";
    std::cout << report.str() << std::flush;
    EXPECT_EQ(ended[2], 0u) << bad.size() << " states end bad; each is listed above";
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashCheck,
                         ::testing::Combine(::testing::ValuesIn(scenarios), ::testing::ValuesIn(layouts)),
                         [](const auto& param) {
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    std::get<1>(param.param).name;
                         });

}   // namespace
