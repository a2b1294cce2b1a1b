// What each menu update costs on the wire, pinned. The frame encoder's
// choices (the moves it tries, the gaps it prints again, the order of the
// pieces) decide every figure below; a change that makes one of them worse
// shows here, long before anyone runs the benchmark.
//
// The figures are the encoder's, for the menu drawn by its own code on an
// 80 x 25 terminal whose line feed keeps the column (a raw pseudo-terminal).
// The figures of the named key run's small updates are the shortest there
// are over the moves the encoder may use, as the benchmark's oracle proves
// (bench/). The presets' figures are a few bytes above the shortest the
// oracle finds; they, the first frame and the walks are the encoder's best
// today, held so that no tuning changes them unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "menu/MenuEditor.h"
#include "menu/MenuScreen.h"
#include "terminal/Console.h"
#include "terminal/console/TerminalIo.h"
#include "terminal/pure/FrameOrder.h"
#include "terminal/pure/KeyDecoder.h"
#include "terminal/pure/VtOutput.h"

namespace {

// A console that draws into its grid, and the encoder's side of a terminal
// that would be sent its frames, without a terminal.
struct Wire {
    Console::Terminal term;
    Console::VtScreen screen;
};

Wire wireConsole(bool utf8 = true)
{
    Wire wire;
    wire.term.outputIsTerminal = true;
    wire.term.utf8 = utf8;
    wire.screen.utf8 = utf8;
    wire.screen.view.lineFeedKeepsColumn = true;
    return wire;
}

// The bytes of one update: what the key's drawing changed in the grid,
// after the straight output (a clear) before it.
std::size_t update(Wire& wire)
{
    const Console::ScreenFrame frame = Console::pendingFrame(wire.term);
    std::string straight;
    std::string grid;
    Console::encodeStraight(wire.screen, frame.straight, frame.shown, straight);
    Console::renderUpdate(wire.screen.view, *frame.wanted, wire.screen.utf8, grid);
    Console::present(wire.term);
    return grid.size();
}

struct Step {
    const char* name;
    const char* keys;    // u, d, e for Up, Down, Enter; C, D, N as typed; a frame each
    std::size_t bytes;   // of every frame of the step
};

// The benchmark's named key run, from the start-up screen.
const Step steps[] = {
    {"down 1 to 2", "d", 15},
    {"down 2 to 3", "d", 7},
    {"down 3 to 17", "dddddddddddddd", 7},
    {"down 17 to 1", "d", 9},
    {"up 1 to 17", "u", 10},
    {"up 17 to 16", "u", 8},
    {"up 16 to 1", "uuuuuuuuuuuuuuu", 8},
    {"enter on 1 from the default", "e", 63},
    {"enter on 1 back to the default", "e", 68},
    {"C from the default", "C", 179},   // the oracle finds 175
    {"enter on 1 after C", "e", 16},
    {"enter on 1 after C, off", "e", 9},
    {"enter on 1 after C, on again", "e", 11},
    {"D after C and option 1", "D", 194},   // the oracle finds 193
    {"N from the default", "N", 188},       // the oracle finds 184
    {"enter on 1 after N", "e", 16},
};

}   // namespace

TEST(FrameBytes, NamedKeyRunCostsWhatIsPinned)
{
    Wire wire = wireConsole();
    MenuSelection selection = initDefault();
    drawFixed(wire.term);
    drawOptions(wire.term, selection);
    update(wire);

    for (const Step& step : steps) {
        for (const char* k = step.keys; *k != '\0'; ++k) {
            Console::Key key;
            switch (*k) {
            case 'u': key = Console::extendedKey(Console::Scan::Up); break;
            case 'd': key = Console::extendedKey(Console::Scan::Down); break;
            case 'e': key = Console::Keys::enter; break;
            default: key = Console::byteKey(static_cast<std::uint8_t>(*k)); break;
            }
            if (applyMenuKey(selection, key) == MenuAction::Redraw)
                drawOptions(wire.term, selection);
            EXPECT_EQ(update(wire), step.bytes) << step.name << ", key " << (k - step.keys + 1);
        }
    }
}

namespace {

// Every menu key and one it ignores; and the benchmark's walk keys
// (bench/pty_driver.cpp), Down and Enter weighted as a user presses them.
constexpr std::string_view everyKey = "uddeeeCDNx";
constexpr std::string_view benchmarkKeys = "uddeeeCDN";

// A seeded walk over the keys, a frame a key. The generator is
// std::minstd_rand taken modulo, never a distribution, so the walk is the
// same with every C++ library.
std::vector<std::size_t> walkFigures(std::uint32_t seed, int keys, std::string_view keySet = everyKey)
{
    std::minstd_rand next(seed);
    Wire wire = wireConsole();
    MenuSelection selection = initDefault();
    drawFixed(wire.term);
    drawOptions(wire.term, selection);
    update(wire);
    std::vector<std::size_t> figures;
    for (int i = 0; i < keys; ++i) {
        const char k = keySet[next() % keySet.size()];
        Console::Key key = k == 'u'   ? Console::extendedKey(Console::Scan::Up)
                           : k == 'd' ? Console::extendedKey(Console::Scan::Down)
                           : k == 'e' ? Console::Keys::enter
                                      : Console::byteKey(static_cast<std::uint8_t>(k));
        if (applyMenuKey(selection, key) == MenuAction::Redraw)
            drawOptions(wire.term, selection);
        figures.push_back(update(wire));
    }
    return figures;
}

}   // namespace

// The big frames, where the order of many pieces and the joins between them
// decide the figure: the first frame after the clear, and the presets after
// it, on a terminal that shows UTF-8 and on one that gets ASCII look-alikes.
TEST(FrameBytes, FirstFrameAndPresetsCostWhatIsPinned)
{
    struct Case {
        bool utf8;
        std::size_t first, afterC, afterN, afterD;
    };
    for (const Case& c : {Case{true, 876, 179, 39, 200}, Case{false, 850, 179, 29, 176}}) {
        Wire wire = wireConsole(c.utf8);
        MenuSelection selection = initDefault();
        drawFixed(wire.term);
        drawOptions(wire.term, selection);
        EXPECT_EQ(update(wire), c.first) << "utf8 " << c.utf8;
        for (auto [key, expected] : {std::pair{'C', c.afterC}, {'N', c.afterN}, {'D', c.afterD}}) {
            applyMenuKey(selection, Console::byteKey(static_cast<std::uint8_t>(key)));
            drawOptions(wire.term, selection);
            EXPECT_EQ(update(wire), expected) << key << ", utf8 " << c.utf8;
        }
    }
}

// Six seeded walks of 120 keys each: every kind of update the menu makes,
// in states no named run reaches. Each walk's total is pinned; the frames
// are printed when it moves, to find the one that changed.
TEST(FrameBytes, RandomWalksCostWhatIsPinned)
{
    const std::pair<std::uint32_t, std::size_t> walks[] = {
        {1, 6540}, {2, 4490}, {3, 5653}, {4, 4209}, {5, 4513}, {6, 6816},
    };
    for (auto [seed, expected] : walks) {
        const std::vector<std::size_t> figures = walkFigures(seed, 120);
        std::size_t total = 0;
        std::string each;
        for (std::size_t f : figures) {
            total += f;
            each += std::to_string(f) + " ";
        }
        EXPECT_EQ(total, expected) << "walk " << seed << ": " << each;
    }
}

// A sample of the benchmark's own walks (seeds 1 to 6, 111 keys each): the
// bytes of single updates, each beside the shortest the benchmark's oracle
// finds from the same screen, cursor and pen (an exact minimum, or for the
// presets the best it found). The worst update of each walk is among them.
TEST(FrameBytes, BenchmarkWalkUpdatesCostWhatIsPinned)
{
    struct Sampled {
        std::uint32_t seed;
        int key;   // from 1
        std::size_t bytes, minimum;
    };
    static constexpr Sampled sample[] = {
        {1, 6, 65, 65},    {1, 33, 8, 8},     {1, 44, 123, 119}, {1, 47, 207, 204}, {1, 100, 188, 182},
        {2, 26, 203, 200}, {2, 27, 68, 68},   {2, 33, 15, 15},   {2, 92, 179, 174}, {2, 107, 188, 182},
        {3, 22, 65, 65},   {3, 27, 8, 8},     {3, 31, 203, 200}, {3, 45, 188, 183}, {3, 87, 188, 183},
        {4, 39, 68, 68},   {4, 60, 13, 13},   {4, 80, 169, 162}, {4, 95, 203, 199}, {4, 98, 101, 98},
        {5, 5, 65, 65},    {5, 12, 72, 69},   {5, 24, 206, 203}, {5, 36, 15, 15},   {5, 42, 178, 171},
        {6, 12, 15, 15},   {6, 28, 149, 149}, {6, 84, 195, 189}, {6, 85, 179, 174}, {6, 93, 206, 203},
    };
    // A pin moved above the target would hide a regression as a new figure.
    static_assert(std::all_of(std::begin(sample), std::end(sample),
                              [](const Sampled& s) { return s.bytes * 100 <= s.minimum * 105; }));
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        const std::vector<std::size_t> figures = walkFigures(seed, 111, benchmarkKeys);
        for (const Sampled& s : sample) {
            if (s.seed == seed) {
                EXPECT_EQ(figures[static_cast<std::size_t>(s.key - 1)], s.bytes)
                    << "walk " << seed << ", key " << s.key << " (the oracle's minimum " << s.minimum << ")";
            }
        }
    }
}

// The first frame as the terminal gets it, with the clear before it: the
// pen is unknown there, so the colour carries the reset, in its short form
// (an empty parameter is 0).
TEST(FrameBytes, ClearAndFirstFrameCostWhatIsPinned)
{
    Wire wire = wireConsole();
    drawFixed(wire.term);
    drawOptions(wire.term, initDefault());
    std::string bytes;
    Console::encodeFrame(wire.screen, Console::pendingFrame(wire.term), bytes);
    EXPECT_TRUE(bytes.starts_with("\x1b[;37;40m\x1b[H\x1b[J")) << bytes.substr(0, 20);
    EXPECT_EQ(bytes.size(), 891u);
}
