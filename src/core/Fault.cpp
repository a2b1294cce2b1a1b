#include "core/Fault.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "core/Cp437.h"

namespace {

// The code point of the UTF-8 sequence at text[at], and its length; a byte
// that does not start a whole, shortest-form sequence is one character of
// its own that code page 437 cannot show.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t at)
{
    constexpr std::pair<char32_t, std::size_t> invalid{0xFFFD, 1};
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t codePoint = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
        smallest = 0x10000;
    } else {
        return invalid;
    }
    if (text.size() - at < length)
        return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return invalid;
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return invalid;
    return {codePoint, length};
}

// The text's characters as code page 437 bytes; a control character, which
// would show as a glyph in the middle of words, is '?' as well.
std::string codePageText(std::string_view text)
{
    std::string bytes;
    for (std::size_t at = 0; at < text.size();) {
        const auto [codePoint, length] = codePointAt(text, at);
        at += length;
        std::optional<std::uint8_t> byte;
        if (codePoint >= 0x20 && codePoint != 0x7F)
            byte = Console::byteForCodePoint(codePoint);
        bytes += byte ? static_cast<char>(*byte) : '?';
    }
    return bytes;
}

}   // namespace

std::string fatalReport(const Fault& fault)
{
    char report[80];
    std::snprintf(report, sizeof report, "Error %05d occurred in module %-8s at address %04X:%04X",
                  fault.errorNumber % 100000, "KORVID", fault.site.segment, fault.site.offset);
    return report;
}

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
