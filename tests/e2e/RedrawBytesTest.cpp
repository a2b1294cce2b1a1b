// What the updates that draw the whole screen again cost on the wire, as
// the real program sends them to a pseudo-terminal: a resize each way, a
// stop and continue, and SIGWINCH with the size unchanged, which draws the
// whole screen too (the terminal may have shrunk and grown back before the
// program read its size). The byte counts are deterministic, so they are pinned; a change
// to the clear or the frame encoder that moves one shows here, long before
// anyone runs the benchmark (bench/, which measures the same kinds).
#include "KorvidRun.h"
#include "KorvidScreens.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
