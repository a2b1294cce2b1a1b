#include "core/Fault.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "core/Cp437.h"

namespace {

// The text's characters as code page 437 bytes; a control character, which
// would show as a glyph in the middle of words, is '?' as well.
std::string codePageText(std::string_view text)
{
    std::string bytes;
    for (std::size_t at = 0; at < text.size();) {
        // A byte that does not start a whole character is one of its own
        // that code page 437 cannot show.
        const Console::Utf8Char character = Console::utf8CharAt(text, at);
        const bool whole = character.kind == Console::Utf8Char::Kind::Whole;
        at += whole ? character.length : 1;
        std::optional<std::uint8_t> byte;
        if (whole && character.codePoint >= 0x20 && character.codePoint != 0x7F)
            byte = Console::byteForCodePoint(character.codePoint);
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
