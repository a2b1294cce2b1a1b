#include "terminal/pure/PrintableText.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "terminal/pure/Cp437.h"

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

namespace {

// The text's characters as code page 437 bytes; a control character, which
// would show as a glyph in the middle of words, is '?' as well.
std::string codePageText(std::string_view text)
{
    std::string bytes;
    for (std::size_t at = 0; at < text.size();) {
        // A byte that does not start a whole character is one of its own
        // that code page 437 cannot show.
        const Utf8Char character = utf8CharAt(text, at);
        const bool whole = character.kind == Utf8Char::Kind::Whole;
        at += whole ? character.length : 1;
        std::optional<std::uint8_t> byte;
        if (whole && character.codePoint >= 0x20 && character.codePoint != 0x7F)
            byte = byteForCodePoint(character.codePoint);
        bytes += byte ? static_cast<char>(*byte) : '?';
    }
    return bytes;
}

}   // namespace

std::vector<std::string> reasonRows(std::string_view reason, int columns)
{
    const std::string text = codePageText(reason);
    const auto width = static_cast<std::size_t>(columns > 0 ? columns : 1);
    std::vector<std::string> rows;
    std::string row;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view word(text.data() + at, end - at);
        at = end;
        if (!row.empty() && row.size() + 1 + word.size() > width) {
            rows.push_back(std::move(row));
            row.clear();
        }
        if (!row.empty())
            row += ' ';
        // A word longer than a row: as much as fits, the rest on the next.
        while (row.size() + word.size() > width) {
            const std::size_t fits = width - row.size();
            row += word.substr(0, fits);
            word.remove_prefix(fits);
            rows.push_back(std::move(row));
            row.clear();
        }
        row += word;
    }
    if (!row.empty())
        rows.push_back(std::move(row));
    return rows;
}

}   // namespace Console
