// The fatal stop's texts: the report line and the reason as the screen
// shows it below the report.
#include "core/Fault.h"
#include "terminal/pure/Cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FaultTest, ReportKeepsItsFixedLine)
{
    EXPECT_EQ(fatalReport(Fault{70, {0x0002, 0x0120}, "any"}),
              "Error 00070 occurred in module KORVID   at address 0002:0120");
}

struct ReasonCase {
    const char* name;
    std::string reason;
    int columns;
    std::vector<std::string> rows;
};

void PrintTo(const ReasonCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReasonRows : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonRows, AreCodePageTextWrappedAtSpaces)
{
    EXPECT_EQ(Console::reasonRows(GetParam().reason, GetParam().columns), GetParam().rows);
}

const std::string longPath = "/games/" + std::string(70, 'u') + "/USECODE/EUSECODE.FLX";

INSTANTIATE_TEST_SUITE_P(
    FaultTest, ReasonRows,
    ::testing::Values(
        ReasonCase{"FitsOnOneRow",
                   "USECODE/EUSECODE.FLX is locked by another program",
                   79,
                   {"USECODE/EUSECODE.FLX is locked by another program"}},
        ReasonCase{"ExactlyTheWidth", "abc def", 7, {"abc def"}},
        ReasonCase{"BreaksAtTheLastSpaceThatFits", "one two three four", 9, {"one two", "three", "four"}},
        ReasonCase{"RunsOfSpacesAreOneBreak", "  one   two  ", 3, {"one", "two"}},
        ReasonCase{"LongWordGoesOnAcrossRows",
                   "at " + longPath + " now",
                   40,
                   {"at", longPath.substr(0, 40), longPath.substr(40, 40), longPath.substr(80) + " now"}},
        // Code page 437 has é (0x82) and ü (0x81), not the euro sign.
        ReasonCase{
            "CharactersBecomeCodePageBytes", "caf\xC3\xA9 \xC3\xBC \xE2\x82\xAC", 79, {"caf\x82 \x81 ?"}},
        ReasonCase{"NonUtf8BytesAndControlsAreQuestionMarks",
                   "a\xFF"
                   "b\tc\xC3(\xC0\xAF",
                   79,
                   {"a?b?c?(??"}},
        ReasonCase{"TruncatedSequenceAtTheEnd", "end\xE2\x82", 79, {"end??"}},
        ReasonCase{"EmptyReasonHasNoRows", "", 79, {}}),
    [](const auto& param) { return std::string(param.param.name); });

}   // namespace
