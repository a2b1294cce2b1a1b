#include "core/KeyDecoder.h"

#include <compare>
#include <cstdio>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KeyText.h"

namespace {

using namespace std::string_literals;
using Console::byteKey;
using Console::decodeKey;
using Console::DecodeResult;
using Console::DecodeStatus;
using Console::extendedKey;
using Console::Key;
using Console::KeyDecoder;

// Keys are spelled out with the DOS codes, independent of the header's names.
const Key esc = byteKey(0x1B);
const Key enter = byteKey(0x0D);
const Key x = byteKey('x');

std::string visibleKeys(const std::vector<Key>& keys)
{
    std::string out;
    // Piece by piece: g++ 12 at -O3 reports a false -Wrestrict for the chain "[" + s + "]".
    for (const Key& k : keys) {
        out += '[';
        out += visible(k);
        out += ']';
    }
    return out;
}

// The keys of ASCII text typed key by key.
std::vector<Key> typed(std::string_view text)
{
    std::vector<Key> keys;
    for (char c : text)
        keys.push_back(byteKey(static_cast<std::uint8_t>(c)));
    return keys;
}

// An Esc typed right before text.
std::vector<Key> escThen(std::string_view text)
{
    std::vector<Key> keys = {esc};
    for (Key key : typed(text))
        keys.push_back(key);
    return keys;
}

std::vector<Key> joined(std::vector<Key> first, const std::vector<Key>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct Mode {
    bool utf8 = true;
    bool pipe = false;
    auto operator<=>(const Mode&) const = default;
};

KeyDecoder decoderFor(Mode mode)
{
    KeyDecoder decoder;
    decoder.utf8 = mode.utf8;
    decoder.lineFeedIsEnter = mode.pipe;
    return decoder;
}

// Feeds the chunks one after another as the console does: after each chunk
// everything decodable is taken, and once the input has gone idle at the
// end, whatever is left is settled.
std::vector<Key> decodeChunks(Mode mode, const std::vector<std::string>& chunks)
{
    KeyDecoder decoder = decoderFor(mode);
    std::vector<std::uint8_t> pending;
    std::vector<Key> keys;
    auto drain = [&](bool idle) {
        for (std::size_t guard = 0; guard <= 4096; ++guard) {
            DecodeResult r = decodeKey(decoder, pending, idle);
            if (r.status == DecodeStatus::NeedMore) {
                EXPECT_EQ(r.consumed, 0u);
                return;
            }
            if (r.consumed == 0 || r.consumed > pending.size()) {
                ADD_FAILURE() << "consumed " << r.consumed << " of " << pending.size();
                return;
            }
            if (r.status == DecodeStatus::Decoded)
                keys.push_back(r.key);
            else
                EXPECT_EQ(r.key, Console::Keys::none);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(r.consumed));
        }
        ADD_FAILURE() << "the decoder does not finish";
    };
    for (const std::string& chunk : chunks) {
        pending.insert(pending.end(), chunk.begin(), chunk.end());
        drain(false);
    }
    drain(true);
    EXPECT_TRUE(pending.empty());
    return keys;
}

struct KeyCase {
    std::string name;
    std::string bytes;
    std::vector<Key> keys;
    Mode mode{};
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name << " " << visible(c.bytes);
}

const Mode bytesMode{false, false};
const Mode pipeMode{true, true};

// Every form of every key, written out by hand.
std::vector<KeyCase> handWrittenCases()
{
    return {
        // Cursor keys, both cursor modes.
        {"CsiUp", "\x1b[A", {extendedKey(0x48)}},
        {"CsiDown", "\x1b[B", {extendedKey(0x50)}},
        {"CsiRight", "\x1b[C", {extendedKey(0x4D)}},
        {"CsiLeft", "\x1b[D", {extendedKey(0x4B)}},
        {"Ss3Up", "\x1bOA", {extendedKey(0x48)}},
        {"Ss3Down", "\x1bOB", {extendedKey(0x50)}},
        {"Ss3Right", "\x1bOC", {extendedKey(0x4D)}},
        {"Ss3Left", "\x1bOD", {extendedKey(0x4B)}},
        // Home, End and the editing keypad.
        {"CsiHome", "\x1b[H", {extendedKey(0x47)}},
        {"CsiEnd", "\x1b[F", {extendedKey(0x4F)}},
        {"Ss3Home", "\x1bOH", {extendedKey(0x47)}},
        {"Ss3End", "\x1bOF", {extendedKey(0x4F)}},
        {"FindHome", "\x1b[1~", {extendedKey(0x47)}},
        {"RxvtHome", "\x1b[7~", {extendedKey(0x47)}},
        {"SelectEnd", "\x1b[4~", {extendedKey(0x4F)}},
        {"RxvtEnd", "\x1b[8~", {extendedKey(0x4F)}},
        {"Ins", "\x1b[2~", {extendedKey(0x52)}},
        {"Del", "\x1b[3~", {extendedKey(0x53)}},
        {"PgUp", "\x1b[5~", {extendedKey(0x49)}},
        {"PgDn", "\x1b[6~", {extendedKey(0x51)}},
        // Function keys.
        {"Ss3F1", "\x1bOP", {extendedKey(0x3B)}},
        {"Ss3F2", "\x1bOQ", {extendedKey(0x3C)}},
        {"Ss3F3", "\x1bOR", {extendedKey(0x3D)}},
        {"Ss3F4", "\x1bOS", {extendedKey(0x3E)}},
        {"VtF1", "\x1b[11~", {extendedKey(0x3B)}},
        {"VtF2", "\x1b[12~", {extendedKey(0x3C)}},
        {"VtF3", "\x1b[13~", {extendedKey(0x3D)}},
        {"VtF4", "\x1b[14~", {extendedKey(0x3E)}},
        {"VtF5", "\x1b[15~", {extendedKey(0x3F)}},
        {"VtF6", "\x1b[17~", {extendedKey(0x40)}},
        {"VtF7", "\x1b[18~", {extendedKey(0x41)}},
        {"VtF8", "\x1b[19~", {extendedKey(0x42)}},
        {"VtF9", "\x1b[20~", {extendedKey(0x43)}},
        {"VtF10", "\x1b[21~", {extendedKey(0x44)}},
        {"VtF11", "\x1b[23~", {extendedKey(0x85)}},
        {"VtF12", "\x1b[24~", {extendedKey(0x86)}},
        {"LinuxF1", "\x1b[[A", {extendedKey(0x3B)}},
        {"LinuxF2", "\x1b[[B", {extendedKey(0x3C)}},
        {"LinuxF3", "\x1b[[C", {extendedKey(0x3D)}},
        {"LinuxF4", "\x1b[[D", {extendedKey(0x3E)}},
        {"LinuxF5", "\x1b[[E", {extendedKey(0x3F)}},
        // rxvt's own modified forms.
        {"RxvtCtrlUp", "\x1bOa", {extendedKey(0x8D)}},
        {"RxvtCtrlDown", "\x1bOb", {extendedKey(0x91)}},
        {"RxvtCtrlRight", "\x1bOc", {extendedKey(0x74)}},
        {"RxvtCtrlLeft", "\x1bOd", {extendedKey(0x73)}},
        {"RxvtShiftUpIsUp", "\x1b[a", {extendedKey(0x48)}},
        {"RxvtShiftDownIsDown", "\x1b[b", {extendedKey(0x50)}},
        {"RxvtShiftRightIsRight", "\x1b[c", {extendedKey(0x4D)}},
        {"RxvtShiftLeftIsLeft", "\x1b[d", {extendedKey(0x4B)}},
        {"RxvtShiftF3AsF13", "\x1b[25~", {extendedKey(0x56)}},
        {"RxvtShiftF10AsF20", "\x1b[34~", {extendedKey(0x5D)}},
        {"RxvtShiftF11", "\x1b[23$", {extendedKey(0x87)}},
        {"RxvtCtrlShiftHomeIsHome", "\x1b[7@", {extendedKey(0x47)}},
        // Older xterms put the modifier alone after SS3.
        {"Ss3ModifierCtrlF1", "\x1bO5P", {extendedKey(0x5E)}},
        {"Ss3ModifierShiftF2", "\x1bO2Q", {extendedKey(0x55)}},
        {"Ss3ModifierCtrlUp", "\x1bO5A", {extendedKey(0x8D)}},
        // Ordinary keys.
        {"Letter", "a", {byteKey('a')}},
        {"Delete127IsBackspace", "\x7f", {byteKey(0x08)}},
        {"CtrlHIsBackspace", "\x08", {byteKey(0x08)}},
        {"Enter", "\r", {enter}},
        {"CtrlSpace", "\x00"s, {extendedKey(0x03)}},
        {"CtrlC", "\x03", {byteKey(0x03)}},
        {"Tab", "\t", {byteKey(0x09)}},
        {"CtrlZ", "\x1a", {byteKey(0x1A)}},
        {"LineFeedFromTerminal", "\n", {byteKey(0x0A)}},
        {"CrLfFromTerminal", "\r\n", {enter, byteKey(0x0A)}},
        {"TwoKeys", "ab", {byteKey('a'), byteKey('b')}},
        // Esc before other bytes.
        {"EscEsc", "\x1b\x1b[A", {esc, extendedKey(0x48)}},
        {"EscEscEsc", "\x1b\x1b\x1b[D", {esc, esc, extendedKey(0x4B)}},
        // Whatever else follows an Esc is the next key: an Esc typed just
        // before other keys (or sent with them by tmux) is never swallowed
        // with them as a chord.
        {"EscLetter", "\x1bl", {esc, byteKey('l')}},
        {"EscThenShellCommand", "\x1bls\r", {esc, byteKey('l'), byteKey('s'), enter}},
        {"EscSpace", "\x1b s", {esc, byteKey(' '), byteKey('s')}},
        {"EscEnter", "\x1b\rs", {esc, enter, byteKey('s')}},
        {"EscX", "\x1bxs", {esc, x, byteKey('s')}},
        {"EscCapitalS", "\x1bS", {esc, byteKey('S')}},
        {"EscCtrlC", "\x1b\x03", {esc, byteKey(0x03)}},
        {"EscBackspace", "\x1b\x7fy", {esc, byteKey(0x08), byteKey('y')}},
        {"EscCtrlSpace", "\x1b\x00"s, {esc, extendedKey(0x03)}},
        {"EscAccentedLetter", "\x1b\xc3\xa9y", {esc, byteKey(0x82), byteKey('y')}},
        {"EscEmoji", "\x1b\xf0\x9f\x98\x80y", {esc, byteKey('y')}},
        {"EscBeforeUpIsStillUp", "\x1b\x1b[A", {esc, extendedKey(0x48)}},
        // Text typed right after an Esc that begins as a sequence does:
        // where it stops being one a key sends, the Esc is the Esc key and
        // the text is typed from its first byte.
        {"EscThenTestCommand", "\x1b[ -f x ] && ls\r", escThen("[ -f x ] && ls\r")},
        {"EscThenBracketS", "\x1b[s", escThen("[s")},
        {"EscThenCapitalO", "\x1bOK\r", escThen("OK\r")},
        {"UnknownFinal", "\x1b[99Sx", escThen("[99Sx")},
        {"UnknownModifiedFinal", "\x1b[1;2Xx", escThen("[1;2Xx")},
        {"UnknownLetterWithNumber", "\x1b[5Ax", escThen("[5Ax")},
        {"PrivateParameter", "\x1b[?1ux", escThen("[?1ux")},
        {"DeviceAttributes", "\x1b[>0;276;0cx", escThen("[>0;276;0cx")},
        {"PasteStart", "\x1b[200~x", escThen("[200~x")},
        {"ThreeParameters", "\x1b[1;5;7Cx", escThen("[1;5;7Cx")},
        {"SecondFieldAfterNone", "\x1b[;;5Ax", escThen("[;;5Ax")},
        {"FiveDigitNumber", "\x1b[12345~x", escThen("[12345~x")},
        {"Intermediate", "\x1b[ Ax", escThen("[ Ax")},
        {"FocusIn", "\x1b[Ix", escThen("[Ix")},
        {"ModeReportDollar", "\x1b[?1;2$yx", escThen("[?1;2$yx")},
        {"DollarAfterTwoNumbers", "\x1b[1;2$yx", escThen("[1;2$yx")},
        {"DollarAfterPrivate", "\x1b[?1$yx", escThen("[?1$yx")},
        {"DollarAfterLongNumber", "\x1b[12345$yx", escThen("[12345$yx")},
        {"DollarEndingOverLong", "\x1b[" + std::string(40, '1') + "$;yx",
         escThen("[" + std::string(40, '1') + "$;yx")},
        {"UnknownSs3", "\x1bOZx", escThen("OZx")},
        {"UnknownSs3Tilde", "\x1bO2~x", escThen("O2~x")},
        {"Ss3TwoFieldsAfterTwo", "\x1bO2;5Ax", escThen("O2;5Ax")},
        {"UnknownLinux", "\x1b[[Zx", escThen("[[Zx")},
        {"SgrMouseFourFields", "\x1b[<0;1;1;1Mx", escThen("[<0;1;1;1Mx")},
        {"SgrMouseOtherFinal", "\x1b[<0;1;1Rx", escThen("[<0;1;1Rx")},
        {"UrxvtMouseOtherFinal", "\x1b[32;1;1Rx", escThen("[32;1;1Rx")},
        {"OverLong", "\x1b[" + std::string(40, '1') + ";2Sx", escThen("[" + std::string(40, '1') + ";2Sx")},
        {"OverLongRepeated", "\x1b[" + std::string(100, ';') + "S" + "\x1b[" + std::string(35, '9') + "Dx",
         joined(escThen("[" + std::string(100, ';') + "S"), escThen("[" + std::string(35, '9') + "Dx"))},
        // Text that spells a sequence a key sends is that key: the menu
        // guards what follows it.
        {"EscThenOdds", "\x1bOdds", {extendedKey(0x73), byteKey('d'), byteKey('s')}},
        {"EscThenBracketCapitalS", "\x1b[Ss", {extendedKey(0x3E), byteKey('s')}},
        {"EscThenOSs", "\x1bOSs", {extendedKey(0x3E), byteKey('s')}},
        // Shift-Tab, as DOS reports it.
        {"ShiftTab", "\x1b[Zx", {extendedKey(0x0F), x}},
        // A control, an Esc or a character inside: the Esc was typed before them.
        {"ControlInside", "\x1b[1;\x03", joined(escThen("[1;"), {byteKey(0x03)})},
        {"EscInside", "\x1b[1\x1b[A", joined(escThen("[1"), {extendedKey(0x48)})},
        {"EnterInside", "\x1b[\rx", escThen("[\rx")},
        {"DeleteInside", "\x1bO\x7fx", {esc, byteKey('O'), byteKey(0x08), x}},
        {"Utf8Inside", "\x1b[\xc3\xa9", {esc, byteKey('['), byteKey(0x82)}},
        {"LinuxFormControl", "\x1b[[\x03", joined(escThen("[["), {byteKey(0x03)})},
        {"OverLongControl", "\x1b[" + std::string(40, '1') + "\x03",
         joined(escThen("[" + std::string(40, '1')), {byteKey(0x03)})},
        {"OverLongEsc", "\x1b[" + std::string(40, '1') + "\x1b[Bx",
         joined(escThen("[" + std::string(40, '1')), {extendedKey(0x50), x})},
        // Typed characters.
        {"Utf8SmallEAcute", "\xc3\xa9", {byteKey(0x82)}},
        {"Utf8CapitalADiaeresis", "\xc3\x84", {byteKey(0x8E)}},
        {"Utf8Square", "\xe2\x96\xa0", {byteKey(0xFE)}},
        {"Utf8NoBreakSpace", "\xc2\xa0", {byteKey(0xFF)}},
        {"Utf8Euro", "\xe2\x82\xacx", {x}},
        {"Utf8ArrowGlyph", "\xe2\x86\x92x", {x}},
        {"Utf8Emoji", "\xf0\x9f\x98\x80x", {x}},
        {"Utf8LoneContinuation", "\x80x", {x}},
        {"Utf8LeadThenAscii", "\xc3x", {x}},
        {"Utf8Overlong", "\xc0\xafx", {x}},
        {"Utf8OverlongSlash", "\xe0\x80\xafx", {x}},
        {"Utf8OverlongFourBytes", "\xf0\x80\x80\xafx", {x}},
        {"Utf8Surrogate", "\xed\xa0\x80x", {x}},
        {"Utf8PastLastCodePoint", "\xf4\x90\x80\x80x", {x}},
        {"BytesHigh", "\x82", {byteKey(0x82)}, bytesMode},
        {"BytesUtf8PairIsTwoKeys", "\xc3\xa9", {byteKey(0xC3), byteKey(0xA9)}, bytesMode},
        {"BytesEscHigh", "\x1b\xe9x", {esc, byteKey(0xE9), x}, bytesMode},
        {"PipeEscLineFeed", "\x1b\ns", {esc, enter, byteKey('s')}, pipeMode},
        // Line ends from a pipe.
        {"PipeLineFeed", "\n", {enter}, pipeMode},
        {"PipeCrLf", "\r\n", {enter}, pipeMode},
        {"PipeCrLfLf", "\r\n\n", {enter, enter}, pipeMode},
        {"PipeCrCrLf", "\r\r\n", {enter, enter}, pipeMode},
        {"PipeLines", "a\nb", {byteKey('a'), enter, byteKey('b')}, pipeMode},
        {"PipeKeyBetween", "\r\x1b[A\n", {enter, extendedKey(0x48), enter}, pipeMode},
        // Mouse reports go whole, whatever their bytes would be as keys. X10:
        // button, column and row as 32 + the value, so clicks in columns 35
        // and 51 carry 'C' and 'S', and columns past 95 bytes of 0x80 and up.
        {"X10PressInColumn51", "\x1b[M S&x", {x}},
        {"X10PressInColumn35", "\x1b[M C&x", {x}},
        {"X10Release", "\x1b[M#S&x", {x}},
        {"X10ColumnAsUtf8Lead", "\x1b[M \xc3\xa9x", {x}},
        {"X10FarCorner", "\x1b[M\xff\xff\xffx", {x}},
        {"X10ColumnAsEsc", "\x1b[M \x1b[x", {x}},
        {"X10BytesLikeArrow", "\x1b[M\x1b[Ax", {x}},
        {"X10BytesLikeReport", "\x1b[M[M[x", {x}},
        {"X10ControlBytes", "\x1b[M\r\x03\x7fx", {x}},
        {"X10ZeroBytes", "\x1b[M\x00\x00\x00x"s, {x}},
        {"X10TwoReports", "\x1b[M CS\x1b[M#CSx", {x}},
        {"X10ThenArrow", "\x1b[M SS\x1b[A", {extendedKey(0x48)}},
        {"X10InBytesMode", "\x1b[M \xa0\xc3x", {x}, bytesMode},
        {"X10LineFeedFromPipe", "\x1b[M\n\r\nx", {x}, pipeMode},
        {"SgrPress", "\x1b[<0;67;6Mx", {x}},
        {"SgrRelease", "\x1b[<0;51;6mx", {x}},
        {"SgrWheel", "\x1b[<65;200;100Mx", {x}},
        {"UrxvtPress", "\x1b[32;67;6Mx", {x}},
        {"UrxvtPressSmall", "\x1b[32;1;1Mx", {x}},
    };
}

// The function keys and the modified forms of every key, from the scan
// codes a DOS keyboard gives.
std::vector<KeyCase> modifiedCases()
{
    std::vector<KeyCase> cases;
    struct Modifier {
        int m;
        const char* name;
    };
    const Modifier modifiers[] = {{2, "Shift"}, {3, "Alt"}, {5, "Ctrl"}, {6, "CtrlShift"}, {9, "Meta"}};
    auto expect = [](int m, int plain, int shift, int alt, int ctrl) {
        switch (m) {
        case 2: return shift;
        case 3: return alt;
        case 5: return ctrl;
        default: return plain;
        }
    };

    const int vtNumbers[12] = {0, 0, 0, 0, 15, 17, 18, 19, 20, 21, 23, 24};
    for (int f = 0; f < 12; ++f) {
        const int plain = f < 10 ? 0x3B + f : 0x85 + (f - 10);
        const int shift = f < 10 ? 0x54 + f : 0x87 + (f - 10);
        const int ctrl = f < 10 ? 0x5E + f : 0x89 + (f - 10);
        const int alt = f < 10 ? 0x68 + f : 0x8B + (f - 10);
        const std::string fname = "F" + std::to_string(f + 1);
        for (const Modifier& mod : modifiers) {
            const std::string m = std::to_string(mod.m);
            const std::string bytes = f < 4 ? "\x1b[1;" + m + std::string(1, static_cast<char>('P' + f))
                                            : "\x1b[" + std::to_string(vtNumbers[f]) + ";" + m + "~";
            cases.push_back({"Xterm" + std::string(mod.name) + fname,
                             bytes,
                             {extendedKey(expect(mod.m, plain, shift, alt, ctrl))}});
        }
        const int rxvt = f < 5 ? 11 + f : vtNumbers[f];
        cases.push_back({"RxvtCtrl" + fname, "\x1b[" + std::to_string(rxvt) + "^", {extendedKey(ctrl)}});
    }

    struct Lettered {
        const char* name;
        char final;
        int plain;
        int ctrl;
    };
    const Lettered lettered[] = {
        {"Up", 'A', 0x48, 0x8D},   {"Down", 'B', 0x50, 0x91}, {"Right", 'C', 0x4D, 0x74},
        {"Left", 'D', 0x4B, 0x73}, {"Home", 'H', 0x47, 0x77}, {"End", 'F', 0x4F, 0x75},
    };
    for (const Lettered& key : lettered)
        for (const Modifier& mod : modifiers)
            cases.push_back({"Xterm" + std::string(mod.name) + key.name,
                             "\x1b[1;" + std::to_string(mod.m) + key.final,
                             {extendedKey(expect(mod.m, key.plain, key.plain, key.plain, key.ctrl))}});

    struct Numbered {
        const char* name;
        int number;
        int plain;
        int ctrl;
    };
    const Numbered numbered[] = {
        {"Home1", 1, 0x47, 0x77}, {"Home7", 7, 0x47, 0x77}, {"End4", 4, 0x4F, 0x75}, {"End8", 8, 0x4F, 0x75},
        {"Ins", 2, 0x52, 0x52},   {"Del", 3, 0x53, 0x53},   {"PgUp", 5, 0x49, 0x84}, {"PgDn", 6, 0x51, 0x76},
    };
    for (const Numbered& key : numbered) {
        const std::string n = std::to_string(key.number);
        for (const Modifier& mod : modifiers)
            cases.push_back({"Xterm" + std::string(mod.name) + key.name,
                             "\x1b[" + n + ";" + std::to_string(mod.m) + "~",
                             {extendedKey(expect(mod.m, key.plain, key.plain, key.plain, key.ctrl))}});
        cases.push_back({"RxvtCtrl" + std::string(key.name), "\x1b[" + n + "^", {extendedKey(key.ctrl)}});
        cases.push_back({"RxvtShift" + std::string(key.name), "\x1b[" + n + "$", {extendedKey(key.plain)}});
    }
    return cases;
}

std::vector<KeyCase> allCases()
{
    std::vector<KeyCase> cases = handWrittenCases();
    for (KeyCase& c : modifiedCases())
        cases.push_back(std::move(c));
    return cases;
}

class KeyDecoderTableTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoderTableTest, DecodesWhole)
{
    const KeyCase& c = GetParam();
    EXPECT_EQ(visibleKeys(decodeChunks(c.mode, {c.bytes})), visibleKeys(c.keys));
}

TEST_P(KeyDecoderTableTest, DecodesTheSameWhenSplitAnywhere)
{
    const KeyCase& c = GetParam();
    for (std::size_t at = 1; at < c.bytes.size(); ++at)
        EXPECT_EQ(visibleKeys(decodeChunks(c.mode, {c.bytes.substr(0, at), c.bytes.substr(at)})),
                  visibleKeys(c.keys))
            << "split at " << at;
    std::vector<std::string> singles;
    for (char b : c.bytes)
        singles.emplace_back(1, b);
    EXPECT_EQ(visibleKeys(decodeChunks(c.mode, singles)), visibleKeys(c.keys)) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(KeyDecoder, KeyDecoderTableTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<KeyCase>& p) { return p.param.name; });

TEST(KeyDecoderTest, DecodesAllCasesAsOneStream)
{
    std::map<Mode, std::pair<std::string, std::vector<Key>>> streams;
    for (const KeyCase& c : allCases()) {
        auto& [bytes, keys] = streams[c.mode];
        bytes += c.bytes;
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
    }
    for (const auto& [mode, stream] : streams)
        EXPECT_EQ(visibleKeys(decodeChunks(mode, {stream.first})), visibleKeys(stream.second))
            << "utf8 " << mode.utf8 << " pipe " << mode.pipe;
}

TEST(KeyDecoderTest, EveryTableRowDecodesToItsKey)
{
    std::set<std::string_view> seen;
    ASSERT_FALSE(Console::escapeSequences().empty());
    for (const Console::EscapeSequence& row : Console::escapeSequences()) {
        SCOPED_TRACE(visible(row.bytes));
        EXPECT_TRUE(seen.insert(row.bytes).second) << "row repeated";
        const std::vector<Key> keys = decodeChunks({}, {std::string(row.bytes)});
        ASSERT_EQ(keys.size(), 1u);
        if (row.modifiers == 0)
            EXPECT_EQ(visible(keys[0]), visible(extendedKey(row.scan)));
        else
            EXPECT_TRUE(keys[0].extended);
    }
}

// After an introducer, whatever byte comes either goes on with a sequence a
// key or a mouse report sends, or shows the Esc was typed before text: then
// the Esc is the Esc key and every byte after it is typed, as it would be
// without it. No sequence that no key sends swallows text, however the
// bytes are split.
TEST(KeyDecoderTest, EveryByteGoesOnWithASequenceOrIsTyped)
{
    const std::string starts[] = {"\x1b[",   "\x1bO",      "\x1b[1;2",     "\x1b[99",     "\x1b[?1",
                                  "\x1b[[",  "\x1b[1;5;7", "\x1b[ ",       "\x1b[5",      "\x1bO5",
                                  "\x1b[1;", "\x1b[<",     "\x1b[<0;51;6", "\x1b[32;51;6"};
    for (const std::string& start : starts)
        for (int b = 0; b < 256; ++b) {
            // An X10 mouse report's ESC [ M takes three more bytes of any value (its own rows).
            if (start == "\x1b[" && b == 'M')
                continue;
            const std::string bytes = start + static_cast<char>(b) + "x";
            SCOPED_TRACE(visible(bytes));
            const std::vector<Key> keys = decodeChunks({}, {bytes});
            const bool report = (start == "\x1b[<0;51;6" && (b == 'M' || b == 'm')) ||
                                ((start == "\x1b[32;51;6" || start == "\x1b[1;5;7") && b == 'M');
            if (report) {
                EXPECT_EQ(visibleKeys(keys), visibleKeys({x}));
            } else if (!(keys.size() == 2 && keys[0].extended && keys[1] == x)) {
                EXPECT_EQ(visibleKeys(keys), visibleKeys(joined({esc}, decodeChunks({}, {bytes.substr(1)}))));
            }
            for (std::size_t at = 1; at < bytes.size(); ++at)
                EXPECT_EQ(visibleKeys(decodeChunks({}, {bytes.substr(0, at), bytes.substr(at)})),
                          visibleKeys(keys))
                    << "split at " << at;
        }
}

// Every start of a sequence a key or a report sends waits for the rest;
// cut off there by idle, it is the Esc key, consumed whole: it may have
// been an Esc typed with text, and no byte of it is typed.
TEST(KeyDecoderTest, EveryStartOfASequenceWaitsAndSettlesAsEsc)
{
    std::vector<std::string> sequences = {"\x1b[23$",      "\x1b[7@",           "\x1bO5P",
                                          "\x1bO1;5A",     "\x1b[;5A",          "\x1b[M S&",
                                          "\x1b[<0;51;6M", "\x1b[<65;200;100m", "\x1b[32;67;6M"};
    for (const Console::EscapeSequence& row : Console::escapeSequences())
        sequences.emplace_back(row.bytes);
    for (const KeyCase& c : modifiedCases())
        sequences.push_back(c.bytes);
    for (const std::string& sequence : sequences)
        for (std::size_t length = 1; length < sequence.size(); ++length) {
            SCOPED_TRACE(visible(sequence.substr(0, length)));
            const std::vector<std::uint8_t> start(sequence.begin(),
                                                  sequence.begin() + static_cast<std::ptrdiff_t>(length));
            KeyDecoder decoder;
            EXPECT_EQ(decodeKey(decoder, start, false).status, DecodeStatus::NeedMore);
            const DecodeResult settled = decodeKey(decoder, start, true);
            EXPECT_EQ(settled.status, DecodeStatus::Decoded);
            EXPECT_EQ(visible(settled.key), visible(esc));
            EXPECT_EQ(settled.consumed, length);
            EXPECT_EQ(decoder.settledHead, sequence.substr(0, length)) << "kept for its tail";
        }
}

// An Esc before any byte that cannot continue a sequence is the Esc key,
// and the bytes after it decode exactly as they do without it.
TEST(KeyDecoderTest, EscBeforeAnyOtherByteIsEscThenThatByte)
{
    for (int b = 0; b < 256; ++b) {
        if (b == '[' || b == 'O')
            continue;
        const std::string rest = static_cast<char>(b) + "x"s;
        for (Mode mode : {Mode{}, bytesMode, pipeMode}) {
            std::vector<Key> expected = {esc};
            for (Key key : decodeChunks(mode, {rest}))
                expected.push_back(key);
            EXPECT_EQ(visibleKeys(decodeChunks(mode, {"\x1b" + rest})), visibleKeys(expected))
                << visible(rest) << " utf8 " << mode.utf8 << " pipe " << mode.pipe;
        }
    }
}

// Random input built from the bytes sequences are made of decodes the same
// however it is cut into reads.
TEST(KeyDecoderTest, RandomInputDecodesTheSameInAnyPieces)
{
    const std::string alphabet =
        "\x1b\x1b\x1b[[[OO0159;;?$^@~ ABCDHPSaxy\x03\x0d\x0a\x7f\x00"s + "\xc3\xa9\xe2\x82\xac\x80\xff"s;
    std::mt19937 random(437);
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const std::size_t length = random() % 60;
        for (std::size_t i = 0; i < length; ++i)
            bytes += alphabet[random() % alphabet.size()];
        // Over-long sequences, some ending in rxvt's '$'.
        if (round % 10 == 0)
            bytes.insert(random() % (bytes.size() + 1), "\x1b[" + std::string(40, '2'));
        if (round % 10 == 5)
            bytes.insert(random() % (bytes.size() + 1), "\x1b[" + std::string(35, '2') + "$");
        for (Mode mode : {Mode{}, bytesMode, pipeMode}) {
            const std::string whole = visibleKeys(decodeChunks(mode, {bytes}));
            std::vector<std::string> pieces;
            for (std::size_t at = 0; at < bytes.size();) {
                const std::size_t size = 1 + random() % 5;
                pieces.push_back(bytes.substr(at, size));
                at += size;
            }
            EXPECT_EQ(visibleKeys(decodeChunks(mode, pieces)), whole) << visible(bytes);
        }
    }
}

struct IdleCase {
    std::string name;
    std::string bytes;
    bool idle;
    DecodeStatus status;
    std::size_t consumed;
    Key key;
};

void PrintTo(const IdleCase& c, std::ostream* os)
{
    *os << c.name << " " << visible(c.bytes) << (c.idle ? " idle" : "");
}

class KeyDecoderIdleTest : public ::testing::TestWithParam<IdleCase> {};

TEST_P(KeyDecoderIdleTest, SettlesIncompleteInputOnlyWhenIdle)
{
    const IdleCase& c = GetParam();
    KeyDecoder decoder;
    const std::vector<std::uint8_t> pending(c.bytes.begin(), c.bytes.end());
    DecodeResult r = decodeKey(decoder, pending, c.idle);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(visible(r.key), visible(c.key));
}

INSTANTIATE_TEST_SUITE_P(
    KeyDecoder, KeyDecoderIdleTest,
    ::testing::Values(
        IdleCase{"Empty", "", false, DecodeStatus::NeedMore, 0, {}},
        IdleCase{"EmptyIdle", "", true, DecodeStatus::NeedMore, 0, {}},
        IdleCase{"LoneEsc", "\x1b", false, DecodeStatus::NeedMore, 0, {}},
        IdleCase{"LoneEscIdle", "\x1b", true, DecodeStatus::Decoded, 1, esc},
        IdleCase{"EscEsc", "\x1b\x1b", false, DecodeStatus::Decoded, 1, esc},
        IdleCase{"Csi", "\x1b[", false, DecodeStatus::NeedMore, 0, {}},
        IdleCase{"CsiIdle", "\x1b[", true, DecodeStatus::Decoded, 2, esc},
        IdleCase{"PartialModifiedIdle", "\x1b[1;5", true, DecodeStatus::Decoded, 5, esc},
        IdleCase{"Ss3Idle", "\x1bO", true, DecodeStatus::Decoded, 2, esc},
        IdleCase{"LinuxIdle", "\x1b[[", true, DecodeStatus::Decoded, 3, esc},
        IdleCase{"CompleteWithMore", "\x1b[Ax", false, DecodeStatus::Decoded, 3, extendedKey(0x48)},
        IdleCase{"Utf8Partial", "\xc3", false, DecodeStatus::NeedMore, 0, {}},
        IdleCase{"Utf8PartialIdle", "\xc3", true, DecodeStatus::Drop, 1, {}},
        IdleCase{"Utf8ThreeOfFourIdle", "\xf0\x9f\x98", true, DecodeStatus::Drop, 3, {}},
        IdleCase{"EscLetter", "\x1bl", false, DecodeStatus::Decoded, 1, esc},
        IdleCase{"EscBeforePartialUtf8", "\x1b\xc3", false, DecodeStatus::Decoded, 1, esc},
        IdleCase{"FifthDigitIsTyped", "\x1b[" + std::string(40, '1'), false, DecodeStatus::Decoded, 1, esc},
        IdleCase{"TextAfterCsi", "\x1b[ ", false, DecodeStatus::Decoded, 1, esc},
        IdleCase{"TextAfterCsiIdle", "\x1b[ ", true, DecodeStatus::Decoded, 1, esc},
        IdleCase{"UrxvtReportStart", "\x1b[32;67;6", false, DecodeStatus::NeedMore, 0, {}},
        IdleCase{"X10Start", "\x1b[M", false, DecodeStatus::NeedMore, 0, {}},
        IdleCase{"X10TwoOfThree", "\x1b[M S", false, DecodeStatus::NeedMore, 0, {}},
        IdleCase{"X10StartIdle", "\x1b[M", true, DecodeStatus::Decoded, 3, esc},
        IdleCase{"X10TwoOfThreeIdle", "\x1b[M S", true, DecodeStatus::Decoded, 5, esc},
        IdleCase{"X10Whole", "\x1b[M SSx", false, DecodeStatus::Drop, 6, {}}),
    [](const ::testing::TestParamInfo<IdleCase>& p) { return p.param.name; });

// Input that comes in reads with pauses between them: `idle` settles what
// is pending after the read; `late` says the read comes after the settled
// head's tail could still be expected, as the console tells the decoder by
// emptying the head.
struct TimedRead {
    std::string bytes;
    bool idle = false;
    bool late = false;
};

struct SettledTailCase {
    std::string name;
    std::vector<TimedRead> reads;
    std::vector<Key> keys;
};

void PrintTo(const SettledTailCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<Key> decodeTimed(const std::vector<TimedRead>& reads)
{
    KeyDecoder decoder;
    std::vector<std::uint8_t> pending;
    std::vector<Key> keys;
    for (const TimedRead& read : reads) {
        if (read.late)
            decoder.settledHead.clear();
        pending.insert(pending.end(), read.bytes.begin(), read.bytes.end());
        for (;;) {
            DecodeResult r = decodeKey(decoder, pending, read.idle);
            if (r.status == DecodeStatus::NeedMore)
                break;
            if (r.status == DecodeStatus::Decoded)
                keys.push_back(r.key);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(r.consumed));
        }
        EXPECT_TRUE(!read.idle || pending.empty()) << "idle left bytes pending";
    }
    return keys;
}

class KeyDecoderSettledTailTest : public ::testing::TestWithParam<SettledTailCase> {};

// A slow link can deliver ESC, a pause longer than the idle delay, then the
// rest of the sequence: the Esc has been given, the rest must not be typed
// ('C', 'D' and 'S' would act in the menu).
TEST_P(KeyDecoderSettledTailTest, RestOfASettledSequenceIsNeverTyped)
{
    const SettledTailCase& c = GetParam();
    EXPECT_EQ(visibleKeys(decodeTimed(c.reads)), visibleKeys(c.keys));
}

INSTANTIATE_TEST_SUITE_P(
    KeyDecoder, KeyDecoderSettledTailTest,
    ::testing::Values(
        SettledTailCase{"CsiAfterLoneEsc", {{"\x1b", true}, {"[A"}, {"x"}}, {esc, x}},
        SettledTailCase{"Ss3AfterLoneEsc", {{"\x1b", true}, {"OCx"}}, {esc, x}},
        SettledTailCase{"TailInPieces", {{"\x1b", true}, {"["}, {"1;5"}, {"Sx"}}, {esc, x}},
        SettledTailCase{"TailCutOffAgain", {{"\x1b", true}, {"[1", true}, {";5S"}, {"x"}}, {esc, x}},
        SettledTailCase{"MouseReportAfterLoneEsc", {{"\x1b", true}, {"[M CSx"}}, {esc, x}},
        SettledTailCase{"RestOfCutOffCsi", {{"\x1b[", true}, {"Cx"}}, {esc, x}},
        SettledTailCase{"RestOfCutOffModifiedKey", {{"\x1b[1;", true}, {"5D"}, {"x"}}, {esc, x}},
        SettledTailCase{"RestOfCutOffMouseReport", {{"\x1b[M S", true}, {"&x"}}, {esc, x}},
        SettledTailCase{"RestOfCutOffLinuxKey", {{"\x1b[[", true}, {"Ax"}}, {esc, x}},
        // What cannot continue the head is a key of its own.
        SettledTailCase{"LetterAfterLoneEsc", {{"\x1b", true}, {"sx"}}, {esc, byteKey('s'), x}},
        SettledTailCase{"EscAfterLoneEsc", {{"\x1b", true}, {"\x1b[A"}}, {esc, extendedKey(0x48)}},
        SettledTailCase{"EnterAfterCutOffCsi", {{"\x1b[", true}, {"\rx"}}, {esc, enter, x}},
        SettledTailCase{"LetterAfterCutOffCsi", {{"\x1b[", true}, {"sx"}}, {esc, byteKey('s'), x}},
        SettledTailCase{"ArrowAfterCutOffCsi", {{"\x1b[1", true}, {"\x1b[Bx"}}, {esc, extendedKey(0x50), x}},
        // Once the head is given up, a bracket and a letter are typing.
        SettledTailCase{
            "LateBracket", {{"\x1b", true}, {"[A", false, true}}, {esc, byteKey('['), byteKey('A')}},
        // One tail only: what follows it is decoded afresh.
        SettledTailCase{
            "SecondBracketIsTyped", {{"\x1b", true}, {"[A[A"}}, {esc, byteKey('['), byteKey('A')}}),
    [](const ::testing::TestParamInfo<SettledTailCase>& p) { return p.param.name; });

}   // namespace
