// What each menu update costs the Windows console, pinned: the cells that
// change and the rectangles that hold exactly them, each one call of
// WriteConsoleOutputW, for the menu drawn by its own code. They are the
// fewest there are (CellCoverTest); a change to the menu's drawing or to
// the console's output that moves one shows here, and the benchmark
// counts the same calls under wine (bench/).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/ProgramFlow.h"
#include "menu/MenuEditor.h"
#include "menu/MenuScreen.h"
#include "terminal/Console.h"
#include "terminal/console/TerminalIo.h"
#include "terminal/pure/ConsoleOutputRects.h"

namespace {

struct Cost {
    std::size_t rects = 0;
    std::size_t cells = 0;
    bool operator==(const Cost&) const = default;
};

void PrintTo(const Cost& cost, std::ostream* os)
{
    *os << cost.rects << " rectangles, " << cost.cells << " cells";
}

// The rectangles of the update drawn since the last one, against what the
// console's window shows: the grid it was last given, a clear in between or
// not, as the console keeps it; nothing known before the first draw.
Cost update(Console::Terminal& term, Console::ScreenGrid& window)
{
    const Console::ScreenFrame frame = Console::pendingFrame(term);
    Cost cost;
    for (const Console::ConsoleRect& rect : Console::consoleOutputRects(window, *frame.wanted)) {
        ++cost.rects;
        cost.cells += rect.cells.size();
    }
    window = *frame.wanted;
    Console::present(term);
    return cost;
}

struct Step {
    const char* name;
    const char* keys;   // u, d, e for Up, Down, Enter; C, D, N as typed; a frame each
    Cost cost;          // of every frame of the step
};

// The benchmark's named key run, from the start-up screen: a cursor move
// is the arrow's two cells in one column; a mark and the figure two
// rectangles; a preset's marks and greys stack where rows share a span.
const Step steps[] = {
    {"down 1 to 2", "d", {1, 2}},
    {"down 2 to 17", "ddddddddddddddd", {1, 2}},
    {"down 17 to 1", "d", {2, 2}},
    {"up 1 to 17", "u", {2, 2}},
    {"up 17 to 1", "uuuuuuuuuuuuuuuu", {1, 2}},
    {"enter on 1 from the default", "e", {7, 26}},
    {"enter on 1 back to the default", "e", {7, 26}},
    {"C from the default", "C", {12, 87}},
    {"enter on 1 after C", "e", {2, 3}},
    {"enter on 1 after C, off", "e", {2, 3}},
    {"enter on 1 after C, on again", "e", {2, 3}},
    {"D after C and option 1", "D", {12, 86}},
    {"N from the default", "N", {11, 91}},
    {"enter on 1 after N", "e", {2, 3}},
};

}   // namespace

TEST(ConsoleRects, NamedKeyRunCostsWhatIsPinned)
{
    Console::Terminal term;
    term.outputIsTerminal = true;
    MenuSelection selection = initDefault();
    drawFixed(term);
    drawOptions(term, selection);
    // Nothing is known of the window before it: the whole screen, once.
    Console::ScreenGrid window;
    EXPECT_EQ(update(term, window), (Cost{1, 2000})) << "the first draw";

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
                drawOptions(term, selection);
            EXPECT_EQ(update(term, window), step.cost) << step.name << ", key " << (k - step.keys + 1);
        }
    }
    // The closing screen over the menu: its changes alone.
    showClosingScreen(term, resultNotSaved);
    EXPECT_EQ(update(term, window), (Cost{78, 549})) << "the closing screen";
}
