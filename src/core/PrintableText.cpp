#include "core/PrintableText.h"

#include <cstddef>
#include <cstdint>

#include "core/Cp437.h"

namespace Console {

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

}   // namespace Console
