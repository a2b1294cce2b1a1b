#include "terminal/pure/ConsoleWindowPlace.h"

#include <cstdint>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

namespace {

using Console::ConsoleCellPlace;
using Console::ConsoleWindowRect;
using Console::WindowMove;
namespace IM = Console::InputMode;

struct MoveCase {
    const char* name;
    ConsoleWindowRect before;
    ConsoleWindowRect now;
    std::optional<ConsoleCellPlace> drawnAt;
    WindowMove move;
    ConsoleWindowRect back;   // compared for BringBack only
};

void PrintTo(const MoveCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowMoveTest : public testing::TestWithParam<MoveCase> {};

// A Windows 10 console: 120 x 9001 cells of buffer behind a 120 x 30 window.
constexpr Console::ConsoleWindowSize tallBuffer{9001, 120};

TEST_P(WindowMoveTest, KeepsTheScreenWhereItWasDrawn)
{
    const MoveCase& c = GetParam();
    const Console::WindowDecision decision =
        Console::decideWindowMove(c.before, c.now, tallBuffer, c.drawnAt);
    ASSERT_EQ(static_cast<int>(decision.move), static_cast<int>(c.move));
    if (c.move == WindowMove::BringBack) {
        EXPECT_EQ(decision.window.left, c.back.left);
        EXPECT_EQ(decision.window.top, c.back.top);
        EXPECT_EQ(decision.window.right, c.back.right);
        EXPECT_EQ(decision.window.bottom, c.back.bottom);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowMoveTest,
    testing::Values(
        MoveCase{"Unmoved", {0, 0, 119, 29}, {0, 0, 119, 29}, ConsoleCellPlace{0, 0}, WindowMove::Stays, {}},
        // Started from a prompt that has scrolled: drawn low in the buffer.
        MoveCase{"UnmovedLowInTheBuffer",
                 {0, 31, 119, 60},
                 {0, 31, 119, 60},
                 ConsoleCellPlace{0, 31},
                 WindowMove::Stays,
                 {}},
        MoveCase{"WheelUp",
                 {0, 31, 119, 60},
                 {0, 25, 119, 54},
                 ConsoleCellPlace{0, 31},
                 WindowMove::BringBack,
                 {0, 31, 119, 60}},
        MoveCase{"WheelDown",
                 {0, 0, 119, 29},
                 {0, 6, 119, 35},
                 ConsoleCellPlace{0, 0},
                 WindowMove::BringBack,
                 {0, 0, 119, 29}},
        // Seen moved at one look and moved again at the next: still back to the drawn place.
        MoveCase{"MovedTwice",
                 {0, 6, 119, 35},
                 {0, 9, 119, 38},
                 ConsoleCellPlace{0, 0},
                 WindowMove::BringBack,
                 {0, 0, 119, 29}},
        MoveCase{"Sideways",
                 {0, 0, 79, 24},
                 {40, 0, 119, 24},
                 ConsoleCellPlace{0, 0},
                 WindowMove::BringBack,
                 {0, 0, 79, 24}},
        // Straight text follows the console's cursor: nothing drawn to keep.
        MoveCase{"NothingDrawn", {0, 0, 119, 29}, {0, 6, 119, 35}, std::nullopt, WindowMove::Stays, {}},
        MoveCase{"Resized", {0, 0, 119, 29}, {0, 0, 69, 19}, ConsoleCellPlace{0, 0}, WindowMove::Resized, {}},
        MoveCase{"ResizedAndMoved",
                 {0, 31, 119, 60},
                 {0, 0, 119, 19},
                 ConsoleCellPlace{0, 31},
                 WindowMove::Resized,
                 {}},
        MoveCase{"ResizedWithNothingDrawn",
                 {0, 0, 119, 29},
                 {0, 0, 119, 19},
                 std::nullopt,
                 WindowMove::Resized,
                 {}},
        // The drawn place with the window's size would reach past the buffer's end.
        MoveCase{"CannotGoBack",
                 {0, 8980, 119, 9009},
                 {0, 8971, 119, 9000},
                 ConsoleCellPlace{0, 8980},
                 WindowMove::Redraw,
                 {}},
        MoveCase{"CannotGoBackSideways",
                 {70, 0, 149, 24},
                 {40, 0, 119, 24},
                 ConsoleCellPlace{70, 0},
                 WindowMove::Redraw,
                 {}},
        MoveCase{"MinimisedStill",
                 {0, 0, -1, -1},
                 {0, 0, -1, -1},
                 ConsoleCellPlace{0, 0},
                 WindowMove::Stays,
                 {}}));

struct ModeCase {
    const char* name;
    std::uint32_t saved;
    std::uint32_t run;
    std::uint32_t restored;
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class InputModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(InputModeTest, TurnsQuickEditOffForTheRunAndBackAfter)
{
    const ModeCase& c = GetParam();
    EXPECT_EQ(Console::runInputMode(c.saved), c.run) << std::hex << Console::runInputMode(c.saved);
    EXPECT_EQ(Console::restoredInputMode(c.saved), c.restored)
        << std::hex << Console::restoredInputMode(c.saved);
}

constexpr std::uint32_t cooked = IM::Processed | IM::Line | IM::Echo;

INSTANTIATE_TEST_SUITE_P(
    Windows, InputModeTest,
    testing::Values(
        // A prompt's console: cooked keys, mouse input, QuickEdit on.
        ModeCase{"QuickEditOn", 0x1f7, IM::Window | IM::Insert | IM::ExtendedFlags | IM::AutoPosition, 0x1f7},
        ModeCase{"QuickEditAlreadyOff", cooked | IM::Insert | IM::ExtendedFlags,
                 IM::Window | IM::Insert | IM::ExtendedFlags, cooked | IM::Insert | IM::ExtendedFlags},
        // VT input on, insert off: the run drops VT input and keeps insert as found.
        ModeCase{"VirtualTerminalInput", cooked | IM::QuickEdit | IM::ExtendedFlags | IM::VirtualTerminal,
                 IM::Window | IM::ExtendedFlags,
                 cooked | IM::QuickEdit | IM::ExtendedFlags | IM::VirtualTerminal},
        // Not reported: the run sets them, QuickEdit off, and the way back puts
        // them as a new console window has them.
        ModeCase{"ExtendedFlagsNotReported", cooked,
                 IM::Window | IM::Insert | IM::ExtendedFlags | IM::AutoPosition,
                 cooked | IM::Insert | IM::QuickEdit | IM::ExtendedFlags | IM::AutoPosition}));

}   // namespace
