// The crash model and the trace reader on small hand-made traces: which
// states a cut may leave, over all cuts and once the result line was
// shown, for writes, new files, renames and new folders, flushed or not;
// and the reading of strace's own lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "CrashModel.h"
#include "CrashTrace.h"

namespace {

using namespace Crash;

// The watched folders of the hand-made traces.
TraceSetting handSetting()
{
    return {{{"game", "/r/game"}, {"home", "/r/home"}}, "/r/game", "/r/out", "done", 022};
}

// "path/" for a folder, "path=text" for a file.
FileTree treeOf(const std::vector<std::string>& entries)
{
    FileTree tree;
    for (const std::string& entry : entries) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos)
            tree[entry.substr(0, entry.size() - 1)] = {true, {}, 0700, {}};
        else
            tree[entry.substr(0, equals)] = {
                false, Bytes(entry.begin() + static_cast<std::ptrdiff_t>(equals) + 1, entry.end()), 0600,
                entry.substr(0, equals)};
    }
    return tree;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

struct ModelCase {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> trace;
    std::set<std::string> states;   // after any cut
    std::set<std::string> shown;    // after a cut once "done" reached the output
};

// Lines as strace -f -y -X raw writes them (the tests' strings in plain
// text, as without -xx). 0x1 O_WRONLY, 0x41 with O_CREAT, 0x90000 a folder
// opened to be flushed.
const std::string openF = "7 openat(-100</r/game>, \"f\", 0x1) = 3</r/game/f>";
const std::string createF = "7 openat(-100</r/game>, \"f\", 0x41, 0644) = 3</r/game/f>";
const std::string syncF = "7 fsync(3</r/game/f>) = 0";
const std::string openGame = "7 openat(-100</r/game>, \"/r/game\", 0x90000) = 4</r/game>";
const std::string syncGame = "7 fsync(4</r/game>) = 0";
const std::string shown = "7 write(1</r/out>, \"done\\n\", 5) = 5";

const ModelCase modelCases[] = {
    {"WriteNotFlushedIsLostOrTorn",
     {"game/", "game/f=wxyz", "home/"},
     {openF, "7 pwrite64(3</r/game/f>, \"abcd\", 4, 0) = 4", shown},
     {"game/ game/f=wxyz home/", "game/ game/f=abcd home/", "game/ game/f=axyz home/",
      "game/ game/f=abyz home/", "game/ game/f=abcz home/"},
     {"game/ game/f=wxyz home/", "game/ game/f=abcd home/", "game/ game/f=axyz home/",
      "game/ game/f=abyz home/", "game/ game/f=abcz home/"}},
    {"FlushedWriteStays",
     {"game/", "game/f=xy", "home/"},
     {openF, "7 pwrite64(3</r/game/f>, \"ab\", 2, 0) = 2", syncF,
      "7 pwrite64(3</r/game/f>, \"cd\", 2, 0) = 2", shown},
     {"game/ game/f=xy home/", "game/ game/f=ab home/", "game/ game/f=ay home/", "game/ game/f=cd home/",
      "game/ game/f=cb home/"},
     {"game/ game/f=ab home/", "game/ game/f=cd home/", "game/ game/f=cb home/"}},
    {"TruncateIsWholeOrLost",
     {"game/", "game/f=abcd", "home/"},
     {openF, "7 ftruncate(3</r/game/f>, 2) = 0", shown},
     {"game/ game/f=abcd home/", "game/ game/f=ab home/"},
     {"game/ game/f=abcd home/", "game/ game/f=ab home/"}},
    {"NewFileInFolderNotFlushedMayBeMissing",
     {"game/", "home/"},
     {createF, "7 pwrite64(3</r/game/f>, \"ab\", 2, 0) = 2", syncF, shown},
     {"game/ home/", "game/ game/f= home/", "game/ game/f=ab home/", "game/ game/f=a home/"},
     {"game/ home/", "game/ game/f=ab home/"}},
    {"NewFileInFlushedFolderStays",
     {"game/", "home/"},
     {createF, "7 pwrite64(3</r/game/f>, \"ab\", 2, 0) = 2", syncF, openGame, syncGame, shown},
     {"game/ home/", "game/ game/f= home/", "game/ game/f=ab home/", "game/ game/f=a home/"},
     {"game/ game/f=ab home/"}},
    {"RenameOverAFileNotFlushed",
     {"game/", "game/j=old", "home/"},
     {"7 openat(-100</r/game>, \"t\", 0x41, 0600) = 3</r/game/t>",
      "7 pwrite64(3</r/game/t>, \"new\", 3, 0) = 3", "7 fsync(3</r/game/t>) = 0",
      "7 rename(\"t\", \"j\") = 0", shown},
     {"game/ game/j=old home/", "game/ game/j=old game/t= home/", "game/ game/j=old game/t=new home/",
      "game/ game/j=old game/t=n home/", "game/ game/j=old game/t=ne home/", "game/ game/j=new home/"},
     {"game/ game/j=old home/", "game/ game/j=old game/t=new home/", "game/ game/j=new home/"}},
    {"RenameOverAFileFlushed",
     {"game/", "game/j=old", "home/"},
     {"7 openat(-100</r/game>, \"t\", 0x41, 0600) = 3</r/game/t>",
      "7 pwrite64(3</r/game/t>, \"new\", 3, 0) = 3", "7 fsync(3</r/game/t>) = 0",
      "7 renameat(-100</r/game>, \"t\", -100</r/game>, \"j\") = 0", openGame, syncGame, shown},
     {"game/ game/j=old home/", "game/ game/j=old game/t= home/", "game/ game/j=old game/t=new home/",
      "game/ game/j=old game/t=n home/", "game/ game/j=old game/t=ne home/", "game/ game/j=new home/"},
     {"game/ game/j=new home/"}},
    {"RemovedNameNotFlushedMayStay",
     {"game/", "game/j=old", "home/"},
     {"7 unlinkat(-100</r/game>, \"j\", 0) = 0", shown},
     {"game/ game/j=old home/", "game/ home/"},
     {"game/ game/j=old home/", "game/ home/"}},
    // A folder's entries flushed do not make its own entry durable: with
    // its parent not flushed it may be missing with all it holds.
    {"FolderMadeWithParentNotFlushed",
     {"game/", "home/"},
     {"7 mkdir(\"/r/home/a\", 0700) = 0", "7 mkdirat(-100</r/game>, \"/r/home/a/b\", 0700) = 0",
      "7 openat(-100</r/game>, \"/r/home/a/b/f\", 0x41, 0600) = 3</r/home/a/b/f>",
      "7 pwrite64(3</r/home/a/b/f>, \"x\", 1, 0) = 1", "7 fsync(3</r/home/a/b/f>) = 0",
      "7 openat(-100</r/game>, \"/r/home/a/b\", 0x90000) = 4</r/home/a/b>", "7 fsync(4</r/home/a/b>) = 0",
      shown},
     {"game/ home/", "game/ home/ home/a/", "game/ home/ home/a/ home/a/b/",
      "game/ home/ home/a/ home/a/b/ home/a/b/f=", "game/ home/ home/a/ home/a/b/ home/a/b/f=x"},
     {"game/ home/", "game/ home/ home/a/", "game/ home/ home/a/ home/a/b/ home/a/b/f=x"}},
    {"FolderMadeWithEachParentFlushed",
     {"game/", "home/"},
     {"7 mkdir(\"/r/home/a\", 0700) = 0", "7 openat(-100</r/game>, \"/r/home\", 0x90000) = 4</r/home>",
      "7 fsync(4</r/home>) = 0", "7 mkdir(\"/r/home/a/b\", 0700) = 0",
      "7 openat(-100</r/game>, \"/r/home/a\", 0x90000) = 5</r/home/a>", "7 fsync(5</r/home/a>) = 0", shown},
     {"game/ home/", "game/ home/ home/a/", "game/ home/ home/a/ home/a/b/"},
     {"game/ home/ home/a/ home/a/b/"}},
    // A call that failed changed nothing, and one outside the watched
    // folders is none of the model's business.
    {"FailedAndUnwatchedCallsChangeNothing",
     {"game/", "game/f=ab", "home/"},
     {"7 openat(-100</r/game>, \"/r/game/g\", 0x41, 0600) = -1 EACCES (Permission denied)",
      "7 openat(-100</r/game>, \"/elsewhere/f\", 0x41, 0600) = 3</elsewhere/f>",
      "7 pwrite64(3</elsewhere/f>, \"zz\", 2, 0) = 2", shown},
     {"game/ game/f=ab home/"},
     {"game/ game/f=ab home/"}},
};

void PrintTo(const ModelCase& c, std::ostream* out)
{
    *out << c.name;
}

class ModelTable : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelTable, StatesAfterEachCut)
{
    const ModelCase& c = GetParam();
    const TraceCalls read = readTrace(joined(c.trace), handSetting());
    ASSERT_EQ(read.error, "");
    const CrashModel model = modelCrashes(treeOf(c.before), read.calls);
    ASSERT_EQ(model.error, "");
    EXPECT_EQ(model.cuts, read.calls.size() + 1);
    std::set<std::string> states;
    std::set<std::string> shownStates;
    for (const CrashState& state : model.states) {
        EXPECT_TRUE(states.insert(treeText(state.tree)).second) << "twice: " << treeText(state.tree);
        if (state.resultShown)
            shownStates.insert(treeText(state.tree));
    }
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(shownStates, c.shown);
}

INSTANTIATE_TEST_SUITE_P(Traces, ModelTable, ::testing::ValuesIn(modelCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A write across a page boundary of the file may reach the disk by one
// page's part alone; past the old end, the part of the later page leaves
// zeros before it.
TEST(CrashModel, WriteAcrossAPageTearsByPage)
{
    FileTree before = treeOf({"game/", "home/"});
    before["game/f"] = {false, Bytes(4094, '.'), 0600, "game/f"};
    const TraceCalls read =
        readTrace(openF + "\n7 pwrite64(3</r/game/f>, \"abcdefgh\", 8, 4092) = 8\n", handSetting());
    ASSERT_EQ(read.error, "");
    const CrashModel model = modelCrashes(before, read.calls);
    ASSERT_EQ(model.error, "");
    std::set<std::string> tails;
    for (const CrashState& state : model.states) {
        const Bytes& data = state.tree.at("game/f").data;
        tails.insert(std::string(data.begin() + 4092, data.end()));
    }
    const std::set<std::string> expected = {"..",   "abcdefgh", "a.",
                                            "abcd", "abcdefg",  std::string("..\0\0efgh", 8)};
    EXPECT_EQ(tails, expected);
}

// What a state lost is said in its words: the cut and the calls lost or
// torn, named as the report shows them.
TEST(CrashModel, StateSaysWhatItLost)
{
    const TraceCalls read = readTrace(joined({"7 mkdir(\"/r/home/a\", 0700) = 0",
                                              "7 openat(-100</r/game>, \"/r/home/a/f\", 0x41, 0600) = "
                                              "3</r/home/a/f>",
                                              "7 pwrite64(3</r/home/a/f>, \"xy\", 2, 0) = 2"}),
                                      handSetting());
    ASSERT_EQ(read.error, "");
    const CrashModel model = modelCrashes(treeOf({"game/", "home/"}), read.calls);
    const auto torn = std::find_if(model.states.begin(), model.states.end(), [](const CrashState& s) {
        return treeText(s.tree) == "game/ home/ home/a/ home/a/f=x";
    });
    ASSERT_NE(torn, model.states.end());
    EXPECT_EQ(torn->cut, 3u);
    EXPECT_EQ(torn->lost, "#3 pwrite64 home/a/f: 2 bytes at 0: torn, its first byte (1 of 2 bytes)");
    const auto gone = std::find_if(model.states.begin(), model.states.end(),
                                   [](const CrashState& s) { return treeText(s.tree) == "game/ home/"; });
    ASSERT_NE(gone, model.states.end());
    EXPECT_EQ(gone->cut, 0u);
}

// strace's own form: every byte as \xHH, the -y paths too, a call split
// by another process's line, a string array of pwritev, a relative name
// against the working folder -y shows.
TEST(StraceTrace, ReadsWhatStraceWrites)
{
    const std::string trace = joined({
        R"(41 openat(-100<\x2f\x72\x2f\x67\x61\x6d\x65>, "\x66", 0x80041, 0600) = 3<\x2f\x72\x2f\x67\x61\x6d\x65\x2f\x66>)",
        R"(41 pwrite64(3<\x2f\x72\x2f\x67\x61\x6d\x65\x2f\x66>, "\x61\x2c\x29", 3, 24190 <unfinished ...>)",
        R"(42 fsync(9<\x2f\x65\x6c\x73\x65>) = 0)",
        R"(41 <... pwrite64 resumed>) = 3)",
        R"(41 pwritev(3<\x2f\x72\x2f\x67\x61\x6d\x65\x2f\x66>, [{iov_base="\x41", iov_len=1}, {iov_base="\x42\x43", iov_len=2}], 2, 7) = 3)",
        R"(41 mkdir("\x68\x6f\x6d\x65\x2f\x73", 0777) = 0)",
        R"(41 --- SIGCHLD {si_signo=SIGCHLD} ---)",
        R"(41 write(1<\x2f\x72\x2f\x6f\x75\x74>, "\x64\x6f", 2) = 2)",
        R"(41 write(1<\x2f\x72\x2f\x6f\x75\x74>, "\x6e\x65", 2) = 2)",
        R"(41 +++ exited with 0 +++)",
    });
    const TraceCalls read = readTrace(trace, handSetting());
    ASSERT_EQ(read.error, "");
    std::vector<std::string> texts;
    for (const Call& call : read.calls)
        texts.push_back(call.text);
    const std::vector<std::string> expected = {"openat game/f O_CREAT", "pwrite64 game/f: 3 bytes at 24190",
                                               "pwritev game/f: 3 bytes at 7", "mkdir game/home/s",
                                               "write of \"done\" to the standard output"};
    EXPECT_EQ(texts, expected);
    ASSERT_EQ(read.calls.size(), 5u);
    EXPECT_EQ(read.calls[0].mode, 0600u);
    EXPECT_EQ(read.calls[1].data, Bytes({'a', ',', ')'}));
    EXPECT_EQ(read.calls[2].data, Bytes({'A', 'B', 'C'}));
    EXPECT_EQ(read.calls[3].mode, 0755u);
}

// write() goes where the descriptor's offset stands: after an lseek, and
// moved on by each write and read.
TEST(StraceTrace, WriteFollowsTheOffset)
{
    const TraceCalls read =
        readTrace(joined({openF, "7 read(3</r/game/f>, \"ab\", 2) = 2", "7 write(3</r/game/f>, \"c\", 1) = 1",
                          "7 lseek(3</r/game/f>, 10, 0) = 10", "7 write(3</r/game/f>, \"d\", 1) = 1"}),
                  handSetting());
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.calls.size(), 3u);
    EXPECT_EQ(read.calls[1].offset, 2);
    EXPECT_EQ(read.calls[2].offset, 10);
}

// What the model cannot follow stops the checker with a reason rather
// than be left out.
TEST(StraceTrace, RefusesWhatItCannotModel)
{
    const struct {
        std::string line;
        std::string reason;
    } cases[] = {
        {"7 pwrite64(3</r/game/f>, \"ab\"..., 300, 0) = 300", "not read whole"},
        {"7 symlinkat(\"x\", -100</r/game>, \"l\") = 0", "not modelled"},
        {"7 renameat(-100</r>, \"/r/game/f\", -100</r>, \"/tmp/f\") = 0", "into or out of"},
        {"7 write(3</r/game/f>, \"ab\", 2) = 2", "unknown place"},
    };
    for (const auto& c : cases) {
        const TraceCalls read = readTrace(c.line + "\n", handSetting());
        EXPECT_NE(read.error.find(c.reason), std::string::npos) << c.line << ": " << read.error;
    }
}

}   // namespace
