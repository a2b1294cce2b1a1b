#include "terminal/pure/ConsoleKeyRecords.h"

#include <cstdio>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KeyText.h"

namespace {

using Console::ConsoleKeyRecord;
using Console::Key;
using Console::keyFromConsoleRecord;
namespace CK = Console::ControlKey;

// Key codes are spelled out as DOS numbers them, independent of the header's names.
using Console::byteKey;
using Console::extendedKey;

// Virtual-key codes and the keyboard's scan codes, as the console gives them.
constexpr std::uint16_t vkA = 0x41, vkC = 0x43, vkNumpad7 = 0x67, vkF1 = 0x70, vkF11 = 0x7A, vkLShift = 0xA0,
                        vkCapital = 0x14, vkOem4 = 0xDB;

ConsoleKeyRecord down(std::uint16_t vk, std::uint16_t scan, char16_t ch, std::uint32_t state = 0)
{
    ConsoleKeyRecord r;
    r.virtualKeyCode = vk;
    r.virtualScanCode = scan;
    r.unicodeChar = ch;
    r.controlKeyState = state;
    return r;
}

ConsoleKeyRecord up(ConsoleKeyRecord r)
{
    r.keyDown = false;
    return r;
}

struct RecordCase {
    const char* name;
    ConsoleKeyRecord record;
    std::optional<Key> key;
};

void PrintTo(const RecordCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleKeyRecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(ConsoleKeyRecordTest, GivesTheKeyOfOnePress)
{
    const RecordCase& c = GetParam();
    EXPECT_EQ(visible(keyFromConsoleRecord(c.record)), visible(c.key));
}

// Records with vk and scan 0 and a character are what wine makes of typed
// UTF-8; the others carry the codes a keyboard gives.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConsoleKeyRecordTest,
    testing::Values(
        // Extended keys: the DOS codes, also where the record's own scan code differs.
        RecordCase{"Up", down(0x26, 0x48, 0), extendedKey(0x48)},
        RecordCase{"Down", down(0x28, 0x50, 0), extendedKey(0x50)},
        RecordCase{"Left", down(0x25, 0x4B, 0), extendedKey(0x4B)},
        RecordCase{"Right", down(0x27, 0x4D, 0), extendedKey(0x4D)},
        RecordCase{"PgUp", down(0x21, 0x49, 0), extendedKey(0x49)},
        RecordCase{"PgDn", down(0x22, 0x51, 0), extendedKey(0x51)},
        RecordCase{"Ins", down(0x2D, 0x52, 0), extendedKey(0x52)},
        RecordCase{"Del", down(0x2E, 0x53, 0), extendedKey(0x53)},
        RecordCase{"HomeFromEscBracketH", down(0x24, 0x47, 0), extendedKey(0x47)},
        RecordCase{"EndFromEscBracketF", down(0x23, 0x4F, 0), extendedKey(0x4F)},
        RecordCase{"F1", down(vkF1, 0x3B, 0), extendedKey(0x3B)},
        RecordCase{"F10", down(vkF1 + 9, 0x44, 0), extendedKey(0x44)},
        RecordCase{"F11ScanIs0x57", down(vkF11, 0x57, 0), extendedKey(0x85)},
        RecordCase{"F12ScanIs0x58", down(vkF11 + 1, 0x58, 0), extendedKey(0x86)},
        RecordCase{"ShiftF1", down(vkF1, 0x3B, 0, CK::Shift), extendedKey(0x54)},
        RecordCase{"CtrlF1", down(vkF1, 0x3B, 0, CK::LeftCtrl), extendedKey(0x5E)},
        RecordCase{"AltF1", down(vkF1, 0x3B, 0, CK::LeftAlt), extendedKey(0x68)},
        RecordCase{"AltF10", down(vkF1 + 9, 0x44, 0, CK::RightAlt), extendedKey(0x71)},
        RecordCase{"ShiftF11", down(vkF11, 0x57, 0, CK::Shift), extendedKey(0x87)},
        RecordCase{"AltF12", down(vkF11 + 1, 0x58, 0, CK::LeftAlt), extendedKey(0x8C)},
        RecordCase{"CtrlLeft", down(0x25, 0x4B, 0, CK::LeftCtrl), extendedKey(0x73)},
        RecordCase{"RightCtrlRight", down(0x27, 0x4D, 0, CK::RightCtrl | CK::Enhanced), extendedKey(0x74)},
        RecordCase{"CtrlHome", down(0x24, 0x47, 0, CK::LeftCtrl), extendedKey(0x77)},
        RecordCase{"CtrlPgUp", down(0x21, 0x49, 0, CK::LeftCtrl), extendedKey(0x84)},
        RecordCase{"ShiftUpStillMovesUp", down(0x26, 0x48, 0, CK::Shift), extendedKey(0x48)},
        RecordCase{"CtrlShiftLeftIsLeft", down(0x25, 0x4B, 0, CK::LeftCtrl | CK::Shift), extendedKey(0x4B)},
        RecordCase{"LocksChangeNothing", down(0x26, 0x48, 0, CK::NumLock | CK::CapsLock | CK::ScrollLock),
                   extendedKey(0x48)},
        RecordCase{"GreyLeftWithAlt", down(0x25, 0x4B, 0, CK::LeftAlt | CK::Enhanced), extendedKey(0x4B)},
        RecordCase{"KeypadWithAltTypesACharacterCode", down(0x23, 0x4F, 0, CK::LeftAlt), std::nullopt},
        RecordCase{"KeypadDigitWithNumLock", down(vkNumpad7, 0x47, u'7', CK::NumLock), byteKey('7')},
        RecordCase{"CtrlBreak", down(0x03, 0x46, 0, CK::LeftCtrl | CK::Enhanced), extendedKey(0x00)},
        // The keys that decide by themselves whatever character comes with them.
        RecordCase{"EscWithoutCharacter", down(0x1B, 0x01, 0), byteKey(0x1B)},
        RecordCase{"EscWithCharacter", down(0x1B, 0x01, 0x1B), byteKey(0x1B)},
        RecordCase{"Enter", down(0x0D, 0x1C, u'\r'), byteKey(0x0D)},
        RecordCase{"KeypadEnter", down(0x0D, 0x1C, u'\r', CK::Enhanced), byteKey(0x0D)},
        RecordCase{"CtrlEnterTypesALineFeed", down(0x0D, 0x1C, u'\n', CK::LeftCtrl), byteKey(0x0D)},
        RecordCase{"Backspace", down(0x08, 0x0E, 0x08), byteKey(0x08)},
        RecordCase{"CtrlBackspaceTypes0x7F", down(0x08, 0x0E, 0x7F, CK::LeftCtrl), byteKey(0x08)},
        RecordCase{"Tab", down(0x09, 0x0F, u'\t'), byteKey(0x09)},
        RecordCase{"ShiftTab", down(0x09, 0x0F, u'\t', CK::Shift), extendedKey(0x0F)},
        RecordCase{"AltEnter", down(0x0D, 0x1C, u'\r', CK::LeftAlt), std::nullopt},
        RecordCase{"AltBackspaceAsWineSendsIt", down(0x08, 0x0E, 0x7F, CK::LeftAlt | CK::LeftCtrl),
                   std::nullopt},
        // Control codes typed with Ctrl, as a terminal sends them.
        RecordCase{"CtrlCWithProcessedInputOff", down(vkC, 0x2E, 0x03, CK::LeftCtrl), byteKey(0x03)},
        RecordCase{"CtrlA", down(vkA, 0x1E, 0x01, CK::RightCtrl), byteKey(0x01)},
        RecordCase{"CtrlLeftBracketIsEsc", down(vkOem4, 0x1A, 0x1B, CK::LeftCtrl), byteKey(0x1B)},
        RecordCase{"CtrlAt", down(0x32, 0x03, 0, CK::LeftCtrl | CK::Shift), extendedKey(0x03)},
        RecordCase{"CtrlSpaceWithoutCharacter", down(0x20, 0x39, 0, CK::LeftCtrl), extendedKey(0x03)},
        RecordCase{"CtrlAltAWithoutCharacter", down(vkA, 0x1E, 0, CK::LeftCtrl | CK::LeftAlt), std::nullopt},
        // Typed characters.
        RecordCase{"SmallLetter", down(vkA, 0x1E, u'a'), byteKey('a')},
        RecordCase{"CapitalLetter", down(vkA, 0x1E, u'A', CK::Shift), byteKey('A')},
        RecordCase{"CapsLockLetter", down(vkA, 0x1E, u'A', CK::CapsLock), byteKey('A')},
        RecordCase{"AccentedLetter", down(0, 0, u'\u00E9'), byteKey(0x82)},
        RecordCase{"BoxLine", down(0, 0, u'\u2502'), byteKey(0xB3)},
        RecordCase{"SmallYWithDiaeresis", down(0, 0, u'\u00FF'), byteKey(0x98)},
        RecordCase{"NoBreakSpace", down(0, 0, u'\u00A0'), byteKey(0xFF)},
        RecordCase{"AltGrTypesItsCharacter", down(0x51, 0x10, u'@', CK::RightAlt | CK::LeftCtrl),
                   byteKey('@')},
        RecordCase{"NotInTheCodePage", down(0, 0, u'\u20AC'), std::nullopt},
        RecordCase{"FaceIsOnlyAGlyphOfAControlCode", down(0, 0, u'\u263A'), std::nullopt},
        RecordCase{"HighSurrogate", down(0, 0, u'\xD83D'), std::nullopt},
        RecordCase{"LowSurrogate", down(0, 0, u'\xDE00'), std::nullopt},
        RecordCase{"AltLetterIsAChord", down(vkA, 0x1E, u'a', CK::LeftAlt), std::nullopt},
        // No key at all.
        RecordCase{"ShiftAlone", down(0x10, 0x2A, 0, CK::Shift), std::nullopt},
        RecordCase{"LeftShiftAlone", down(vkLShift, 0x2A, 0, CK::Shift), std::nullopt},
        RecordCase{"CtrlAlone", down(0x11, 0x1D, 0, CK::LeftCtrl), std::nullopt},
        RecordCase{"AltAlone", down(0x12, 0x38, 0, CK::LeftAlt), std::nullopt},
        RecordCase{"CapsLockAlone", down(vkCapital, 0x3A, 0, CK::CapsLock), std::nullopt},
        RecordCase{"TmuxHomeArrivesAsZeros", down(0, 0, 0), std::nullopt},
        RecordCase{"ReleaseOfALetter", up(down(vkA, 0x1E, u'a')), std::nullopt},
        RecordCase{"ReleaseOfEsc", up(down(0x1B, 0x01, 0)), std::nullopt},
        RecordCase{"ReleaseOfUp", up(down(0x26, 0x48, 0)), std::nullopt},
        // Alt and 1 3 0 on the keypad type 0xE9; the character comes as Alt is released.
        RecordCase{"CharacterCodeOnReleaseOfAlt", up(down(0x12, 0x38, u'\u00E9')), byteKey(0x82)},
        RecordCase{"PlainReleaseOfAlt", up(down(0x12, 0x38, 0)), std::nullopt}));

// The same chord gives the same key on a Windows console as on a terminal:
// every extended key, plain and with each modifier, against the sequence
// xterm sends for it.
TEST(ConsoleKeyRecordAgreement, ExtendedKeysMatchTheTerminalDecoder)
{
    struct KeyForms {
        const char* name;
        std::uint16_t vk;
        std::string plain;      // the sequence without modifiers
        std::string modified;   // with %d where xterm puts the modifier parameter
    };
    // clang-format off
    const KeyForms keys[] = {
        {"Up", 0x26, "\x1b[A", "\x1b[1;%dA"},     {"Down", 0x28, "\x1b[B", "\x1b[1;%dB"},
        {"Right", 0x27, "\x1b[C", "\x1b[1;%dC"},  {"Left", 0x25, "\x1b[D", "\x1b[1;%dD"},
        {"Home", 0x24, "\x1b[H", "\x1b[1;%dH"},   {"End", 0x23, "\x1b[F", "\x1b[1;%dF"},
        {"Ins", 0x2D, "\x1b[2~", "\x1b[2;%d~"},   {"Del", 0x2E, "\x1b[3~", "\x1b[3;%d~"},
        {"PgUp", 0x21, "\x1b[5~", "\x1b[5;%d~"},  {"PgDn", 0x22, "\x1b[6~", "\x1b[6;%d~"},
        {"F1", 0x70, "\x1bOP", "\x1b[1;%dP"},     {"F2", 0x71, "\x1bOQ", "\x1b[1;%dQ"},
        {"F3", 0x72, "\x1bOR", "\x1b[1;%dR"},     {"F4", 0x73, "\x1bOS", "\x1b[1;%dS"},
        {"F5", 0x74, "\x1b[15~", "\x1b[15;%d~"},  {"F6", 0x75, "\x1b[17~", "\x1b[17;%d~"},
        {"F7", 0x76, "\x1b[18~", "\x1b[18;%d~"},  {"F8", 0x77, "\x1b[19~", "\x1b[19;%d~"},
        {"F9", 0x78, "\x1b[20~", "\x1b[20;%d~"},  {"F10", 0x79, "\x1b[21~", "\x1b[21;%d~"},
        {"F11", 0x7A, "\x1b[23~", "\x1b[23;%d~"}, {"F12", 0x7B, "\x1b[24~", "\x1b[24;%d~"},
    };
    // clang-format on
    struct Chord {
        const char* name;
        std::uint32_t state;
        int xtermParameter;   // 0: the plain form
    };
    // clang-format off
    const Chord chords[] = {
        {"", 0, 0},
        {"Shift-", CK::Shift, 2},
        {"Alt-", CK::LeftAlt, 3},
        {"Ctrl-", CK::LeftCtrl, 5},
        {"Ctrl-Shift-", CK::RightCtrl | CK::Shift, 6},
        {"Ctrl-Alt-", CK::LeftCtrl | CK::RightAlt, 7},
    };
    // clang-format on
    for (const KeyForms& k : keys) {
        for (const Chord& chord : chords) {
            std::string sequence = k.plain;
            if (chord.xtermParameter != 0) {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, k.modified.c_str(), chord.xtermParameter);
                sequence = buffer;
            }
            Console::KeyDecoder decoder;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(sequence.data());
            Console::DecodeResult fromTerminal =
                Console::decodeKey(decoder, std::span(bytes, sequence.size()), true);
            ASSERT_EQ(fromTerminal.status, Console::DecodeStatus::Decoded) << chord.name << k.name;
            // Windows marks the grey keys enhanced; the function keys are not.
            const std::uint32_t enhanced = k.vk < 0x70 ? CK::Enhanced : 0;
            EXPECT_EQ(visible(keyFromConsoleRecord(down(k.vk, 0, 0, chord.state | enhanced))),
                      visible(fromTerminal.key))
                << chord.name << k.name;
        }
    }
}

TEST(ConsoleKeyRecordRepeat, AHeldKeyIsAsManyPressesAsItsRepeatCount)
{
    ConsoleKeyRecord held = down(0x28, 0x50, 0);
    held.repeatCount = 3;
    EXPECT_EQ(Console::keysFromConsoleRecord(held), std::vector<Key>(3, extendedKey(0x50)));

    // Some consoles give a fresh press a count of 0; it was still pressed once.
    ConsoleKeyRecord zero = down(vkA, 0x1E, u'y');
    zero.repeatCount = 0;
    EXPECT_EQ(Console::keysFromConsoleRecord(zero), std::vector<Key>{byteKey('y')});

    ConsoleKeyRecord release = up(held);
    EXPECT_TRUE(Console::keysFromConsoleRecord(release).empty());
    ConsoleKeyRecord shift = down(0x10, 0x2A, 0, CK::Shift);
    shift.repeatCount = 5;
    EXPECT_TRUE(Console::keysFromConsoleRecord(shift).empty());
}

struct WindowCase {
    const char* name;
    Console::ConsoleWindowRect window;
    int rows;
    int cols;
};

void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleWindowTest : public testing::TestWithParam<WindowCase> {};

TEST_P(ConsoleWindowTest, TheVisibleWindowIsTheSizeDrawnIn)
{
    const WindowCase& c = GetParam();
    const Console::ConsoleWindowSize size = Console::consoleWindowSize(c.window);
    EXPECT_EQ(size.rows, c.rows);
    EXPECT_EQ(size.cols, c.cols);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ConsoleWindowTest,
    testing::Values(WindowCase{"Classic80x25", {0, 0, 79, 24}, 25, 80},
                    WindowCase{"SmallestThatFits", {0, 0, 79, 22}, 23, 80},
                    WindowCase{"OneRowShort", {0, 0, 79, 21}, 22, 80},
                    WindowCase{"OneColumnShort", {0, 0, 78, 24}, 25, 79},
                    // A buffer of 9001 lines scrolled to its end: only the window counts.
                    WindowCase{"ScrolledFarDown", {0, 8971, 119, 9000}, 30, 120},
                    WindowCase{"ScrolledSideways", {40, 0, 119, 24}, 25, 80},
                    WindowCase{"Minimised", {0, 0, -1, -1}, 0, 0},
                    WindowCase{"Inverted", {10, 10, 5, 30}, 0, 0}));

}   // namespace
