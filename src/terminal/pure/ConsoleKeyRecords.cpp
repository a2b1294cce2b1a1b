#include "terminal/pure/ConsoleKeyRecords.h"

#include <algorithm>

#include "terminal/pure/Cp437.h"

namespace Console {

namespace {

// DOS reports Shift-Tab as an extended key.
constexpr std::uint8_t shiftTabScan = 0x0F;
// DOS reports Ctrl-@ (Ctrl-Space on a terminal) as extended key 3.

// The extended keys by virtual-key code, with the DOS codes of the key alone
// and with Shift, Ctrl or Alt alone held. Where DOS has no code of its own
// for a chord the plain key stands, so that Shift-Up still moves up; these
// are the codes the terminal decoder gives the same chords. (The key
// records' own scan codes are no help for F11 and F12: they come as the
// keyboard's 0x57 and 0x58, not DOS's 0x85 and 0x86.)
struct ExtendedKey {
    std::uint16_t virtualKey;
    std::uint8_t plain;
    std::uint8_t shift;
    std::uint8_t ctrl;
    std::uint8_t alt;
    bool keypad;   // also a key of the numeric keypad, where Alt types a character code
};

constexpr ExtendedKey extendedKeys[] = {
    {VirtualKey::Up, Scan::Up, Scan::Up, Scan::CtrlUp, Scan::Up, true},
    {VirtualKey::Down, Scan::Down, Scan::Down, Scan::CtrlDown, Scan::Down, true},
    {VirtualKey::Left, Scan::Left, Scan::Left, Scan::CtrlLeft, Scan::Left, true},
    {VirtualKey::Right, Scan::Right, Scan::Right, Scan::CtrlRight, Scan::Right, true},
    {VirtualKey::Home, Scan::Home, Scan::Home, Scan::CtrlHome, Scan::Home, true},
    {VirtualKey::End, Scan::End, Scan::End, Scan::CtrlEnd, Scan::End, true},
    {VirtualKey::Prior, Scan::PgUp, Scan::PgUp, Scan::CtrlPgUp, Scan::PgUp, true},
    {VirtualKey::Next, Scan::PgDn, Scan::PgDn, Scan::CtrlPgDn, Scan::PgDn, true},
    {VirtualKey::Insert, Scan::Ins, Scan::Ins, Scan::Ins, Scan::Ins, true},
    {VirtualKey::Delete, Scan::Del, Scan::Del, Scan::Del, Scan::Del, true},
    {VirtualKey::F12 - 1, Scan::F11, Scan::ShiftF11, Scan::CtrlF11, Scan::AltF11, false},
    {VirtualKey::F12, Scan::F12, Scan::ShiftF12, Scan::CtrlF12, Scan::AltF12, false},
};

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};

Modifiers modifiersOf(std::uint32_t state)
{
    return {(state & ControlKey::Shift) != 0, (state & (ControlKey::LeftCtrl | ControlKey::RightCtrl)) != 0,
            (state & (ControlKey::LeftAlt | ControlKey::RightAlt)) != 0};
}

std::optional<ExtendedKey> findExtendedKey(std::uint16_t virtualKey)
{
    if (virtualKey >= VirtualKey::F1 && virtualKey < VirtualKey::F1 + 10) {
        const auto i = static_cast<std::uint8_t>(virtualKey - VirtualKey::F1);
        return ExtendedKey{virtualKey,
                           static_cast<std::uint8_t>(Scan::F1 + i),
                           static_cast<std::uint8_t>(Scan::ShiftF1 + i),
                           static_cast<std::uint8_t>(Scan::CtrlF1 + i),
                           static_cast<std::uint8_t>(Scan::AltF1 + i),
                           false};
    }
    for (const ExtendedKey& key : extendedKeys)
        if (key.virtualKey == virtualKey)
            return key;
    return std::nullopt;
}

// The DOS code of the key with exactly one of Shift, Ctrl and Alt held, or
// of the plain key for none or more than one, as the terminal decoder does.
std::uint8_t modifiedScan(const ExtendedKey& key, Modifiers mods)
{
    const int held = int{mods.shift} + int{mods.ctrl} + int{mods.alt};
    if (held != 1)
        return key.plain;
    if (mods.shift)
        return key.shift;
    return mods.ctrl ? key.ctrl : key.alt;
}

// The code page 437 byte of a typed character: below 0x80 itself (Ctrl with
// a letter types its control code, as on a terminal), above only where
// code page 437 has the character. Half a surrogate pair has none.
std::optional<Key> characterKey(char16_t unit)
{
    if (unit == 0)
        return std::nullopt;
    std::optional<std::uint8_t> byte = byteForCodePoint(unit);
    if (!byte)
        return std::nullopt;
    return byteKey(*byte);
}

}   // namespace

std::optional<Key> keyFromConsoleRecord(const ConsoleKeyRecord& record)
{
    const std::uint16_t vk = record.virtualKeyCode;
    const Modifiers mods = modifiersOf(record.controlKeyState);

    if (!record.keyDown) {
        // A character code typed with Alt on the numeric keypad arrives with
        // the release of Alt; every other release is no key.
        if (vk == VirtualKey::Menu)
            return characterKey(record.unicodeChar);
        return std::nullopt;
    }

    switch (vk) {
    case VirtualKey::Cancel: return Keys::ctrlBreak;
    case VirtualKey::Escape:
    case VirtualKey::Return:
    case VirtualKey::Back:
    case VirtualKey::Tab:
        if (mods.alt)
            return std::nullopt;
        // The console gives Esc no character on some systems, Ctrl-Enter a
        // line feed and Ctrl-Backspace 0x7F: the key decides, not the character.
        if (vk == VirtualKey::Escape)
            return Keys::esc;
        if (vk == VirtualKey::Return)
            return Keys::enter;
        if (vk == VirtualKey::Back)
            return Keys::backspace;
        if (mods.shift && !mods.ctrl)
            return extendedKey(shiftTabScan);
        return Keys::tab;
    default: break;
    }

    if (std::optional<ExtendedKey> key = findExtendedKey(vk)) {
        // With Alt held, a key of the numeric keypad (NumLock off) is part
        // of a character code being typed; the grey keys are marked enhanced.
        const bool enhanced = (record.controlKeyState & ControlKey::Enhanced) != 0;
        if (key->keypad && mods.alt && !mods.ctrl && !enhanced)
            return std::nullopt;
        return extendedKey(modifiedScan(*key, mods));
    }

    if (record.unicodeChar != 0) {
        // Ctrl and Alt together are AltGr, which types characters; Alt
        // alone is a chord.
        if (mods.alt && !mods.ctrl)
            return std::nullopt;
        return characterKey(record.unicodeChar);
    }

    // Ctrl-@ and Ctrl-Space come with no character at all.
    if (mods.ctrl && !mods.alt && (vk == VirtualKey::Digit2 || vk == VirtualKey::Space))
        return Keys::ctrlAt;
    return std::nullopt;
}

std::vector<Key> keysFromConsoleRecord(const ConsoleKeyRecord& record)
{
    std::optional<Key> key = keyFromConsoleRecord(record);
    if (!key)
        return {};
    const std::size_t presses = std::max<std::size_t>(1, record.repeatCount);
    return std::vector<Key>(presses, *key);
}

ConsoleWindowSize consoleWindowSize(const ConsoleWindowRect& window)
{
    const int rows = window.bottom - window.top + 1;
    const int cols = window.right - window.left + 1;
    if (rows <= 0 || cols <= 0)
        return {};
    return {rows, cols};
}

}   // namespace Console
