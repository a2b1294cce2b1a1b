// Fuzzes the printable form of text from outside (paths, folder names,
// names read from an archive). The input is the text; both forms are
// checked: no byte that can act on a terminal survives, the form is its own
// printable form, and text with nothing to escape comes out as it went in.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/PrintableText.h"

namespace {

void require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "text fuzz: %s\n", what);
    std::abort();
}

// The code point of the UTF-8 sequence at text[at] and its length, for a
// text already known to be well-formed where it matters; length 0 when the
// sequence is not well-formed. Written apart from the code under test, by
// the arithmetic of the encoding rather than by ranges of lead bytes.
struct Decoded {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

Decoded decodeAt(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    while (length < 8 && (lead << length & 0x80) != 0)
        ++length;
    if (length < 2 || length > 4 || text.size() - at < length)
        return {};
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<std::uint8_t>(text[at + i]);
        if ((byte & 0xC0) != 0x80)
            return {};
        cp = cp << 6 | (byte & 0x3F);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {};
    return {cp, length};
}

bool actsOnATerminal(char32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Nothing in the text can act on a terminal: printable ASCII only, or with
// utf8 well-formed UTF-8 without a control character.
bool isSafe(std::string_view text, bool utf8)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<std::uint8_t>(text[at]);
        if (!utf8 && (byte < 0x20 || byte >= 0x7F))
            return false;
        const Decoded decoded = decodeAt(text, at);
        if (decoded.length == 0 || actsOnATerminal(decoded.codePoint))
            return false;
        at += decoded.length;
    }
    return true;
}

void check(std::string_view text, bool utf8)
{
    const std::string shown = printableName(text, utf8);
    require(isSafe(shown, utf8), utf8 ? "a control byte or malformed UTF-8 survived"
                                      : "a control byte or a byte from 0x80 up survived");
    require(printableName(shown, utf8) == shown, "the printable form was escaped again");
    require(isSafe(text, utf8) == (shown == text), "safe text was changed, or unsafe text was not");
    require(shown.size() <= 4 * text.size(), "a byte grew past its four-byte escape");

    // Line by line, the line ends stay and nothing else is a control byte.
    const std::string lines = printableLines(text, utf8);
    std::size_t ends = 0;
    for (char c : text)
        ends += c == '\n' ? 1 : 0;
    std::size_t kept = 0;
    std::size_t from = 0;
    for (std::size_t at = 0; at <= lines.size(); ++at) {
        if (at < lines.size() && lines[at] != '\n')
            continue;
        require(isSafe(std::string_view(lines).substr(from, at - from), utf8), "a line kept a control byte");
        kept += at < lines.size() ? 1 : 0;
        from = at + 1;
    }
    require(kept == ends, "a line end was lost or made");
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, true);
    check(text, false);
    return 0;
}
