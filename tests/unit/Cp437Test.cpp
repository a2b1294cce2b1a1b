#include "terminal/pure/Cp437.h"

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <locale.h>

#include <gtest/gtest.h>

namespace {

using Console::byteForCodePoint;
using Console::glyphAscii;
using Console::glyphUtf8;
using Console::upperCase;

// The code points of a UTF-8 string; nothing when it is not well-formed.
std::optional<std::vector<char32_t>> codePointsOf(std::string_view utf8)
{
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || i + length > utf8.size())
            return std::nullopt;
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if ((b & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (b & 0x3F);
        }
        points.push_back(cp);
        i += length;
    }
    return points;
}

char32_t glyphCodePoint(int byte)
{
    auto points = codePointsOf(glyphUtf8(static_cast<std::uint8_t>(byte)));
    return points && points->size() == 1 ? points->front() : char32_t{0xFFFFFFFF};
}

struct GlyphCase {
    std::uint8_t byte;
    const char* utf8;
    char ascii;
};

class Cp437GlyphTest : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(Cp437GlyphTest, ShowsTheCodePageGlyphAndItsLookAlike)
{
    const GlyphCase& c = GetParam();
    EXPECT_EQ(glyphUtf8(c.byte), c.utf8);
    EXPECT_EQ(glyphAscii(c.byte), c.ascii);
}

void PrintTo(const GlyphCase& c, std::ostream* os)
{
    *os << "byte " << int{c.byte};
}

INSTANTIATE_TEST_SUITE_P(
    Cp437, Cp437GlyphTest,
    ::testing::Values(
        GlyphCase{0x00, " ", ' '}, GlyphCase{0x01, "\u263A", '?'}, GlyphCase{0x07, "\u2022", '*'},
        GlyphCase{0x0D, "\u266A", '?'}, GlyphCase{0x18, "\u2191", '^'}, GlyphCase{0x19, "\u2193", 'v'},
        GlyphCase{0x1A, "\u2192", '>'}, GlyphCase{0x1B, "\u2190", '<'}, GlyphCase{0x1F, "\u25BC", 'v'},
        GlyphCase{0x20, " ", ' '}, GlyphCase{0x41, "A", 'A'}, GlyphCase{0x7E, "~", '~'},
        GlyphCase{0x7F, "\u2302", '?'}, GlyphCase{0x80, "\u00C7", 'C'}, GlyphCase{0x81, "\u00FC", 'u'},
        GlyphCase{0x82, "\u00E9", 'e'}, GlyphCase{0x8E, "\u00C4", 'A'}, GlyphCase{0x98, "\u00FF", 'y'},
        GlyphCase{0x9B, "\u00A2", 'c'}, GlyphCase{0x9E, "\u20A7", 'P'}, GlyphCase{0xA5, "\u00D1", 'N'},
        GlyphCase{0xB0, "\u2591", '#'}, GlyphCase{0xB1, "\u2592", '#'}, GlyphCase{0xB2, "\u2593", '#'},
        GlyphCase{0xB3, "\u2502", '|'}, GlyphCase{0xBA, "\u2551", '|'}, GlyphCase{0xBF, "\u2510", '+'},
        GlyphCase{0xC4, "\u2500", '-'}, GlyphCase{0xC5, "\u253C", '+'}, GlyphCase{0xCD, "\u2550", '-'},
        GlyphCase{0xDA, "\u250C", '+'}, GlyphCase{0xDB, "\u2588", '#'}, GlyphCase{0xDF, "\u2580", '#'},
        GlyphCase{0xE0, "\u03B1", 'a'}, GlyphCase{0xE1, "\u00DF", 'B'}, GlyphCase{0xE3, "\u03C0", '?'},
        GlyphCase{0xEC, "\u221E", '?'}, GlyphCase{0xF8, "\u00B0", 'o'}, GlyphCase{0xFB, "\u221A", '?'},
        GlyphCase{0xFD, "\u00B2", '2'}, GlyphCase{0xFE, "\u25A0", '*'}, GlyphCase{0xFF, " ", ' '}));

TEST(Cp437Test, EveryGlyphIsOnePrintableCharacter)
{
    std::set<char32_t> seen;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const char32_t cp = glyphCodePoint(b);
        ASSERT_NE(cp, char32_t{0xFFFFFFFF}) << "not exactly one well-formed character";
        EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) << "a control code";
        EXPECT_FALSE(cp >= 0xD800 && cp <= 0xDFFF);
        // Only the blanks share a glyph; any other repeat is a slip in the table.
        if (cp != U' ') {
            EXPECT_TRUE(seen.insert(cp).second) << "glyph repeated";
        }
    }
    EXPECT_EQ(seen.size(), 253u);
}

TEST(Cp437Test, EveryGlyphTakesOneColumn)
{
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 == locale_t{})
        GTEST_SKIP() << "no C.UTF-8 locale to measure with";
    locale_t previous = uselocale(utf8);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(wcwidth(static_cast<wchar_t>(glyphCodePoint(b))), 1) << "byte " << b;
    uselocale(previous);
    freelocale(utf8);
}

TEST(Cp437Test, AsciiBytesAreThemselvesAndEveryLookAlikeIsPrintable)
{
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const char ascii = glyphAscii(byte);
        EXPECT_GE(ascii, 0x20) << "byte " << b;
        EXPECT_LE(ascii, 0x7E) << "byte " << b;
        if (b >= 0x20 && b <= 0x7E) {
            EXPECT_EQ(glyphUtf8(byte), std::string(1, static_cast<char>(b)));
            EXPECT_EQ(ascii, static_cast<char>(b));
        }
    }
}

TEST(Cp437Test, TypedCodePointsComeBackAsTheirBytes)
{
    for (int b = 0x80; b <= 0xFE; ++b)
        EXPECT_EQ(byteForCodePoint(glyphCodePoint(b)), std::optional<std::uint8_t>(b)) << "byte " << b;
    for (char32_t cp = 0; cp < 0x80; ++cp)
        EXPECT_EQ(byteForCodePoint(cp), std::optional<std::uint8_t>(cp));

    EXPECT_EQ(byteForCodePoint(U'\u00E9'), std::optional<std::uint8_t>(0x82));   // é
    EXPECT_EQ(byteForCodePoint(U'\u00C4'), std::optional<std::uint8_t>(0x8E));   // Ä
    EXPECT_EQ(byteForCodePoint(U'\u00A0'), std::optional<std::uint8_t>(0xFF));   // no-break space
}

TEST(Cp437Test, CharactersTheCodePageCannotTypeGiveNothing)
{
    // clang-format off
    const char32_t missing[] = {
        U'\u20AC',  // euro sign
        U'\u00C0',  // capital A with grave: only the small one exists
        U'\u263A',  // the glyph of 0x01
        U'\u2192',  // the glyph of 0x1A
        U'\u2302',  // the glyph of 0x7F
        char32_t{0x80}, char32_t{0x9F},  // C1 controls
        U'\U0001F600', char32_t{0x110000},
    };
    // clang-format on
    for (char32_t cp : missing)
        EXPECT_EQ(byteForCodePoint(cp), std::nullopt) << "U+" << std::hex << std::uint32_t{cp};
}

std::uint8_t upperByte(int byte)
{
    return static_cast<std::uint8_t>(upperCase(std::string(1, static_cast<char>(byte)))[0]);
}

// Pairs picked by hand from the code page 850 chart: those both code pages
// draw alike, those only code page 850 has (its capitals stand where code
// page 437 draws box lines), the small letters whose capital is plain
// ASCII, and bytes that are no small letter.
TEST(Cp437Test, UpperCaseGivesTheCapitalOfEachSmallLetter)
{
    const std::pair<int, int> cases[] = {
        {'a', 'A'},   {'z', 'Z'}, {'A', 'A'}, {'0', '0'}, {'{', '{'}, {0x00, 0x00}, {0x82, 0x90},   // e acute
        {0x87, 0x80},   // c cedilla
        {0xA4, 0xA5},   // n tilde
        {0x83, 0xB6},   // a circumflex
        {0xA0, 0xB5},   // a acute
        {0xE4, 0xE5},   // o tilde
        {0x98, 'Y'},    // y diaeresis: the capital is not in either code page
        {0xA6, 'A'},    // the ordinal indicators
        {0xA7, 'O'},    //
        {0x90, 0x90},   // a capital already
        {0xB0, 0xB0},   // shading
        {0xFF, 0xFF},
    };
    for (const auto& [small, capital] : cases)
        EXPECT_EQ(upperByte(small), capital) << "byte " << small;
    EXPECT_EQ(upperCase("y\x98n"), "YYN");
    EXPECT_EQ(upperCase(""), "");
}

// Rules every pair keeps, which catch a slip in the table without
// restating it.
TEST(Cp437Test, UpperCaseIsIdempotentAndTellsCapitalsApart)
{
    std::map<int, int> smallOf;   // capital byte >= 0x80 -> the small letter that gave it
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE("byte " + std::to_string(b));
        const std::uint8_t upper = upperByte(b);
        // A capital is never upper-cased further.
        EXPECT_EQ(upperByte(upper), upper);
        if (upper == b)
            continue;
        // Below 0x80 only a to z change; a high byte becomes a high byte or
        // an ASCII capital.
        EXPECT_TRUE(b >= 0x80 || (b >= 'a' && b <= 'z'));
        EXPECT_TRUE(upper >= 0x80 || (upper >= 'A' && upper <= 'Z'));
        // Two small letters never share a capital beyond ASCII.
        if (upper >= 0x80) {
            EXPECT_TRUE(smallOf.emplace(upper, b).second) << "also the capital of " << smallOf[upper];
        }
    }
}

// Where code page 437 draws both a Latin small letter and its capital, the
// two code pages agree and the pair is the one Unicode names; no Latin
// small letter is left without a capital.
TEST(Cp437Test, UpperCaseAgreesWithUnicodeForTheLettersBothCodePagesDraw)
{
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 == locale_t{})
        GTEST_SKIP() << "no C.UTF-8 locale to ask";
    // The letters of the western European languages the code pages serve
    // (Latin-1 and Latin Extended-A): not the f with hook, nor Greek.
    auto latinLetter = [&](char32_t cp) { return cp < 0x180 && iswalpha_l(static_cast<wint_t>(cp), utf8); };
    int checked = 0;
    for (int b = 0x80; b < 256; ++b) {
        const char32_t glyph = glyphCodePoint(b);
        if (!latinLetter(glyph))
            continue;
        const auto capital = static_cast<char32_t>(towupper_l(static_cast<wint_t>(glyph), utf8));
        // Every such small letter has a capital in code page 850, if not
        // in code page 437.
        if (capital != glyph && latinLetter(capital)) {
            EXPECT_NE(upperByte(b), b) << "byte " << b << " has no capital";
        }
        const auto capitalByte = capital == glyph ? std::nullopt : byteForCodePoint(capital);
        if (capitalByte) {
            EXPECT_EQ(upperByte(b), *capitalByte) << "byte " << b;
            ++checked;
        }
        const std::uint8_t upper = upperByte(b);
        if (upper >= 0x80 && upper != b && latinLetter(glyphCodePoint(upper))) {
            EXPECT_EQ(glyphCodePoint(upper), capital) << "byte " << b;
        }
    }
    freelocale(utf8);
    // u, e, a and a ring with diaeresis or accent, c cedilla, ae, o, n.
    EXPECT_EQ(checked, 8);
}

}   // namespace
