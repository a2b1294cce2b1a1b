#include "core/KeySequences.h"

#include <array>
#include <string>
#include <string_view>

#include "core/KeyDecoder.h"

namespace Console {

namespace {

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
    // Shift-Tab, which DOS reports as an extended key: xterm, the Linux
    // console, rxvt, tmux, screen.
    {"\x1b[Z", Scan::ShiftTab, 0},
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

// The numeric fields of a key's sequence: at most two, each missing (-1)
// or a number of at most four digits. Nothing for anything else.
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

// The key of a complete sequence: ESC, the introducer, the numeric fields
// (`middle`), the final byte. Nothing when no key sends it.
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

// The row of the table with exactly these bytes: its key, unmodified.
std::optional<std::uint8_t> tableKey(std::string_view bytes)
{
    for (const EscapeSequence& row : sequenceTable)
        if (row.bytes == bytes)
            return modifiedScan(row.scan, row.modifiers);
    return std::nullopt;
}

SequenceScan wholeSequence(std::size_t length, std::optional<std::uint8_t> scan)
{
    return {SequenceShape::Whole, length, scan};
}

constexpr SequenceScan prefix{};
constexpr SequenceScan broken{SequenceShape::Broken, 0, std::nullopt};

// The sequences with numeric fields between the introducer and the final
// byte: a key's after ESC [ (with urxvt's mouse report, the one of three
// fields), a key's after ESC O, and the SGR mouse report after ESC [ <.
enum class Form { Csi, Ss3, SgrMouse };

// The fields read so far: up to three, of up to four digits each, which is
// all any of those sequences has.
struct Fields {
    std::size_t count = 1;
    std::array<int, 3> digits{};
    std::array<int, 3> values{};
};

constexpr int maxFieldDigits = 4;

bool isDigit(std::uint8_t b)
{
    return b >= '0' && b <= '9';
}

// Whether a digit or ';' can continue the fields of a sequence of this form.
bool continuesFields(Form form, const Fields& fields, std::uint8_t b)
{
    if (b != ';')
        return fields.digits[fields.count - 1] < maxFieldDigits;
    switch (form) {
    // ESC [ 1 ; m A and ESC [ n ; m ~ have two fields; only urxvt's mouse
    // report, ESC [ b ; x ; y M, has a third, after two numbers.
    case Form::Csi:
        return fields.count == 1 || (fields.count == 2 && fields.digits[0] > 0 && fields.digits[1] > 0);
    // ESC O 1 ; m A: the key number of a lettered key is 1 or left out.
    case Form::Ss3: return fields.count == 1 && (fields.digits[0] == 0 || fields.values[0] == 1);
    case Form::SgrMouse: return fields.count < 3;
    }
    return false;
}

// The sequence that `final`, the byte after the fields, ends at `length`
// bytes; Broken when it ends none.
SequenceScan finishFields(Form form, std::span<const std::uint8_t> pending, std::size_t fieldsAt,
                          const Fields& fields, std::size_t length)
{
    const std::uint8_t final = pending[length - 1];
    if (form == Form::SgrMouse)
        return fields.count == 3 && (final == 'M' || final == 'm') ? wholeSequence(length, std::nullopt)
                                                                   : broken;
    if (fields.count == 3)
        return final == 'M' && fields.digits[2] > 0 ? wholeSequence(length, std::nullopt) : broken;
    // rxvt's Shift form ends a bare key number: ESC [ 2 3 $.
    if (final == '$' && fields.count != 1)
        return broken;
    const auto middle = pending.subspan(fieldsAt, length - 1 - fieldsAt);
    std::optional<std::uint8_t> scan = lookUpSequence(static_cast<char>(pending[1]), middle, final);
    return scan ? wholeSequence(length, scan) : broken;
}

// The fields from `fieldsAt` on and the byte that ends them.
SequenceScan scanFields(Form form, std::span<const std::uint8_t> pending, std::size_t fieldsAt)
{
    Fields fields;
    for (std::size_t at = fieldsAt; at < pending.size(); ++at) {
        const std::uint8_t b = pending[at];
        if (!isDigit(b) && b != ';')
            return finishFields(form, pending, fieldsAt, fields, at + 1);
        if (!continuesFields(form, fields, b))
            return broken;
        const std::size_t field = fields.count - 1;
        if (b == ';') {
            ++fields.count;
        } else {
            ++fields.digits[field];
            fields.values[field] = fields.values[field] * 10 + (b - '0');
        }
    }
    return prefix;
}

}   // namespace

SequenceScan scanSequence(std::span<const std::uint8_t> pending)
{
    const std::size_t n = pending.size();
    if (pending[1] == '[' && n > 2) {
        switch (pending[2]) {
        // The Linux console's F1 to F5, ESC [ [ A to ESC [ [ E: one letter follows.
        case '[': {
            if (n == 3)
                return prefix;
            const std::optional<std::uint8_t> scan =
                tableKey(std::string_view(reinterpret_cast<const char*>(pending.data()), 4));
            return scan ? wholeSequence(4, scan) : broken;
        }
        // An X10 mouse report. Its three bytes can be anything, letters the
        // menu acts on among them (a click in column 51 sends 'S').
        case 'M': return n < x10ReportLength ? prefix : wholeSequence(x10ReportLength, std::nullopt);
        case '<': return scanFields(Form::SgrMouse, pending, 3);
        default: break;
        }
    }
    return scanFields(pending[1] == '[' ? Form::Csi : Form::Ss3, pending, 2);
}

std::span<const EscapeSequence> escapeSequences()
{
    return sequenceTable;
}

}   // namespace Console
