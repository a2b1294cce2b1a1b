#include "core/PrintableText.h"

#include <cstddef>
#include <cstdint>

namespace Console {

namespace {

void appendEscaped(std::string& out, std::uint8_t byte)
{
    constexpr char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0x0F];
}

// The length of the well-formed UTF-8 sequence at text[at], or 0 when the
// byte there starts none. Well-formed as Unicode defines it: the shortest
// form, no surrogates, nothing past U+10FFFF.
std::size_t wellFormedLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint8_t low = 0x80;   // the bounds of the first continuation byte
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;   // below: an over-long form
        if (lead == 0xED)
            high = 0x9F;   // above: a surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;   // above: past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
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
        const std::size_t length = byte >= 0x80 && utf8 ? wellFormedLength(text, at) : 0;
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

}   // namespace Console
