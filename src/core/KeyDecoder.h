// Turns the bytes a terminal or a pipe sends into the program's keys.
//
// A key is what the DOS keyboard reported: one byte for an ordinary key
// (Enter 0x0D, Esc 0x1B, Backspace 0x08, Ctrl-C 0x03, letters as typed,
// code page 437 bytes for typed characters) or, for an extended key, the
// key's scan code after a 0x00.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Console {

struct Key {
    std::uint8_t code = 0;   // the byte, or the scan code of an extended key
    bool extended = false;
    friend constexpr bool operator==(Key, Key) = default;
};

constexpr Key byteKey(std::uint8_t byte)
{
    return {byte, false};
}
constexpr Key extendedKey(std::uint8_t scanCode)
{
    return {scanCode, true};
}

// Scan codes of the extended keys.
namespace Scan {
constexpr std::uint8_t ShiftTab = 0x0F;
constexpr std::uint8_t F1 = 0x3B;   // F1 to F10 are 0x3B to 0x44
constexpr std::uint8_t F10 = 0x44;
constexpr std::uint8_t Home = 0x47;
constexpr std::uint8_t Up = 0x48;
constexpr std::uint8_t PgUp = 0x49;
constexpr std::uint8_t Left = 0x4B;
constexpr std::uint8_t Right = 0x4D;
constexpr std::uint8_t End = 0x4F;
constexpr std::uint8_t Down = 0x50;
constexpr std::uint8_t PgDn = 0x51;
constexpr std::uint8_t Ins = 0x52;
constexpr std::uint8_t Del = 0x53;
constexpr std::uint8_t ShiftF1 = 0x54;   // to 0x5D
constexpr std::uint8_t CtrlF1 = 0x5E;    // to 0x67
constexpr std::uint8_t AltF1 = 0x68;     // to 0x71
constexpr std::uint8_t CtrlLeft = 0x73;
constexpr std::uint8_t CtrlRight = 0x74;
constexpr std::uint8_t CtrlEnd = 0x75;
constexpr std::uint8_t CtrlPgDn = 0x76;
constexpr std::uint8_t CtrlHome = 0x77;
constexpr std::uint8_t CtrlPgUp = 0x84;
constexpr std::uint8_t F11 = 0x85;
constexpr std::uint8_t F12 = 0x86;
constexpr std::uint8_t ShiftF11 = 0x87;
constexpr std::uint8_t ShiftF12 = 0x88;
constexpr std::uint8_t CtrlF11 = 0x89;
constexpr std::uint8_t CtrlF12 = 0x8A;
constexpr std::uint8_t AltF11 = 0x8B;
constexpr std::uint8_t AltF12 = 0x8C;
constexpr std::uint8_t CtrlUp = 0x8D;
constexpr std::uint8_t CtrlDown = 0x91;
}   // namespace Scan

// The keys the program acts on by name. No key decodes to `none`: the
// NUL byte arrives as the extended key Ctrl-@.
namespace Keys {
constexpr Key none{};
constexpr Key ctrlC = byteKey(0x03);
constexpr Key backspace = byteKey(0x08);
constexpr Key tab = byteKey(0x09);
constexpr Key enter = byteKey(0x0D);
constexpr Key ctrlZ = byteKey(0x1A);
constexpr Key esc = byteKey(0x1B);
constexpr Key up = extendedKey(Scan::Up);
constexpr Key down = extendedKey(Scan::Down);
constexpr Key ctrlBreak = extendedKey(0x00);   // as DOS reports Ctrl-Break
constexpr Key ctrlAt = extendedKey(0x03);      // Ctrl-@ and Ctrl-Space
}   // namespace Keys

// The modifier bits of an escape sequence: xterm sends them as the
// parameter m in "1;m" or "n;m", with m - 1 the bit field.
namespace Modifier {
constexpr std::uint8_t Shift = 1;
constexpr std::uint8_t Alt = 2;
constexpr std::uint8_t Ctrl = 4;
}   // namespace Modifier

// One sequence a terminal sends for a key, in its plain form: the bytes
// from ESC to the final byte, without a modifier parameter. `modifiers`
// are those the form itself stands for (rxvt's ESC O a is Ctrl-Up).
struct EscapeSequence {
    std::string_view bytes;
    std::uint8_t scan = 0;
    std::uint8_t modifiers = 0;
};

// Every sequence the decoder knows, for the tests to feed it.
std::span<const EscapeSequence> escapeSequences();

enum class DecodeStatus {
    Decoded,    // a key was decoded from the first `consumed` bytes
    NeedMore,   // the bytes are the start of something longer: wait for more or for idle
    Drop,       // the first `consumed` bytes are no key (a mouse report, malformed text): discard them
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::NeedMore;
    Key key;                    // set when status is Decoded
    std::size_t consumed = 0;   // bytes to remove from the front of the pending bytes
    // The bytes were an escape sequence: a key's (never the Esc key's) or
    // one that is dropped. Text typed right after an Esc can spell one.
    bool sequence = false;
};

// What the decoder remembers between keys.
struct KeyDecoder {
    bool utf8 = true;               // typed characters arrive as UTF-8
    bool lineFeedIsEnter = false;   // input from a pipe: LF ends a line as Enter does
    bool afterCarriageReturn = false;
    // The bytes of a lone Esc or a cut-off sequence that idle settled. A
    // slow link can deliver the rest of a sequence after the pause: bytes
    // that continue it are then dropped as its tail instead of being typed.
    // The console empties it once the idle delay has passed again without
    // more bytes.
    std::string settledHead;
};

// Decodes the first key of `pending`. Empty `pending` gives NeedMore with
// nothing consumed.
//
// After ESC [ or ESC O the bytes go on as a sequence only while they can
// still continue one that a key sends: a row of the table in its plain or
// modified forms (ESC [ 1 ; 5 D, ESC [ 3 ; 5 ~, rxvt's finals ^ $ @, ESC O
// 5 P), the Linux console's ESC [ [ A to E, or a mouse report. At the
// first byte that continues none, the ESC was the Esc key typed with text
// after it: it is decoded alone, and the text from the introducer on is
// decoded as typed keys.
//
// An Esc followed by any byte but '[' or 'O', which begin every sequence a
// key sends, is the Esc key alone as well, and that byte starts the next
// key: there are no Alt chords.
//
// `idle` says no byte has come for the idle delay, so an incomplete
// sequence will not be completed: pending bytes that begin with ESC (a lone
// Esc, or ESC [ 1 ; cut off) are then the Esc key, consumed whole and kept
// in `settledHead`.
//
// Mouse reports are dropped whole: the X10 form ESC [ M and three raw bytes
// of any value, the SGR form ESC [ < b ; x ; y M or m and the urxvt form
// ESC [ b ; x ; y M.
DecodeResult decodeKey(KeyDecoder& decoder, std::span<const std::uint8_t> pending, bool idle);

}   // namespace Console
