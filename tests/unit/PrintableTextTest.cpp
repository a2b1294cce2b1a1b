// The printable form of text from outside: what it escapes, in a UTF-8
// locale and in any other, and what it leaves alone.
#include "core/PrintableText.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using Console::printableLines;
using Console::printableName;

struct PrintableCase {
    const char* what;
    std::string_view text;
    std::string_view utf8;    // the form in a UTF-8 locale
    std::string_view ascii;   // in any other
};

void PrintTo(const PrintableCase& c, std::ostream* os)
{
    *os << c.what;
}

class PrintableName : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableName, EscapesWhatCouldActOnATerminal)
{
    const PrintableCase& c = GetParam();
    EXPECT_EQ(printableName(c.text, true), c.utf8);
    EXPECT_EQ(printableName(c.text, false), c.ascii);
    // Its own printable form: nothing is escaped twice.
    EXPECT_EQ(printableName(printableName(c.text, true), true), c.utf8);
    EXPECT_EQ(printableName(printableName(c.text, false), false), c.ascii);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableName,
    ::testing::Values(
        PrintableCase{"plain ASCII", "/games/u8 (copy)/USECODE~1", "/games/u8 (copy)/USECODE~1",
                      "/games/u8 (copy)/USECODE~1"},
        PrintableCase{"empty", "", "", ""},
        PrintableCase{"a backslash stays", "C:\\GAMES\\U8\\x41", "C:\\GAMES\\U8\\x41", "C:\\GAMES\\U8\\x41"},
        PrintableCase{"the cursor hidden and line drawing", "u8\x1b[?25l\x1b(0", "u8\\x1B[?25l\\x1B(0",
                      "u8\\x1B[?25l\\x1B(0"},
        // A line end as \n: a name cannot begin a line of its own.
        PrintableCase{"every C0 byte, NUL, tab and line ends included", "\0\t\n\r\x07\x1f"sv,
                      "\\x00\\x09\\n\\x0D\\x07\\x1F", "\\x00\\x09\\n\\x0D\\x07\\x1F"},
        PrintableCase{"DEL", "a\x7f", "a\\x7F", "a\\x7F"},
        PrintableCase{"C1 as raw bytes: CSI, OSC, ST", "\x9b?25l\x9d\x9c", "\\x9B?25l\\x9D\\x9C",
                      "\\x9B?25l\\x9D\\x9C"},
        PrintableCase{"C1 as UTF-8 characters U+0080 and U+009B", "\xc2\x80\xc2\x9b", "\\xC2\\x80\\xC2\\x9B",
                      "\\xC2\\x80\\xC2\\x9B"},
        PrintableCase{"well-formed UTF-8 of 2, 3 and 4 bytes, U+00A0 the first kept",
                      "\xc2\xa0\xc3\xa9\xe2\x94\x80\xf0\x9f\x98\x80",
                      "\xc2\xa0\xc3\xa9\xe2\x94\x80\xf0\x9f\x98\x80",
                      "\\xC2\\xA0\\xC3\\xA9\\xE2\\x94\\x80\\xF0\\x9F\\x98\\x80"},
        PrintableCase{"a lead byte cut short at the end", "ab\xe2\x94", "ab\\xE2\\x94", "ab\\xE2\\x94"},
        PrintableCase{"a lead byte followed by ASCII", "\xc3("sv, "\\xC3(", "\\xC3("},
        PrintableCase{"over-long forms of '/' and of ESC", "\xc0\xaf\xe0\x80\x9b",
                      "\\xC0\\xAF\\xE0\\x80\\x9B", "\\xC0\\xAF\\xE0\\x80\\x9B"},
        PrintableCase{"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},
        PrintableCase{"past U+10FFFF, and bytes no sequence starts with", "\xf4\x90\x80\x80\xf8\xff",
                      "\\xF4\\x90\\x80\\x80\\xF8\\xFF", "\\xF4\\x90\\x80\\x80\\xF8\\xFF"},
        PrintableCase{"the largest code point is kept", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf",
                      "\\xF4\\x8F\\xBF\\xBF"},
        PrintableCase{"Latin-1 bytes, not UTF-8", "\xdcltima", "\\xDCltima", "\\xDCltima"}));

TEST(PrintableLines, KeepsLineEndsAndEscapesEachLine)
{
    EXPECT_EQ(printableLines("a\x1b[2J\nb\rc\n", true), "a\\x1B[2J\nb\\x0Dc\n");
    EXPECT_EQ(printableLines("no end\x9b", false), "no end\\x9B");
    EXPECT_EQ(printableLines("\n\n", true), "\n\n");
    EXPECT_EQ(printableLines("", true), "");
}

}   // namespace
