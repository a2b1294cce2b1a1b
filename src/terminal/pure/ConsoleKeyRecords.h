// The Windows console's keyboard and window, as plain records, and their
// translation to the program's keys and sizes. Pure: no windows.h, so the
// translation builds and is tested on every platform.
//
// A Windows console reports each key press and release as a key record: the
// virtual-key code, the keyboard's scan code, the character typed (UTF-16)
// and the modifier state. The program's keys are those of KeyDecoder.h: one
// code page 437 byte, or 0x00 and a DOS scan code for an extended key.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "terminal/pure/KeyDecoder.h"

namespace Console {

// The bits of a key record's modifier state, with the values the console gives them.
namespace ControlKey {
constexpr std::uint32_t RightAlt = 0x0001;
constexpr std::uint32_t LeftAlt = 0x0002;
constexpr std::uint32_t RightCtrl = 0x0004;
constexpr std::uint32_t LeftCtrl = 0x0008;
constexpr std::uint32_t Shift = 0x0010;
constexpr std::uint32_t NumLock = 0x0020;
constexpr std::uint32_t ScrollLock = 0x0040;
constexpr std::uint32_t CapsLock = 0x0080;
constexpr std::uint32_t Enhanced = 0x0100;   // a key of the grey keypad, not the numeric one
}   // namespace ControlKey

// The virtual-key codes the translation tells apart, with the console's values.
namespace VirtualKey {
constexpr std::uint16_t Cancel = 0x03;   // Ctrl-Break
constexpr std::uint16_t Back = 0x08;
constexpr std::uint16_t Tab = 0x09;
constexpr std::uint16_t Return = 0x0D;
constexpr std::uint16_t Shift = 0x10;
constexpr std::uint16_t Control = 0x11;
constexpr std::uint16_t Menu = 0x12;   // Alt
constexpr std::uint16_t Escape = 0x1B;
constexpr std::uint16_t Space = 0x20;
constexpr std::uint16_t Prior = 0x21;   // PgUp
constexpr std::uint16_t Next = 0x22;    // PgDn
constexpr std::uint16_t End = 0x23;
constexpr std::uint16_t Home = 0x24;
constexpr std::uint16_t Left = 0x25;
constexpr std::uint16_t Up = 0x26;
constexpr std::uint16_t Right = 0x27;
constexpr std::uint16_t Down = 0x28;
constexpr std::uint16_t Insert = 0x2D;
constexpr std::uint16_t Delete = 0x2E;
constexpr std::uint16_t Digit2 = 0x32;   // with Ctrl, the key of Ctrl-@
constexpr std::uint16_t F1 = 0x70;       // F1 to F12 are 0x70 to 0x7B
constexpr std::uint16_t F12 = 0x7B;
}   // namespace VirtualKey

// The fields of a console key record the program reads.
struct ConsoleKeyRecord {
    bool keyDown = true;
    std::uint16_t repeatCount = 1;
    std::uint16_t virtualKeyCode = 0;
    std::uint16_t virtualScanCode = 0;
    char16_t unicodeChar = 0;
    std::uint32_t controlKeyState = 0;
};

// The key one press of the record stands for, or nothing: a release, a
// modifier alone, an Alt chord (as on a terminal, a key the user did not
// press alone is not acted on), a character code page 437 lacks, either
// half of a surrogate pair (code page 437 has nothing beyond the Basic
// Multilingual Plane), or a key the program has no code for.
std::optional<Key> keyFromConsoleRecord(const ConsoleKeyRecord& record);

// Every key the record stands for, in order: a held key comes as one record
// with its repeat count. A key-down record counts as one press at least.
std::vector<Key> keysFromConsoleRecord(const ConsoleKeyRecord& record);

// The visible part of a console's screen buffer, in buffer cells counted
// from 0; Right and Bottom are inclusive, as the console reports them.
struct ConsoleWindowRect {
    int left = 0;
    int top = 0;
    int right = -1;
    int bottom = -1;
};

struct ConsoleWindowSize {
    int rows = 0;
    int cols = 0;
};

// The size of the visible window, which is what the program draws in,
// whatever the size of the buffer behind it. A rectangle with no area is 0 x 0.
// Whether the screen fits in it the portable console decides (screenFits),
// as on every platform.
ConsoleWindowSize consoleWindowSize(const ConsoleWindowRect& window);

}   // namespace Console
