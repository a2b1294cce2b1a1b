#include "terminal/pure/LineEditor.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Console::Answer;
using Console::feedLineKey;
using Console::Key;
using Console::LineEditor;
using Console::LineFeedResult;
using Console::LineStatus;
using Console::parseAnswer;

using Console::byteKey;
using Console::extendedKey;

// Lines are written with '|' where the cursor stands: "ab|c".
LineEditor lineFrom(const std::string& marked, bool insertMode)
{
    const std::size_t at = marked.find('|');
    LineEditor line;
    line.text = marked.substr(0, at) + marked.substr(at + 1);
    line.cursor = at;
    line.insertMode = insertMode;
    return line;
}

std::string marked(const LineEditor& line)
{
    return line.text.substr(0, line.cursor) + "|" + line.text.substr(line.cursor);
}

const std::string full(Console::maxLineLength, 'a');   // a line at the limit
const std::string almost(Console::maxLineLength - 1, 'a');

struct EditCase {
    std::string name;
    std::string start;
    bool insertMode;
    Key key;
    std::string want;
    bool beep = false;
    LineStatus status = LineStatus::Editing;
};

void PrintTo(const EditCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineEditorKeyTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(LineEditorKeyTest, AppliesTheKey)
{
    const EditCase& c = GetParam();
    LineEditor line = lineFrom(c.start, c.insertMode);
    const LineFeedResult result = feedLineKey(line, c.key);
    EXPECT_EQ(marked(line), c.want);
    EXPECT_EQ(result.beep, c.beep);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(line.insertMode, c.key == extendedKey(0x52) ? !c.insertMode : c.insertMode);
    EXPECT_LE(line.text.size(), Console::maxLineLength);
}

constexpr bool ovr = false;
constexpr bool ins = true;

INSTANTIATE_TEST_SUITE_P(
    LineEditor, LineEditorKeyTest,
    ::testing::Values(
        // Typing.
        EditCase{"OverwriteInside", "ab|cd", ovr, byteKey('x'), "abx|d"},
        EditCase{"OverwriteAtEndAppends", "ab|", ovr, byteKey('x'), "abx|"},
        EditCase{"InsertInside", "ab|cd", ins, byteKey('x'), "abx|cd"},
        EditCase{"InsertAtStart", "|ab", ins, byteKey('x'), "x|ab"},
        EditCase{"TypeCodePageByte", "|", ovr, byteKey(0x82), "\x82|"},
        EditCase{"TypeTopByte", "|", ovr, byteKey(0xFF), "\xff|"},
        EditCase{"TypeBlank", "a|", ovr, byteKey(' '), "a |"},
        EditCase{"ControlByteIgnored", "ab|", ovr, byteKey(0x01), "ab|"},
        EditCase{"LineFeedIgnored", "ab|", ovr, byteKey(0x0A), "ab|"},
        EditCase{"DeleteByteIgnored", "ab|", ovr, byteKey(0x7F), "ab|"},
        EditCase{"EmptyKeyIgnored", "ab|", ovr, Key{}, "ab|"},
        // Deleting.
        EditCase{"BackspaceInside", "ab|c", ovr, byteKey(0x08), "a|c"},
        EditCase{"BackspaceAtEnd", "abc|", ovr, byteKey(0x08), "ab|"},
        EditCase{"BackspaceAtStartDeletesUnder", "|abc", ovr, byteKey(0x08), "|bc"},
        EditCase{"BackspaceOnEmptyLine", "|", ovr, byteKey(0x08), "|"},
        EditCase{"DelInside", "a|bc", ovr, extendedKey(0x53), "a|c"},
        EditCase{"DelAtEnd", "abc|", ovr, extendedKey(0x53), "abc|"},
        EditCase{"CtrlEndErasesToEnd", "ab|cd", ovr, extendedKey(0x75), "ab|"},
        EditCase{"CtrlEndAtStart", "|abcd", ovr, extendedKey(0x75), "|"},
        EditCase{"EscErasesLine", "ab|cd", ins, byteKey(0x1B), "|"},
        // Moving.
        EditCase{"Left", "ab|c", ovr, extendedKey(0x4B), "a|bc"},
        EditCase{"LeftAtStart", "|ab", ovr, extendedKey(0x4B), "|ab"},
        EditCase{"Right", "a|bc", ovr, extendedKey(0x4D), "ab|c"},
        EditCase{"RightAtEndAddsBlank", "ab|", ovr, extendedKey(0x4D), "ab |"},
        EditCase{"Home", "ab|c", ovr, extendedKey(0x47), "|abc"},
        EditCase{"End", "a|bc", ovr, extendedKey(0x4F), "abc|"},
        EditCase{"WordLeftFromInside", "one tw|o", ovr, extendedKey(0x73), "one |two"},
        EditCase{"WordLeftFromWordStart", "one two |three", ovr, extendedKey(0x73), "one |two three"},
        EditCase{"WordLeftOverBlanks", "one   |two", ovr, extendedKey(0x73), "|one   two"},
        EditCase{"WordLeftToLeadingBlanks", "  one|", ovr, extendedKey(0x73), "  |one"},
        EditCase{"WordLeftAtStart", "|one", ovr, extendedKey(0x73), "|one"},
        EditCase{"WordRightFromInside", "o|ne two", ovr, extendedKey(0x74), "one |two"},
        EditCase{"WordRightFromBlank", "one|   two", ovr, extendedKey(0x74), "one   |two"},
        EditCase{"WordRightFromLastWord", "one |two", ovr, extendedKey(0x74), "one two|"},
        EditCase{"WordRightOverTrailingBlanks", "one two|  ", ovr, extendedKey(0x74), "one two  |"},
        // Tab stops count from the start of the input.
        EditCase{"TabOnEmptyLine", "|", ovr, byteKey(0x09), "        |"},
        EditCase{"TabToNextStop", "abc|", ovr, byteKey(0x09), "abc     |"},
        EditCase{"TabFromAStop", "abcdefgh|", ovr, byteKey(0x09), "abcdefgh        |"},
        EditCase{"TabOverwrites", "a|bcdefghij", ovr, byteKey(0x09), "a       |ij"},
        EditCase{"TabInserts", "a|bc", ins, byteKey(0x09), "a       |bc"},
        EditCase{"TabOverwritesPastEnd", "a|bc", ovr, byteKey(0x09), "a       |"},
        // Mode and line ends.
        EditCase{"InsTogglesOn", "ab|", ovr, extendedKey(0x52), "ab|"},
        EditCase{"InsTogglesOff", "ab|", ins, extendedKey(0x52), "ab|"},
        EditCase{"EnterEnds", "ab|c", ovr, byteKey(0x0D), "ab|c", false, LineStatus::Done},
        EditCase{"CtrlCBreaks", "ab|c", ovr, byteKey(0x03), "ab|c", false, LineStatus::Break},
        EditCase{"CtrlBreakBreaks", "ab|c", ovr, extendedKey(0x00), "ab|c", false, LineStatus::Break},
        // Function keys are ignored; the other extended keys beep.
        EditCase{"F1Ignored", "ab|", ovr, extendedKey(0x3B), "ab|"},
        EditCase{"F10Ignored", "ab|", ovr, extendedKey(0x44), "ab|"},
        EditCase{"ShiftF1Ignored", "ab|", ovr, extendedKey(0x54), "ab|"},
        EditCase{"CtrlF5Ignored", "ab|", ovr, extendedKey(0x62), "ab|"},
        EditCase{"AltF10Ignored", "ab|", ovr, extendedKey(0x71), "ab|"},
        EditCase{"F11Ignored", "ab|", ovr, extendedKey(0x85), "ab|"},
        EditCase{"AltF12Ignored", "ab|", ovr, extendedKey(0x8C), "ab|"},
        EditCase{"UpBeeps", "ab|", ovr, extendedKey(0x48), "ab|", true},
        EditCase{"DownBeeps", "ab|", ovr, extendedKey(0x50), "ab|", true},
        EditCase{"PgUpBeeps", "ab|", ovr, extendedKey(0x49), "ab|", true},
        EditCase{"PgDnBeeps", "ab|", ovr, extendedKey(0x51), "ab|", true},
        EditCase{"CtrlHomeBeeps", "ab|", ovr, extendedKey(0x77), "ab|", true},
        EditCase{"CtrlPgUpBeeps", "ab|", ovr, extendedKey(0x84), "ab|", true},
        EditCase{"CtrlUpBeeps", "ab|", ovr, extendedKey(0x8D), "ab|", true},
        EditCase{"CtrlSpaceBeeps", "ab|", ovr, extendedKey(0x03), "ab|", true},
        EditCase{"AltXBeeps", "ab|", ovr, extendedKey(0x2D), "ab|", true},
        // The 255-character limit.
        EditCase{"TypeUpToTheLimit", almost + "|", ovr, byteKey('x'), almost + "x|"},
        EditCase{"TypeAtTheLimitRefused", full + "|", ovr, byteKey('x'), full + "|", true},
        EditCase{"InsertAtTheLimitRefused", "a|" + almost, ins, byteKey('x'), "a|" + almost, true},
        EditCase{"OverwriteAtTheLimit", "a|" + almost, ovr, byteKey('x'), "ax|" + almost.substr(1)},
        EditCase{"RightAtTheLimitRefused", full + "|", ovr, extendedKey(0x4D), full + "|", true},
        EditCase{"RightInsideAtTheLimit", "a|" + almost, ovr, extendedKey(0x4D), "aa|" + almost.substr(1)},
        EditCase{"RightToTheLimit", almost + "|", ovr, extendedKey(0x4D), almost + " |"},
        EditCase{"TabFillsUpToTheLimit", full.substr(0, 250) + "|", ovr, byteKey(0x09),
                 full.substr(0, 250) + "     |", true},
        EditCase{"TabFromTheLastStop", full.substr(0, 248) + "|", ins, byteKey(0x09),
                 full.substr(0, 248) + "       |", true},
        EditCase{"TabBeforeTheLastStop", full.substr(0, 240) + "|", ovr, byteKey(0x09),
                 full.substr(0, 240) + "        |"},
        EditCase{"TabInsideAFullLine", full.substr(0, 8) + "|" + full.substr(8), ovr, byteKey(0x09),
                 full.substr(0, 8) + "        |" + full.substr(16)},
        EditCase{"TabInsertIntoAFullLineRefused", "|" + full, ins, byteKey(0x09), "|" + full, true}),
    [](const ::testing::TestParamInfo<EditCase>& p) { return p.param.name; });

TEST(LineEditorTest, EditsAcrossKeys)
{
    LineEditor line;
    const std::vector<Key> keys = {
        byteKey('a'),      byteKey('b'),      byteKey('c'),   // abc|
        extendedKey(0x47), extendedKey(0x52), byteKey('x'),   // Home, Ins: x|abc
        extendedKey(0x4F), byteKey(0x08),                     // End, Backspace: xab|
        extendedKey(0x4B), extendedKey(0x52), byteKey('z'),   // Left, Ins off: xaz|
        byteKey('!'),                                         // xaz!|
    };
    for (const Key& key : keys) {
        LineFeedResult result = feedLineKey(line, key);
        ASSERT_EQ(result.status, LineStatus::Editing);
        ASSERT_FALSE(result.beep);
    }
    EXPECT_EQ(marked(line), "xaz!|");
    EXPECT_FALSE(line.insertMode);
    // Esc clears the text but keeps the mode the user chose.
    feedLineKey(line, extendedKey(0x52));
    feedLineKey(line, byteKey(0x1B));
    EXPECT_EQ(marked(line), "|");
    EXPECT_TRUE(line.insertMode);
}

struct AnswerCase {
    std::string line;
    bool valid;
    std::string value;
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << "line \"" << c.line << "\"";
}

class ParseAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ParseAnswerTest, TakesTheValue)
{
    const AnswerCase& c = GetParam();
    const Answer answer = parseAnswer(c.line);
    EXPECT_EQ(answer.valid, c.valid);
    if (c.valid) {
        EXPECT_EQ(answer.value, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LineEditor, ParseAnswerTest,
    ::testing::Values(AnswerCase{"", true, ""}, AnswerCase{"   ", true, ""}, AnswerCase{"  Y", true, "Y"},
                      AnswerCase{"Y  ", true, "Y"}, AnswerCase{"yes  no ", true, "yes  no"},
                      AnswerCase{"y,n", false, ""}, AnswerCase{"y,", false, ""}, AnswerCase{"  ,", false, ""},
                      AnswerCase{"  \"y, fine\"", true, "y, fine"}, AnswerCase{"\" y\"", true, " y"},
                      AnswerCase{"\"y\"   ", true, "y"}, AnswerCase{"\"y\"x", false, ""},
                      AnswerCase{"\"y\" ,", false, ""}, AnswerCase{"\"a\",\"b\"", false, ""},
                      AnswerCase{"\"open, to the end  ", true, "open, to the end  "},
                      AnswerCase{"\"", true, ""}, AnswerCase{"\"\"", true, ""},
                      AnswerCase{"a \"b\"", true, "a \"b\""}, AnswerCase{"\x98\x82", true, "\x98\x82"}));

}   // namespace
