// Reading the option block back: the names a block holds, and every way a
// block can fail to be the well-formed string records a save writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SelectionChecks.h"
#include "SyntheticArchive.h"
#include "archive/MenuPatch.h"
#include "core/OptionBlock.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

constexpr std::uint8_t untouchedGap = 0xA5;   // script +423 and +424, never read

// The menu bytes of a block: the block, the two bytes a save leaves alone,
// the count byte.
Bytes menuBytes(Bytes block, std::uint8_t count)
{
    block.resize(optionBlockSize, 0);
    block.push_back(untouchedGap);
    block.push_back(untouchedGap);
    block.push_back(count);
    return block;
}

MenuSelection preset(void (*apply)(MenuSelection&))
{
    MenuSelection selection = initDefault();
    apply(selection);
    return selection;
}

Bytes changed(Bytes bytes, std::size_t at, std::uint8_t value)
{
    bytes.at(at) = value;
    return bytes;
}

Names namesOf(int from, int to)
{
    Names names;
    for (int i = from; i <= to; ++i)
        names.emplace_back(optionTable.names[static_cast<std::size_t>(i - 1)]);
    return names;
}

// One name record of `text`, then a closing record holding the rest of the
// block.
Bytes blockWithName(const std::string& text)
{
    Bytes block(optionBlockSize, 0);
    std::size_t at = 0;
    auto put = [&](std::uint8_t byte) { block.at(at++) = byte; };
    put(0x0D);
    put(static_cast<std::uint8_t>(text.size()));
    put(0x00);
    for (char c : text)
        put(static_cast<std::uint8_t>(c));
    put(0x00);
    const std::size_t room = optionBlockSize - at - 8;
    put(0x0D);
    put(static_cast<std::uint8_t>(4 + room));
    put(0x00);
    for (char c : std::string("Done"))
        put(static_cast<std::uint8_t>(c));
    return block;
}

// The default block's closing record starts at 141: mark, length (142,
// 143), "Done" (144 to 147), terminator (148).
constexpr std::size_t defaultClosing = 141;

struct Case {
    const char* what;
    Bytes menu;
    Names names;
    int bytesUsed;
    BlockFault fault;
    std::size_t stopOffset;   // with a fault
    bool countAgrees;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

std::vector<Case> cases()
{
    const Bytes defaults = blockOf(initDefault());
    const Bytes cleared = blockOf(preset(presetClear));
    // A name of 143 bytes fills 147; a record mark follows at 147 with one
    // byte after it.
    Bytes longName(optionBlockSize, 'x');
    longName[0] = 0x0D;
    longName[1] = 143;
    longName[2] = 0x00;
    longName[146] = 0x00;
    longName[147] = 0x0D;
    longName[148] = 0x01;
    return {
        {"the default menu", menuBytes(defaults, 13), namesOf(1, 12), 141, BlockFault::None, 0, true},
        {"after C", menuBytes(cleared, 1), {}, 0, BlockFault::None, 0, true},
        {"after N", menuBytes(blockOf(preset(presetNew)), 6), namesOf(13, 17), 49, BlockFault::None, 0, true},
        {"Key cleared from the defaults",
         menuBytes(blockOf([] {
                       MenuSelection s = initDefault();
                       toggle(s, 6);
                       return s;
                   }()),
                   12),
         [] {
             Names n = namesOf(1, 12);
             n.erase(n.begin() + 5);
             return n;
         }(),
         134, BlockFault::None, 0, true},
        {"bytes outside code page 437's letters kept as they are",
         menuBytes(blockWithName("\x81\x1b\x07\xFE"), 2),
         {"\x81\x1b\x07\xFE"},
         8,
         BlockFault::None,
         0,
         true},
        {"an empty name is still a string record",
         menuBytes(blockWithName(""), 2),
         {""},
         4,
         BlockFault::None,
         0,
         true},

        {"a count one short of the default block's strings", menuBytes(defaults, 12), namesOf(1, 12), 141,
         BlockFault::None, 0, false},
        {"the default count over a cleared block", menuBytes(cleared, 13), {}, 0, BlockFault::None, 0, false},

        {"all zeros", menuBytes({}, 0), {}, 0, BlockFault::NoRecordMark, 0, false},
        {"bytes that are no records at all",
         [] {
             Bytes b = makeUnreadableMenuArchive();
             const auto from = b.begin() + scriptOffsetOf({}) + 274;
             return Bytes(from, from + static_cast<std::ptrdiff_t>(menuBytesSize));
         }(),
         {},
         0,
         BlockFault::NoRecordMark,
         0,
         false},
        {"the second record's mark damaged", menuBytes(changed(defaults, 8, 0x0C), 13), namesOf(1, 1), 8,
         BlockFault::NoRecordMark, 8, false},
        {"a length past the block's end", menuBytes(changed(changed(defaults, 9, 0xFF), 10, 0xFF), 13),
         namesOf(1, 1), 8, BlockFault::TextPastEnd, 8, false},
        {"the closing record's length one too long",
         menuBytes(changed(cleared, 1, 146), 1),
         {},
         0,
         BlockFault::TextPastEnd,
         0,
         false},
        {"a record's mark two bytes before the end",
         menuBytes(longName, 2),
         {std::string(143, 'x')},
         147,
         BlockFault::HeaderPastEnd,
         147,
         false},
        {"the first name's terminator overwritten",
         menuBytes(changed(defaults, 7, 'x'), 13),
         {},
         0,
         BlockFault::NoTerminator,
         7,
         false},
        {"a zero inside the first name",
         menuBytes(changed(defaults, 5, 0), 13),
         {},
         0,
         BlockFault::ZeroInName,
         5,
         false},
        {"Done spelt otherwise", menuBytes(changed(defaults, defaultClosing + 6, 'a'), 13),
         [] {
             Names n = namesOf(1, 12);
             n.emplace_back("Dona");
             return n;
         }(),
         149, BlockFault::NoClosingRecord, 149, false},
        {"the closing record ends early",
         menuBytes(changed(cleared, 1, 4), 1),
         {},
         0,
         BlockFault::BytesAfterClosing,
         8,
         false},
        {"the closing record one byte short",
         menuBytes(changed(cleared, 1, 144), 1),
         {},
         0,
         BlockFault::BytesAfterClosing,
         148,
         false},
        {"a stray byte in the closing record's room",
         menuBytes(changed(cleared, 100, 0x01), 1),
         {},
         0,
         BlockFault::ClosingRoomNotZero,
         100,
         false},
    };
}

class ReadOptionBlock : public ::testing::TestWithParam<Case> {};

TEST_P(ReadOptionBlock, ReadsTheNamesOrStopsWhereTheBlockGoesWrong)
{
    const Case& c = GetParam();
    ASSERT_EQ(c.menu.size(), menuBytesSize);
    const OptionBlockReading reading = readOptionBlock(c.menu);
    EXPECT_EQ(reading.fault, c.fault) << describeBlockFault(reading.fault);
    if (c.fault != BlockFault::None) {
        EXPECT_EQ(reading.stopOffset, c.stopOffset);
    }
    EXPECT_EQ(reading.names, c.names);
    EXPECT_EQ(reading.bytesUsed, c.bytesUsed);
    EXPECT_EQ(reading.countByte, c.menu.back());
    EXPECT_EQ(reading.countAgrees, c.countAgrees);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ReadOptionBlock, ::testing::ValuesIn(cases()));

// Selections within the budget read back as the names chosen, in table
// order, with the bytes they take and the count a save writes: every
// seventh subset of the 17 options, which keeps the test short under the
// sanitizers, and each option alone.
TEST(ReadOptionBlockRoundTrip, SelectionsThatFitReadBackAsSaved)
{
    std::vector<std::uint32_t> masks;
    for (std::uint32_t mask = 0; mask < (1u << optionCount); mask += 7)
        masks.push_back(mask);
    for (int i = 0; i < optionCount; ++i)
        masks.push_back(1u << i);

    int selections = 0;
    for (std::uint32_t mask : masks) {
        MenuSelection selection;
        Names expected;
        int used = 0;
        for (int i = 1; i <= optionCount; ++i) {
            if (mask & (1u << (i - 1))) {
                selection.selected[static_cast<std::size_t>(i - 1)] = true;
                expected.emplace_back(optionTable.names[static_cast<std::size_t>(i - 1)]);
                used += cost(i);
            }
        }
        if (used > optionBudget)
            continue;
        selection.bytesFree = static_cast<std::int16_t>(optionBudget - used);
        selection.stringCount = static_cast<std::int16_t>(expected.size() + 1);
        ++selections;

        const OptionBlockReading reading =
            readOptionBlock(menuBytes(blockOf(selection), static_cast<std::uint8_t>(selection.stringCount)));
        ASSERT_EQ(reading.fault, BlockFault::None)
            << "mask " << mask << ": " << describeBlockFault(reading.fault);
        ASSERT_EQ(reading.names, expected) << "mask " << mask;
        ASSERT_EQ(reading.bytesUsed, used) << "mask " << mask;
        ASSERT_TRUE(reading.countAgrees) << "mask " << mask;

        // The menu starts from what was saved, and S with no change writes
        // the very bytes that are there.
        const HeldSelection held = readHeldSelection(reading, optionTable);
        ASSERT_TRUE(held.selection) << "mask " << mask << ": " << held.why;
        ASSERT_EQ(held.selection->selected, selection.selected) << "mask " << mask;
        ASSERT_EQ(held.selection->bytesFree, selection.bytesFree) << "mask " << mask;
        ASSERT_EQ(held.selection->stringCount, selection.stringCount) << "mask " << mask;
        ASSERT_EQ(blockOf(*held.selection), blockOf(selection)) << "mask " << mask;
    }
    EXPECT_GT(selections, 1000);
}

// The block's names as a selection the menu can start from, or the reason
// there is none.
struct HeldCase {
    const char* what;
    Bytes menu;
    std::vector<int> options;   // the selection expected, when there is one
    const char* why;            // empty when there is one
};

void PrintTo(const HeldCase& c, std::ostream* os)
{
    *os << c.what;
}

class HeldSelectionOf : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldSelectionOf, TheBlocksNamesOrWhyNot)
{
    const HeldCase& c = GetParam();
    const HeldSelection held = readHeldSelection(readOptionBlock(c.menu), optionTable);
    EXPECT_EQ(held.why, c.why);
    if (c.why[0] != '\0') {
        EXPECT_FALSE(held.selection);
        return;
    }
    ASSERT_TRUE(held.selection);
    MenuSelection expected;
    presetClear(expected);
    for (int option : c.options)
        toggle(expected, option);
    EXPECT_EQ(held.selection->selected, expected.selected);
    EXPECT_EQ(held.selection->bytesFree, expected.bytesFree);
    EXPECT_EQ(held.selection->stringCount, expected.stringCount);
    EXPECT_EQ(held.selection->cursor, 1);
    EXPECT_TRUE(isConsistent(*held.selection));
}

std::vector<HeldCase> heldCases()
{
    const Bytes defaults = blockOf(initDefault());
    return {
        {"the default menu", menuBytes(defaults, 13), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, ""},
        {"the default options in reverse order",
         menuBytes(menuBlockOf(reversedDefaultNames()), 13),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         ""},
        {"Give and Take ahead of Demo", menuBytes(menuBlockOf({"Give", "Take", "Demo"}), 4), {15, 16, 1}, ""},
        {"nothing", menuBytes(menuBlockOf({}), 1), {}, ""},
        {"a name outside the table",
         menuBytes(menuBlockOf({"Demo", "Dem0"}), 3),
         {},
         "record 2 is not one of the 17 options"},
        {"Done among the options' names",
         menuBytes(blockWithName("Done!"), 2),
         {},
         "record 1 is not one of the 17 options"},
        {"a name in another letter case",
         menuBytes(menuBlockOf({"demo"}), 2),
         {},
         "record 1 is not one of the 17 options"},
        {"a name twice",
         menuBytes(menuBlockOf({"Key", "Time", "Key"}), 4),
         {},
         "record 3 names an option a second time"},
        {"a count that disagrees", menuBytes(defaults, 12), {}, "the string count byte is 12, not 13"},
        {"not string records", menuBytes({}, 0), {}, "no string record starts here (0x0D expected)"},
    };
}

INSTANTIATE_TEST_SUITE_P(Blocks, HeldSelectionOf, ::testing::ValuesIn(heldCases()));

// Bytes cut short never read as a whole block.
TEST(ReadOptionBlockShort, ABlockCutAnywhereIsNotWellFormed)
{
    const Bytes full = menuBytes(blockOf(preset(presetClear)), 1);
    for (std::size_t length = 0; length < optionBlockSize; ++length) {
        const OptionBlockReading reading = readOptionBlock(std::span(full).first(length));
        EXPECT_NE(reading.fault, BlockFault::None) << "cut at " << length;
        EXPECT_FALSE(reading.countAgrees) << "cut at " << length;
    }
}

}   // namespace
