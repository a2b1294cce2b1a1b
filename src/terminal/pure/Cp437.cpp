#include "terminal/pure/Cp437.h"

#include <array>
#include <cstddef>
#include <utility>

namespace Console {

namespace {

// The glyph of every byte as a Unicode code point. 0x00 and 0xFF are blanks
// on the DOS screen and are drawn as U+0020; 0x20 to 0x7E are ASCII.
// clang-format off
constexpr std::array<char32_t, 256> glyphCodePoints = {
    // 0x00 - 0x0F: blank, faces, card suits, bullets, symbols for male, female, notes, sun
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    // 0x10 - 0x1F: pointers, arrows, pilcrow, section, bar, right angle
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20 - 0x7E: ASCII
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    // 0x7F: house
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 0x80 - 0x9F: accented letters, currency, florin
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0 - 0xAF: accented letters, ordinals, punctuation, fractions
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0 - 0xDF: shades, box drawing, blocks
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0 - 0xEF: Greek letters and mathematics
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0 - 0xFF: mathematics, degree, small square, blank
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0020,
};
// clang-format on

// What a typed no-break space is: the code page's own character at 0xFF,
// although the screen draws it as a plain blank.
constexpr char32_t noBreakSpace = 0x00A0;

struct Utf8Glyph {
    std::array<char, 4> bytes{};
    std::size_t size = 0;
};

constexpr Utf8Glyph encodeUtf8(char32_t cp)
{
    Utf8Glyph g;
    auto put = [&g](unsigned v) { g.bytes[g.size++] = static_cast<char>(v); };
    if (cp < 0x80) {
        put(static_cast<unsigned>(cp));
    } else if (cp < 0x800) {
        put(0xC0 | static_cast<unsigned>(cp >> 6));
        put(0x80 | static_cast<unsigned>(cp & 0x3F));
    } else {
        // The table holds nothing beyond the Basic Multilingual Plane.
        put(0xE0 | static_cast<unsigned>(cp >> 12));
        put(0x80 | static_cast<unsigned>((cp >> 6) & 0x3F));
        put(0x80 | static_cast<unsigned>(cp & 0x3F));
    }
    return g;
}

constexpr std::array<Utf8Glyph, 256> utf8Glyphs = [] {
    std::array<Utf8Glyph, 256> glyphs{};
    for (std::size_t b = 0; b < glyphs.size(); ++b)
        glyphs[b] = encodeUtf8(glyphCodePoints[b]);
    return glyphs;
}();

// ASCII look-alikes of 0x00 - 0x1F: arrows and pointers keep their
// direction, the rest of the symbols have no likeness.
// clang-format off
constexpr std::array<char, 32> asciiLow = {
    ' ', '?', '?', '?', '?', '?', '?', '*', '?', 'o', '?', '?', '?', '?', '?', '*',
    '>', '<', '|', '!', '?', '?', '-', '|', '^', 'v', '>', '<', '+', '-', '^', 'v',
};
// clang-format on

// ASCII look-alikes of 0x80 - 0xFF: accented letters lose the accent, box
// lines become '-', '|' and '+', shades and blocks '#'.
// clang-format off
constexpr std::array<char, 128> asciiHigh = {
    // 0x80 Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    'C', 'u', 'e', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'i', 'i', 'i', 'A', 'A',
    // 0x90 É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    'E', 'a', 'A', 'o', 'o', 'o', 'u', 'u', 'y', 'O', 'U', 'c', 'L', 'Y', 'P', 'f',
    // 0xA0 á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    'a', 'i', 'o', 'u', 'n', 'N', 'a', 'o', '?', '-', '-', '?', '?', '!', '<', '>',
    // 0xB0 shades, then box drawing
    '#', '#', '#', '|', '+', '+', '+', '+', '+', '+', '|', '+', '+', '+', '+', '+',
    // 0xC0 box drawing; 0xC4 and 0xCD are the horizontal lines
    '+', '+', '+', '+', '-', '+', '+', '+', '+', '+', '+', '+', '+', '-', '+', '+',
    // 0xD0 box drawing, then blocks from 0xDB
    '+', '+', '+', '+', '+', '+', '+', '+', '+', '+', '+', '#', '#', '#', '#', '#',
    // 0xE0 α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    'a', 'B', '?', '?', '?', '?', 'u', '?', '?', '?', '?', '?', '?', '?', '?', '?',
    // 0xF0 ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ blank
    '=', '?', '>', '<', '?', '?', '/', '~', 'o', '.', '.', '?', 'n', '2', '*', ' ',
};
// clang-format on

// Code page 850's small-to-capital pairs among the bytes 0x80 - 0xFF.
struct CasePair {
    std::uint8_t small;
    std::uint8_t capital;
};

// clang-format off
constexpr CasePair upperPairs[] = {
    {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0xB6}, {0x84, 0x8E}, {0x85, 0xB7}, {0x86, 0x8F},
    {0x87, 0x80}, {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8}, {0x8C, 0xD7},
    {0x8D, 0xDE}, {0x91, 0x92}, {0x93, 0xE2}, {0x94, 0x99}, {0x95, 0xE3}, {0x96, 0xEA},
    {0x97, 0xEB}, {0x98, 0x59}, {0x9B, 0x9D}, {0xA0, 0xB5}, {0xA1, 0xD6}, {0xA2, 0xE0},
    {0xA3, 0xE9}, {0xA4, 0xA5}, {0xA6, 0x41}, {0xA7, 0x4F}, {0xC6, 0xC7}, {0xE4, 0xE5},
    {0xE7, 0xE8}, {0xEC, 0xED},
};
// clang-format on

constexpr std::array<std::uint8_t, 256> upperTable = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b)
        table[b] = static_cast<std::uint8_t>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
    for (const CasePair& pair : upperPairs)
        table[pair.small] = pair.capital;
    return table;
}();

}   // namespace

char32_t glyphCodePoint(std::uint8_t byte)
{
    return glyphCodePoints[byte];
}

std::string_view glyphUtf8(std::uint8_t byte)
{
    const Utf8Glyph& g = utf8Glyphs[byte];
    return {g.bytes.data(), g.size};
}

char glyphAscii(std::uint8_t byte)
{
    if (byte < 0x20)
        return asciiLow[byte];
    if (byte == 0x7F)
        return '?';
    if (byte < 0x80)
        return static_cast<char>(byte);
    return asciiHigh[byte - 0x80u];
}

GlyphSet consoleGlyphSet(unsigned codePage)
{
    switch (codePage) {
    case 932:
    case 936:
    case 949:
    case 950: return GlyphSet::Ascii;
    default: return GlyphSet::Glyphs;
    }
}

std::optional<std::uint8_t> byteForCodePoint(char32_t codePoint)
{
    if (codePoint < 0x80)
        return static_cast<std::uint8_t>(codePoint);
    if (codePoint == noBreakSpace)
        return std::uint8_t{0xFF};
    for (std::size_t b = 0x80; b < 0xFF; ++b)
        if (glyphCodePoints[b] == codePoint)
            return static_cast<std::uint8_t>(b);
    return std::nullopt;
}

std::string upperCase(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(upperTable[static_cast<std::uint8_t>(c)]);
    return upper;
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
