#include "core/Cp437.h"

#include <clocale>
#include <cwchar>
#include <map>
#include <optional>
#include <set>
#include <string>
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

TEST(Cp437Test, UpperCaseFollowsTheCodePage850Pairs)
{
    // clang-format off
    const std::map<int, int> pairs = {
        {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0xB6}, {0x84, 0x8E}, {0x85, 0xB7}, {0x86, 0x8F},
        {0x87, 0x80}, {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8}, {0x8C, 0xD7},
        {0x8D, 0xDE}, {0x91, 0x92}, {0x93, 0xE2}, {0x94, 0x99}, {0x95, 0xE3}, {0x96, 0xEA},
        {0x97, 0xEB}, {0x98, 'Y'},  {0x9B, 0x9D}, {0xA0, 0xB5}, {0xA1, 0xD6}, {0xA2, 0xE0},
        {0xA3, 0xE9}, {0xA4, 0xA5}, {0xA6, 'A'},  {0xA7, 'O'},  {0xC6, 0xC7}, {0xE4, 0xE5},
        {0xE7, 0xE8}, {0xEC, 0xED},
    };
    // clang-format on
    std::string all;
    std::string expected;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
        int upper = b;
        if (b >= 'a' && b <= 'z')
            upper = b - 0x20;
        else if (auto pair = pairs.find(b); pair != pairs.end())
            upper = pair->second;
        expected += static_cast<char>(upper);
    }
    const std::string got = upperCase(all);
    ASSERT_EQ(got.size(), 256u);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(static_cast<unsigned char>(got[static_cast<std::size_t>(b)]),
                  static_cast<unsigned char>(expected[static_cast<std::size_t>(b)]))
            << "byte " << b;

    EXPECT_EQ(upperCase("y\x98n"), "YYN");
    EXPECT_EQ(upperCase(""), "");
}

}   // namespace
