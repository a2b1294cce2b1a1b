// What the updates that draw the whole screen again cost on the wire, as
// the real program sends them to a pseudo-terminal: a resize each way, a
// stop and continue, and SIGWINCH with the size unchanged, which draws the
// whole screen too (the terminal may have shrunk and grown back before the
// program read its size); and a storm of sizes, as a window dragged sends
// them, which costs one such redraw once the size holds. The byte counts
// are deterministic, so they are pinned; a change to the clear, the frame
// encoder or the wait for a size to hold that moves one shows here, long
// before anyone runs the benchmark (bench/, which measures the same kinds).
#include "KorvidRun.h"
#include "KorvidScreens.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "SyntheticArchive.h"

using namespace e2e;

namespace {

// The menu at the top left of a terminal of any size, blanks around it.
bool showsStartMenu(const TerminalRun& run)
{
    std::vector<std::string> want = menuStartScreen;
    want.resize(static_cast<std::size_t>(run.rows));
    return screenLines(run) == want;
}

// Takes in output until none has come for a while: an update's bytes may
// come in more than one write (the terminal's modes taken back, then the
// screen), and a screen that already shows right says nothing of them.
void readUntilQuiet(TerminalRun& run)
{
    constexpr milliseconds quiet{300};
    auto lastChange = std::chrono::steady_clock::now();
    for (std::size_t seen = run.output.size(); std::chrono::steady_clock::now() - lastChange < quiet;) {
        pump(run, milliseconds{10});
        if (run.output.size() != seen) {
            seen = run.output.size();
            lastChange = std::chrono::steady_clock::now();
        }
    }
}

// Takes in output until the deadline, as a terminal reads all the while.
void pumpUntil(TerminalRun& run, std::chrono::steady_clock::time_point until)
{
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now())
        pump(run, std::chrono::ceil<milliseconds>(until - now));
}

// Seconds since the epoch, as strace -ttt stamps its lines.
double epochSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The program's writes to the terminal in strace's log (-ttt -y) between
// two moments, and the bytes they wrote.
struct TerminalWrites {
    int calls = 0;
    std::size_t bytes = 0;
};
TerminalWrites terminalWritesBetween(const std::string& log, double from, double to)
{
    TerminalWrites writes;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        double at = 0;
        std::string call;
        if (!(fields >> at >> call) || at < from || at > to || call.rfind("write(", 0) != 0 ||
            call.find("</dev/pts/") == std::string::npos)
            continue;
        const std::size_t result = line.rfind(") = ");
        if (result != std::string::npos)
            writes.bytes += std::stoul(line.substr(result + 4));
        ++writes.calls;
    }
    return writes;
}

std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}   // namespace

TEST(RedrawBytes, ResizesAndAStopCostWhatIsPinned)
{
    TempDir game;
    writeArchive(game.path, makeMarkedMenuArchive());
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitUntil(*run, showsStartMenu, "the start-up menu"));
    readUntilQuiet(*run);
    const std::size_t firstDraw = run->output.size();

    // The bytes the program sends for one event, once the menu shows again
    // and it has been quiet for a while.
    auto bytesFor = [&](const char* what, const std::function<void()>& event) {
        const std::size_t before = run->output.size();
        event();
        EXPECT_TRUE(waitUntil(*run, showsStartMenu, what));
        readUntilQuiet(*run);
        return run->output.size() - before;
    };
    struct Case {
        const char* what;
        std::function<void()> event;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"SIGWINCH, the size unchanged", [&] { sendSignal(*run, SIGWINCH); }, 887},
        {"a resize to 100 x 30", [&] { resize(*run, 30, 100); }, 887},
        {"a resize back to 80 x 25", [&] { resize(*run, 25, 80); }, 887},
        {"a stop and continue",
         [&] {
             sendSignal(*run, SIGSTOP);
             std::this_thread::sleep_for(milliseconds{50});
             sendSignal(*run, SIGCONT);
         },
         897},
    };
    // The first draw, and the redraw after a stop, hide the cursor and set
    // the pen with its background (ESC [ ? 25 l, ESC [ ; 37 ; 40 m); a
    // resize, the size changed or not, finds both as they were and sets the
    // colour alone (ESC [ 37 m), 10 bytes fewer.
    EXPECT_EQ(firstDraw, 897u) << "the first draw";
    for (const Case& c : cases)
        EXPECT_EQ(bytesFor(c.what, c.event), c.bytes) << c.what;

    sendKeys(*run, Keys::Esc);
    EXPECT_EQ(waitForExit(*run), 0);
}

// The terminal wait for a size to hold, as Console::resizeQuiet has it.
constexpr milliseconds resizeQuiet{50};

class ResizeStormBytes : public ::testing::TestWithParam<int> {};

// Twenty sizes in a row, as a window being dragged sends them (a size every
// 20 ms) or faster (5 ms): each would be a whole redraw if drawn as it
// came (887 bytes, as a lone resize costs), and the screen would lag
// behind the drag on a slow link. Drawn once the size has held, the storm
// costs one redraw, at the last size, in one write: as long as the storm
// kept its pace. On a machine so loaded that one of its gaps passed the
// quiet time, that gap may cost one more.
TEST_P(ResizeStormBytes, CostsOneRedrawOnceTheSizeHolds)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    TempDir game;
    TempDir logs;
    writeArchive(game.path, makeMarkedMenuArchive());
    const std::filesystem::path trace = logs.path / "trace";
    LaunchOptions options;
    options.argv = {"/usr/bin/strace",
                    "-qq",
                    "-ttt",
                    "-y",
                    "-e",
                    "trace=write",
                    "-e",
                    "signal=none",
                    "-E",
                    "ASAN_OPTIONS=detect_leaks=0",
                    "-o",
                    trace.string(),
                    korvidPath};
    auto run = startKorvid(game.path, options);
    ASSERT_TRUE(waitUntil(*run, showsStartMenu, "the start-up menu"));
    readUntilQuiet(*run);
    // One redraw, for a lone resize.
    std::size_t before = run->output.size();
    resize(*run, 26, 81);
    ASSERT_TRUE(waitUntil(*run, showsStartMenu, "the menu after a lone resize"));
    readUntilQuiet(*run);
    const std::size_t redraw = run->output.size() - before;

    const milliseconds gap{GetParam()};
    before = run->output.size();
    const double from = epochSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    milliseconds longestGap{0};
    for (int i = 1; i <= 20; ++i) {
        pumpUntil(*run, start + i * gap);
        const auto now = std::chrono::steady_clock::now();
        longestGap = std::max(longestGap, std::chrono::duration_cast<milliseconds>(now - last));
        last = now;
        resize(*run, 26 + i, 81 + i);
    }
    ASSERT_TRUE(waitUntil(*run, showsStartMenu, "the menu at the storm's last size"));
    readUntilQuiet(*run);
    const double to = epochSeconds();
    const std::size_t bytes = run->output.size() - before;
    sendKeys(*run, Keys::Esc);
    EXPECT_EQ(waitForExit(*run), 0);

    const TerminalWrites writes = terminalWritesBetween(fileText(trace), from, to);
    EXPECT_EQ(writes.bytes, bytes) << "the log and the terminal disagree";
    // At most about two, whatever the machine's load.
    EXPECT_GE(writes.calls, 1);
    EXPECT_LE(writes.calls, 2) << bytes << " bytes";
    EXPECT_EQ(bytes, redraw * static_cast<std::size_t>(writes.calls)) << "a lone resize costs " << redraw;
    if (longestGap < resizeQuiet - milliseconds{15}) {
        EXPECT_EQ(writes.calls, 1) << "the longest gap of the storm was " << longestGap.count() << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(RedrawBytes, ResizeStormBytes, ::testing::Values(5, 20),
                         [](const ::testing::TestParamInfo<int>& gap) {
                             return std::to_string(gap.param) + "msApart";
                         });
