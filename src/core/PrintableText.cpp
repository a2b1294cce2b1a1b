#include "core/PrintableText.h"

#include <cstddef>
#include <cstdint>

Utf8Char firstUtf8Char(std::span<const std::uint8_t> bytes)
{
    const std::uint8_t lead = bytes[0];
    if (lead < 0x80)
        return {Utf8Char::Kind::Whole, lead, 1};
    std::size_t length = 0;
    char32_t codePoint = 0;
    // The range of the second byte, narrowed where the lead would otherwise
    // allow an over-long form, a surrogate or a code point past U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i == bytes.size())
            return {Utf8Char::Kind::Cut, 0, i};
        const std::uint8_t next = bytes[i];
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return {};
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    return {Utf8Char::Kind::Whole, codePoint, length};
}

namespace {

void appendEscaped(std::string& out, std::uint8_t byte)
{
    constexpr char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0x0F];
}

}   // namespace

std::string printableName(std::string_view text, bool utf8)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += text[at++];
            continue;
        }
        // A line end is spelled as one: a name with one in it cannot start
        // a line of its own, one that reads as the program's.
        if (byte == '\n') {
            out += "\\n";
            ++at;
            continue;
        }
        const Utf8Char character = utf8CharAt(text, at);
        const std::size_t length =
            byte >= 0x80 && utf8 && character.kind == Utf8Char::Kind::Whole ? character.length : 0;
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
        const bool c1 = length == 2 && byte == 0xC2 && static_cast<std::uint8_t>(text[at + 1]) <= 0x9F;
        if (length == 0 || c1) {
            appendEscaped(out, byte);
            ++at;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

std::string printableLines(std::string_view text, bool utf8)
{
    std::string out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        out += printableName(text.substr(0, end), utf8);
        if (end == std::string_view::npos)
            break;
        out += '\n';
        text.remove_prefix(end + 1);
    }
    return out;
}
