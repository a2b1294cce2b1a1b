/*
 * Turns a frame's VT byte stream into a list of console operations, and replays such a list to
 * find where the cursor ends up. consoleOpsFromVt walks the bytes once, handing control sequences
 * to addSequence and decoded characters to addText; both append to the same vector, so its order
 * is the order of the bytes. trackCursor takes such a list with a size and a starting place, and
 * does its sums without touching a console. No state is kept between calls, so a sequence or
 * character cut off at the end of one input is not continued by the next.
 */
#include "platform/windows/ConsoleOps.h"

#include <algorithm>
#include <cstddef>

namespace Platform {

namespace {

constexpr char escape = '\x1b';

// The numbers of a control sequence's parameters; an empty one is 0.
std::vector<int> parameters(std::string_view text)
{
    // Starting with one zero means even empty text gives a number, so front() and numbers[0] are
    // valid for the callers. "5;;7" gives 5, 0, 7.
    std::vector<int> numbers(1, 0);
    for (char c : text) {
        // The cap is applied after each digit, so a long run of digits cannot overflow: at most
        // 100000 * 10 + 9 is reached before it is cut back.
        if (c == ';')
            numbers.push_back(0);
        else if (c >= '0' && c <= '9')
            numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 100000);
    }
    return numbers;
}

int countOf(const std::vector<int>& numbers)
{
    // A count left out or given as 0 means one step, so CSI A and CSI 0 A both move up one row.
    return std::max(numbers.front(), 1);
}

void addText(std::vector<ConsoleOp>& ops, char32_t code)
{
    if (ops.empty() || ops.back().kind != ConsoleOp::Kind::Text)
        ops.push_back({ConsoleOp::Kind::Text, 0, 0, {}});
    std::u16string& text = ops.back().text;
    if (code >= 0x10000) {
        // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give 0xD83D and its low ten bits,
        // 0x200, give 0xDE00.
        code -= 0x10000;
        text += static_cast<char16_t>(0xD800 + (code >> 10));
        text += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
        text += static_cast<char16_t>(code);
    }
}

// The operation of one control sequence: `params` between CSI and `final`.
void addSequence(std::vector<ConsoleOp>& ops, std::string_view params, char final)
{
    using Kind = ConsoleOp::Kind;
    // Must come before the test below, which drops the other sequences that start with '?'.
    if (params == "?25" && (final == 'l' || final == 'h')) {
        ops.push_back({Kind::ShowCursor, final == 'h' ? 1 : 0, 0, {}});
        return;
    }
    if (!params.empty() && params.front() == '?')
        return;
    const std::vector<int> numbers = parameters(params);
    switch (final) {
    case 'm': {
        // A sequence gives at most one operation. "0;31" sets both variables but adds only Colour
        // 4; a bare CSI m reads as 0 and brings the default colours back.
        int colour = -1;
        bool reset = false;
        for (int code : numbers) {
            if (code == 0 || code == 39)
                reset = true;
            else if (paletteColourFromSgr(code) >= 0)
                colour = paletteColourFromSgr(code);
        }
        if (colour >= 0)
            ops.push_back({Kind::Colour, colour, 0, {}});
        else if (reset)
            ops.push_back({Kind::DefaultColour, 0, 0, {}});
        return;
    }
    case 'H':
    case 'f':
        // Both coordinates are raised to at least 1, because 0 in a MoveTo means "keep". CSI 5 H
        // goes to row 5, column 1, and CSI H goes home.
        ops.push_back(
            {Kind::MoveTo, std::max(numbers[0], 1), numbers.size() > 1 ? std::max(numbers[1], 1) : 1, {}});
        return;
    case 'A': ops.push_back({Kind::MoveBy, -countOf(numbers), 0, {}}); return;
    case 'B': ops.push_back({Kind::MoveBy, countOf(numbers), 0, {}}); return;
    case 'C': ops.push_back({Kind::MoveBy, 0, countOf(numbers), {}}); return;
    case 'D': ops.push_back({Kind::MoveBy, 0, -countOf(numbers), {}}); return;
    case 'E': ops.push_back({Kind::NextLine, countOf(numbers), 0, {}}); return;
    case 'F': ops.push_back({Kind::NextLine, -countOf(numbers), 0, {}}); return;
    // The 0 leaves the row alone here, and the column in 'd' below; countOf never returns 0, so
    // the other coordinate is always set.
    case 'G': ops.push_back({Kind::MoveTo, 0, countOf(numbers), {}}); return;
    case 'd': ops.push_back({Kind::MoveTo, countOf(numbers), 0, {}}); return;
    case 'J':
        if (numbers[0] == 0)
            ops.push_back({Kind::EraseBelow, 0, 0, {}});
        else if (numbers[0] == 2)
            ops.push_back({Kind::EraseAll, 0, 0, {}});
        return;
    default: return;
    }
}

// The length of the UTF-8 sequence `lead` starts and the bits it carries,
// or 0 for a byte that starts none.
std::size_t utf8Length(unsigned char lead, char32_t& code)
{
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // 0xC0 and 0xC1 are left out since they could only start overlong forms of ASCII. The mask
    // keeps the five bits the lead byte carries.
    if (lead >= 0xC2 && lead <= 0xDF) {
        code = lead & 0x1Fu;
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        code = lead & 0x0Fu;
        return 3;
    }
    // Code points end at U+10FFFF, so no valid lead byte is above 0xF4.
    if (lead >= 0xF0 && lead <= 0xF4) {
        code = lead & 0x07u;
        return 4;
    }
    return 0;
}

}   // namespace

int paletteColourFromSgr(int code)
{
    // Bit 3 marks the bright half and stays in place, while bits 0 and 2 change places. 91 gives
    // base 9, then 8 | 4 = 12.
    int base;
    if (code >= 30 && code <= 37)
        base = code - 30;
    else if (code >= 90 && code <= 97)
        base = code - 90 + 8;
    else
        return -1;
    // ANSI counts red 1, green 2, blue 4; the text palette blue 1, green 2, red 4.
    return (base & 0x8) | ((base & 0x1) << 2) | (base & 0x2) | ((base & 0x4) >> 2);
}

std::vector<ConsoleOp> consoleOpsFromVt(std::string_view bytes)
{
    std::vector<ConsoleOp> ops;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == escape) {
            if (i + 1 < bytes.size() && bytes[i + 1] == 'M') {
                ops.push_back({ConsoleOp::Kind::ReverseIndex, 0, 0, {}});
                i += 2;
                continue;
            }
            if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t end = i + 2;
                while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) < 0x40 ||
                                              static_cast<unsigned char>(bytes[end]) > 0x7E))
                    ++end;
                // A sequence with no final byte before the input ends is dropped; the step to end
                // + 1 then also ends the loop.
                if (end < bytes.size())
                    addSequence(ops, bytes.substr(i + 2, end - i - 2), bytes[end]);
                i = end + 1;
                continue;
            }
            i += i + 1 < bytes.size() ? 2 : 1;   // another escape: the program sends none
            continue;
        }
        // Of the control characters only these four become text; others, a tab among them, are
        // skipped.
        if (byte < 0x20 || byte == 0x7F) {
            if (byte == '\r' || byte == '\n' || byte == '\b' || byte == '\a')
                addText(ops, byte);
            ++i;
            continue;
        }
        char32_t code = 0;
        const std::size_t length = utf8Length(byte, code);
        // The length is checked first, so the loop below cannot read past the end of the input.
        bool whole = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0u) != 0x80u)
                whole = false;
            else
                code = (code << 6) | (next & 0x3Fu);
        }
        // Only the lead byte is skipped, so the bytes after it get their own chance: 0xE2 followed
        // by 'A' loses the first and keeps the 'A'.
        if (!whole) {
            ++i;
            continue;
        }
        addText(ops, code);
        i += length;
    }
    return ops;
}

CursorPlace trackCursor(const std::vector<ConsoleOp>& ops, CursorPlace from, int rows, int cols)
{
    using Kind = ConsoleOp::Kind;
    CursorPlace at = from;
    // std::clamp needs its upper bound to be no less than the lower, hence at least 1 even for a
    // size of 0.
    const auto clampRow = [&](int row) { return std::clamp(row, 1, std::max(rows, 1)); };
    const auto clampCol = [&](int col) { return std::clamp(col, 1, std::max(cols, 1)); };
    for (const ConsoleOp& op : ops) {
        switch (op.kind) {
        case Kind::Text:
            for (char16_t c : op.text) {
                if (c == u'\r') {
                    at.col = 1;
                } else if (c == u'\n') {
                    at.row = clampRow(at.row + 1);
                } else if (c == u'\b') {
                    // A pending wrap counts as standing on the last column: with 80 columns, a
                    // backspace from 81 goes to 79.
                    at.col = std::max(1, std::min(at.col, cols) - 1);
                } else if (c == u'\a' || (c >= 0xDC00 && c <= 0xDFFF)) {
                    // a bell moves nothing; the second half of a pair is the same glyph
                } else {
                    // The wrap happens only when another glyph arrives, so a line that exactly
                    // fills the row and is followed by CR LF moves down one row, not two.
                    if (at.col > cols) {
                        at.col = 1;
                        at.row = clampRow(at.row + 1);
                    }
                    ++at.col;   // cols + 1 after the last column: the wrap is pending
                }
            }
            break;
        case Kind::MoveTo:
            if (op.a > 0)
                at.row = clampRow(op.a);
            // Even a move that keeps the column ends a pending wrap: the clamp brings 81 back to
            // 80.
            if (op.b > 0)
                at.col = clampCol(op.b);
            else
                at.col = clampCol(at.col);
            break;
        case Kind::MoveBy:
            at.row = clampRow(at.row + op.a);
            at.col = clampCol(std::min(at.col, cols) + op.b);
            break;
        case Kind::NextLine:
            at.row = clampRow(at.row + op.a);
            at.col = 1;
            break;
        case Kind::ReverseIndex: at.row = clampRow(at.row - 1); break;
        default: break;
        }
    }
    return at;
}

}   // namespace Platform
