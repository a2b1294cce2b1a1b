#include "terminal/pure/KeyDecoder.h"

#include <array>
#include <optional>
#include <vector>

#include "terminal/pure/Cp437.h"

namespace Console {

namespace {

constexpr std::uint8_t escByte = 0x1B;

// ESC [ M, then the button, the column and the row, each a raw byte.
constexpr std::size_t x10ReportLength = 6;

// The sequences terminals send for the keys the program knows, in their
// plain form. A modifier parameter ("1;5" in ESC [ 1 ; 5 C, "3;5" in
// ESC [ 3 ; 5 ~) is taken off before the look-up and applied after it, and
// rxvt's finals '^' (Ctrl), '$' (Shift) and '@' (Ctrl-Shift) are looked up
// as '~', so one row serves every modified form of its key.
constexpr EscapeSequence sequenceTable[] = {
    // Cursor keys in normal cursor mode: xterm, the Linux console, rxvt, tmux, screen.
    {"\x1b[A", Scan::Up, 0},
    {"\x1b[B", Scan::Down, 0},
    {"\x1b[C", Scan::Right, 0},
    {"\x1b[D", Scan::Left, 0},
    // Cursor keys in application cursor mode: xterm, rxvt, tmux, screen.
    {"\x1bOA", Scan::Up, 0},
    {"\x1bOB", Scan::Down, 0},
    {"\x1bOC", Scan::Right, 0},
    {"\x1bOD", Scan::Left, 0},
    // Shifted cursor keys: rxvt, urxvt.
    {"\x1b[a", Scan::Up, Modifier::Shift},
    {"\x1b[b", Scan::Down, Modifier::Shift},
    {"\x1b[c", Scan::Right, Modifier::Shift},
    {"\x1b[d", Scan::Left, Modifier::Shift},
    // Ctrl with the cursor keys: rxvt, urxvt.
    {"\x1bOa", Scan::Up, Modifier::Ctrl},
    {"\x1bOb", Scan::Down, Modifier::Ctrl},
    {"\x1bOc", Scan::Right, Modifier::Ctrl},
    {"\x1bOd", Scan::Left, Modifier::Ctrl},
    // Home and End in normal cursor mode: xterm; tmux with xterm keys.
    {"\x1b[H", Scan::Home, 0},
    {"\x1b[F", Scan::End, 0},
    // Home and End in application cursor mode: xterm.
    {"\x1bOH", Scan::Home, 0},
    {"\x1bOF", Scan::End, 0},
    // Home and End as the editing keypad's Find and Select: the Linux console, tmux, screen.
    {"\x1b[1~", Scan::Home, 0},
    {"\x1b[4~", Scan::End, 0},
    // Home and End: rxvt, urxvt.
    {"\x1b[7~", Scan::Home, 0},
    {"\x1b[8~", Scan::End, 0},
    // The editing keypad: xterm, the Linux console, rxvt, tmux, screen.
    {"\x1b[2~", Scan::Ins, 0},
    {"\x1b[3~", Scan::Del, 0},
    {"\x1b[5~", Scan::PgUp, 0},
    {"\x1b[6~", Scan::PgDn, 0},
    // F1 to F4: xterm, tmux, screen.
    {"\x1bOP", Scan::F1, 0},
    {"\x1bOQ", Scan::F1 + 1, 0},
    {"\x1bOR", Scan::F1 + 2, 0},
    {"\x1bOS", Scan::F1 + 3, 0},
    // F1 to F4 with a modifier, ESC [ 1 ; m P: xterm.
    {"\x1b[P", Scan::F1, 0},
    {"\x1b[Q", Scan::F1 + 1, 0},
    {"\x1b[R", Scan::F1 + 2, 0},
    {"\x1b[S", Scan::F1 + 3, 0},
    // F1 to F5: the Linux console.
    {"\x1b[[A", Scan::F1, 0},
    {"\x1b[[B", Scan::F1 + 1, 0},
    {"\x1b[[C", Scan::F1 + 2, 0},
    {"\x1b[[D", Scan::F1 + 3, 0},
    {"\x1b[[E", Scan::F1 + 4, 0},
    // F1 to F4: rxvt, urxvt, and the older xterm function-key mode.
    {"\x1b[11~", Scan::F1, 0},
    {"\x1b[12~", Scan::F1 + 1, 0},
    {"\x1b[13~", Scan::F1 + 2, 0},
    {"\x1b[14~", Scan::F1 + 3, 0},
    // F5 to F12: xterm, the Linux console, rxvt, tmux, screen.
    {"\x1b[15~", Scan::F1 + 4, 0},
    {"\x1b[17~", Scan::F1 + 5, 0},
    {"\x1b[18~", Scan::F1 + 6, 0},
    {"\x1b[19~", Scan::F1 + 7, 0},
    {"\x1b[20~", Scan::F1 + 8, 0},
    {"\x1b[21~", Scan::F1 + 9, 0},
    {"\x1b[23~", Scan::F11, 0},
    {"\x1b[24~", Scan::F12, 0},
    // Shift-F3 to Shift-F10, sent as F13 to F20 (Shift-F1 and Shift-F2 come
    // as F11 and F12): rxvt, urxvt, the Linux console.
    {"\x1b[25~", Scan::F1 + 2, Modifier::Shift},
    {"\x1b[26~", Scan::F1 + 3, Modifier::Shift},
    {"\x1b[28~", Scan::F1 + 4, Modifier::Shift},
    {"\x1b[29~", Scan::F1 + 5, Modifier::Shift},
    {"\x1b[31~", Scan::F1 + 6, Modifier::Shift},
    {"\x1b[32~", Scan::F1 + 7, Modifier::Shift},
    {"\x1b[33~", Scan::F1 + 8, Modifier::Shift},
    {"\x1b[34~", Scan::F1 + 9, Modifier::Shift},
};

DecodeResult decoded(Key key, std::size_t consumed)
{
    return {DecodeStatus::Decoded, key, consumed};
}

DecodeResult dropped(std::size_t consumed)
{
    return {DecodeStatus::Drop, {}, consumed};
}

DecodeResult needMore()
{
    return {DecodeStatus::NeedMore, {}, 0};
}

// Idle has cut off the sequence that is all of `pending`: dropped, and kept
// for a tail that may still come.
DecodeResult settleCutOff(KeyDecoder& decoder, std::span<const std::uint8_t> pending)
{
    decoder.settledHead.assign(pending.begin(), pending.end());
    return dropped(pending.size());
}

bool isParameterOrIntermediate(std::uint8_t b)
{
    return b >= 0x20 && b <= 0x3F;
}
bool isFinal(std::uint8_t b)
{
    return b >= 0x40 && b <= 0x7E;
}

// The number of a function key F1 to F12 counted from 0, or -1.
int functionKeyIndex(std::uint8_t scan)
{
    if (scan >= Scan::F1 && scan <= Scan::F10)
        return scan - Scan::F1;
    if (scan == Scan::F11 || scan == Scan::F12)
        return 10 + (scan - Scan::F11);
    return -1;
}

std::uint8_t functionKey(int index, std::uint8_t firstTen, std::uint8_t lastTwo)
{
    return static_cast<std::uint8_t>(index < 10 ? firstTen + index : lastTwo + (index - 10));
}

// The DOS scan code of the key with exactly these modifiers held. Only Ctrl,
// Shift or Alt alone have codes, and not for every key; any other case is
// the plain key, so that Shift-Up still moves up.
std::uint8_t modifiedScan(std::uint8_t scan, unsigned modifiers)
{
    const int fkey = functionKeyIndex(scan);
    if (modifiers == Modifier::Shift && fkey >= 0)
        return functionKey(fkey, Scan::ShiftF1, Scan::ShiftF11);
    if (modifiers == Modifier::Alt && fkey >= 0)
        return functionKey(fkey, Scan::AltF1, Scan::AltF11);
    if (modifiers != Modifier::Ctrl)
        return scan;
    if (fkey >= 0)
        return functionKey(fkey, Scan::CtrlF1, Scan::CtrlF11);
    switch (scan) {
    case Scan::Left: return Scan::CtrlLeft;
    case Scan::Right: return Scan::CtrlRight;
    case Scan::Up: return Scan::CtrlUp;
    case Scan::Down: return Scan::CtrlDown;
    case Scan::Home: return Scan::CtrlHome;
    case Scan::End: return Scan::CtrlEnd;
    case Scan::PgUp: return Scan::CtrlPgUp;
    case Scan::PgDn: return Scan::CtrlPgDn;
    default: return scan;
    }
}

// xterm's modifier parameter m stands for the bits m - 1.
unsigned modifierBits(int m)
{
    return m >= 1 ? static_cast<unsigned>(m - 1) : 0u;
}

// The numeric parameters of a sequence: at most two, each missing (-1) or
// a number of at most four digits. Nothing for any other parameter bytes
// ('?', '<', ':' and the like belong to sequences no key sends).
struct Parameters {
    int count = 0;
    std::array<int, 2> values{-1, -1};
};

std::optional<Parameters> parseParameters(std::span<const std::uint8_t> bytes)
{
    Parameters params;
    if (bytes.empty())
        return params;
    params.count = 1;
    int digits = 0;
    for (std::uint8_t b : bytes) {
        if (b == ';') {
            if (params.count == 2)
                return std::nullopt;
            ++params.count;
            digits = 0;
            continue;
        }
        if (b < '0' || b > '9' || ++digits > 4)
            return std::nullopt;
        int& value = params.values[static_cast<std::size_t>(params.count - 1)];
        value = (value < 0 ? 0 : value * 10) + (b - '0');
    }
    return params;
}

// The key of a complete, well-formed sequence: ESC, the introducer, the
// parameter and intermediate bytes, the final byte. Nothing when no key
// sends it.
std::optional<std::uint8_t> lookUpSequence(char introducer, std::span<const std::uint8_t> middle,
                                           std::uint8_t final)
{
    std::optional<Parameters> params = parseParameters(middle);
    if (!params)
        return std::nullopt;
    const int first = params->values[0];
    const int second = params->values[1];

    std::string plain = "\x1b";
    plain += introducer;
    unsigned modifiers = 0;
    char plainFinal = static_cast<char>(final);
    switch (final) {
    // clang-format off
    case '^': modifiers = Modifier::Ctrl; plainFinal = '~'; break;
    case '$': modifiers = Modifier::Shift; plainFinal = '~'; break;
    case '@': modifiers = Modifier::Ctrl | Modifier::Shift; plainFinal = '~'; break;
    // clang-format on
    default: break;
    }
    if (plainFinal == '~') {
        // ESC [ n ~ or ESC [ n ; m ~: the key's number, then the modifiers.
        if (first < 0)
            return std::nullopt;
        plain += std::to_string(first);
        modifiers |= modifierBits(second);
    } else if (params->count == 2) {
        // ESC [ 1 ; m A: the key number of a lettered key is always 1.
        if (first >= 0 && first != 1)
            return std::nullopt;
        modifiers |= modifierBits(second);
    } else if (params->count == 1) {
        // ESC O m P: older xterms send the modifiers alone after SS3.
        if (introducer != 'O')
            return std::nullopt;
        modifiers |= modifierBits(first);
    }
    plain += plainFinal;

    for (const EscapeSequence& row : sequenceTable)
        if (row.bytes == plain)
            return modifiedScan(row.scan, row.modifiers | modifiers);
    return std::nullopt;
}

// `pending` starts with ESC and '[' or 'O'.
DecodeResult decodeSequence(KeyDecoder& decoder, std::span<const std::uint8_t> pending, bool idle)
{
    const std::size_t n = pending.size();
    const char introducer = static_cast<char>(pending[1]);

    // The Linux console's F1 to F5, ESC [ [ A to ESC [ [ E: one letter follows.
    if (introducer == '[' && n > 2 && pending[2] == '[') {
        if (n == 3)
            return idle ? settleCutOff(decoder, pending) : needMore();
        if (!isFinal(pending[3]))
            return dropped(3);
        std::string plain = "\x1b[[";
        plain += static_cast<char>(pending[3]);
        for (const EscapeSequence& row : sequenceTable)
            if (row.bytes == plain)
                return decoded(extendedKey(row.scan), 4);
        return dropped(4);
    }

    // An X10 mouse report. Its three bytes can be anything, letters the
    // menu acts on among them (a click in column 51 sends 'S').
    if (introducer == '[' && n > 2 && pending[2] == 'M') {
        if (n < x10ReportLength)
            return idle ? settleCutOff(decoder, pending) : needMore();
        return dropped(x10ReportLength);
    }

    // rxvt ends ESC [ n $ with '$', an intermediate byte elsewhere: right
    // after a bare key number of up to four digits it is taken as the final
    // byte. (Beyond that it stays an intermediate, as it is for the tail of
    // an over-long sequence, so that a sequence decodes the same however
    // its bytes are split.)
    std::size_t end = 2;
    bool digitsOnly = true;
    while (end < n && isParameterOrIntermediate(pending[end])) {
        if (pending[end] == '$' && introducer == '[' && digitsOnly && end > 2 && end <= 6)
            break;
        digitsOnly = digitsOnly && pending[end] >= '0' && pending[end] <= '9';
        ++end;
    }
    // `end` is where the final byte is or would be.
    const bool overLong = end + 1 > maxSequenceLength;
    if (end == n) {
        if (!overLong)
            return idle ? settleCutOff(decoder, pending) : needMore();
        // Too long to hold: drop it now and the rest of it as it comes.
        decoder.discardingSequence = !idle;
        return dropped(n);
    }
    if (!isFinal(pending[end]) && pending[end] != '$')
        return dropped(end);   // a stray byte ends it; that byte is decoded next
    if (overLong)
        return dropped(end + 1);
    std::optional<std::uint8_t> scan = lookUpSequence(introducer, pending.subspan(2, end - 2), pending[end]);
    if (!scan)
        return dropped(end + 1);
    return decoded(extendedKey(*scan), end + 1);
}

// One UTF-8 character: its code page 437 byte, or dropped whole when code
// page 437 lacks it. An invalid lead or continuation byte drops only the
// lead, so that the byte after it is decoded again.
DecodeResult decodeUtf8(std::span<const std::uint8_t> pending, bool idle)
{
    const Utf8Char typed = firstUtf8Char(pending);
    if (typed.kind == Utf8Char::Kind::Cut)
        return idle ? dropped(typed.length) : needMore();
    if (typed.kind == Utf8Char::Kind::Invalid)
        return dropped(1);
    std::optional<std::uint8_t> byte = byteForCodePoint(typed.codePoint);
    if (!byte)
        return dropped(typed.length);
    return decoded(byteKey(*byte), typed.length);
}

// `pending` starts with ESC.
DecodeResult decodeEscape(KeyDecoder& decoder, std::span<const std::uint8_t> pending, bool idle)
{
    if (pending.size() == 1) {
        if (!idle)
            return needMore();
        decoder.settledHead.assign(1, '\x1b');
        return decoded(Keys::esc, 1);
    }
    const std::uint8_t next = pending[1];
    if (next == '[' || next == 'O')
        return decodeSequence(decoder, pending, idle);
    // Nothing else continues a sequence a key sends. The Esc is the Esc key,
    // and what follows it is the next key: no Alt chord means anything here,
    // and swallowing one would let the keys typed right after an Esc (a
    // shell command typed on, or tmux sending Esc and a letter together) act
    // on a menu the user has already left.
    return decoded(Keys::esc, 1);
}

// The rest of the sequence idle settled, when `pending` continues it: dropped
// as its tail. Nothing when `pending` starts something else, which also ends
// the wait for the tail.
std::optional<DecodeResult> dropSettledTail(KeyDecoder& decoder, std::span<const std::uint8_t> pending,
                                            bool idle)
{
    std::string head;
    head.swap(decoder.settledHead);
    // After a lone Esc only an introducer continues a sequence: anything
    // else is the next key.
    if (head.size() == 1 && pending[0] != '[' && pending[0] != 'O')
        return std::nullopt;
    std::vector<std::uint8_t> joined(head.begin(), head.end());
    joined.insert(joined.end(), pending.begin(), pending.end());
    KeyDecoder scratch = decoder;
    DecodeResult whole = decodeEscape(scratch, joined, idle);
    if (whole.status == DecodeStatus::NeedMore) {
        decoder.settledHead = std::move(head);
        return needMore();
    }
    // The head was complete by itself (ESC [ then Enter): `pending` is new.
    if (whole.consumed <= head.size())
        return std::nullopt;
    decoder = std::move(scratch);
    return dropped(whole.consumed - head.size());
}

// Continues discarding an over-long sequence: its parameter and
// intermediate bytes and its final byte. Nothing when a byte that cannot
// belong to it comes first.
std::optional<DecodeResult> discardSequenceTail(KeyDecoder& decoder, std::span<const std::uint8_t> pending,
                                                bool idle)
{
    std::size_t end = 0;
    while (end < pending.size() && isParameterOrIntermediate(pending[end]))
        ++end;
    if (end == pending.size()) {
        decoder.discardingSequence = !idle;
        return end == 0 ? needMore() : dropped(end);
    }
    decoder.discardingSequence = false;
    if (isFinal(pending[end]))
        return dropped(end + 1);
    if (end > 0)
        return dropped(end);
    return std::nullopt;
}

DecodeResult decodeFirst(KeyDecoder& decoder, std::span<const std::uint8_t> pending, bool idle)
{
    if (!decoder.settledHead.empty() && !pending.empty()) {
        if (std::optional<DecodeResult> tail = dropSettledTail(decoder, pending, idle))
            return *tail;
    }
    if (decoder.discardingSequence) {
        if (std::optional<DecodeResult> tail = discardSequenceTail(decoder, pending, idle))
            return *tail;
    }
    if (pending.empty())
        return needMore();

    const std::uint8_t b = pending[0];
    if (b == escByte)
        return decodeEscape(decoder, pending, idle);
    if (b == 0x7F || b == 0x08)
        return decoded(Keys::backspace, 1);   // terminals send either for Backspace
    if (b == 0x0A && decoder.lineFeedIsEnter) {
        // A CR LF pair from a pipe is one line end.
        if (decoder.afterCarriageReturn)
            return dropped(1);
        return decoded(Keys::enter, 1);
    }
    if (b == 0x00)
        return decoded(Keys::ctrlAt, 1);   // Ctrl-Space, as DOS reports Ctrl-@
    if (b >= 0x80 && decoder.utf8)
        return decodeUtf8(pending, idle);
    return decoded(byteKey(b), 1);
}

}   // namespace

std::span<const EscapeSequence> escapeSequences()
{
    return sequenceTable;
}

DecodeResult decodeKey(KeyDecoder& decoder, std::span<const std::uint8_t> pending, bool idle)
{
    DecodeResult result = decodeFirst(decoder, pending, idle);
    if (result.status != DecodeStatus::NeedMore)
        decoder.afterCarriageReturn = result.status == DecodeStatus::Decoded && pending[0] == 0x0D;
    return result;
}

}   // namespace Console
