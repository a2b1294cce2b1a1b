#include "core/OptionBlock.h"

#include <algorithm>
#include <string_view>

namespace {

// Every string record frames its text with four bytes: 0x0D, the length
// (two bytes) and the terminator. The closing record takes the room the
// option records leave.
constexpr std::size_t recordFraming = 4;
static_assert(optionBlockSize == optionBudget + recordFraming + 4,
              "the closing \"Done\" record takes 8 bytes");

// Appends one string record at `at`: 0x0D, the length (16-bit
// little-endian), the text, then zero bytes up to the length, then 0x00.
// The block starts zeroed, so the zero bytes are already there.
void putRecord(std::span<std::uint8_t> block, std::size_t& at, std::string_view text, std::size_t length)
{
    block[at++] = 0x0D;
    block[at++] = static_cast<std::uint8_t>(length & 0xFF);
    block[at++] = static_cast<std::uint8_t>(length >> 8);
    std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
    at += length + 1;
}

constexpr std::uint8_t recordMark = 0x0D;
constexpr std::size_t recordHeader = 3;   // the mark and the 16-bit length
constexpr std::string_view closingName = "Done";

// The closing record's text starts with "Done" and a zero byte, or is
// "Done" alone: the zero bytes that follow carry the room the options leave.
bool isClosingText(std::span<const std::uint8_t> text)
{
    if (text.size() < closingName.size() || !std::equal(closingName.begin(), closingName.end(), text.begin()))
        return false;
    return text.size() == closingName.size() || text[closingName.size()] == 0;
}

OptionBlockReading stopped(OptionBlockReading reading, BlockFault fault, std::size_t at)
{
    reading.fault = fault;
    reading.stopOffset = at;
    reading.countAgrees = false;
    return reading;
}

}   // namespace

std::array<std::uint8_t, optionBlockSize> buildOptionBlock(const MenuSelection& selection,
                                                           const OptionTable& table)
{
    std::array<std::uint8_t, optionBlockSize> block{};
    const std::string_view done = table.names[doneOption - 1];
    const std::size_t optionRoom = optionBlockSize - (done.size() + recordFraming);
    std::size_t at = 0;
    for (int i = 1; i <= optionCount; ++i) {
        if (!isSelected(selection, i))
            continue;
        const std::string_view name = table.names[static_cast<std::size_t>(i - 1)];
        if (at + name.size() + recordFraming > optionRoom)
            continue;
        putRecord(block, at, name, name.size());
    }
    // The room the options leave is carried inside the closing record as
    // zero bytes its length covers; the script's reader skips them with it.
    putRecord(block, at, done, optionBlockSize - at - recordFraming);
    return block;
}

std::array<std::uint8_t, MenuScript::saveRangeSize>
buildSaveRange(const std::array<std::uint8_t, optionBlockSize>& block,
               const std::array<std::uint8_t, 2>& between, std::uint8_t stringCount)
{
    static_assert(MenuScript::blockOffset + optionBlockSize + 2 == MenuScript::countOffset,
                  "two bytes lie between the block and the count byte");
    std::array<std::uint8_t, MenuScript::saveRangeSize> range{};
    auto at = std::copy(block.begin(), block.end(), range.begin());
    at = std::copy(between.begin(), between.end(), at);
    *at = stringCount;
    return range;
}

OptionBlockReading readOptionBlock(std::span<const std::uint8_t> menuBytes)
{
    OptionBlockReading reading;
    if (menuBytes.size() >= menuBytesSize)
        reading.countByte = menuBytes[menuBytesSize - 1];
    const std::span<const std::uint8_t> block = menuBytes.first(std::min(menuBytes.size(), optionBlockSize));

    std::size_t at = 0;
    while (at < block.size()) {
        if (block[at] != recordMark)
            return stopped(reading, BlockFault::NoRecordMark, at);
        if (block.size() - at < recordHeader)
            return stopped(reading, BlockFault::HeaderPastEnd, at);
        const std::size_t length = std::size_t{block[at + 1]} | std::size_t{block[at + 2]} << 8;
        const std::size_t textStart = at + recordHeader;
        // The text and its terminator must both lie inside the block.
        if (length >= block.size() - textStart)
            return stopped(reading, BlockFault::TextPastEnd, at);
        const std::span<const std::uint8_t> text = block.subspan(textStart, length);
        const std::size_t end = textStart + length + 1;
        if (block[end - 1] != 0)
            return stopped(reading, BlockFault::NoTerminator, end - 1);
        if (isClosingText(text)) {
            const auto room = text.subspan(closingName.size());
            if (auto other = std::find_if(room.begin(), room.end(), [](std::uint8_t b) { return b != 0; });
                other != room.end())
                return stopped(reading, BlockFault::ClosingRoomNotZero,
                               textStart + closingName.size() +
                                   static_cast<std::size_t>(other - room.begin()));
            if (end != optionBlockSize)
                return stopped(reading, BlockFault::BytesAfterClosing, end);
            reading.countAgrees = reading.countByte == reading.names.size() + 1;
            return reading;
        }
        if (auto zero = std::find(text.begin(), text.end(), std::uint8_t{0}); zero != text.end())
            return stopped(reading, BlockFault::ZeroInName,
                           textStart + static_cast<std::size_t>(zero - text.begin()));
        reading.names.emplace_back(text.begin(), text.end());
        reading.bytesUsed += static_cast<int>(end - at);
        at = end;
    }
    return stopped(reading, BlockFault::NoClosingRecord, at);
}

std::string_view describeBlockFault(BlockFault fault)
{
    switch (fault) {
    case BlockFault::None: return "well-formed";
    case BlockFault::NoRecordMark: return "no string record starts here (0x0D expected)";
    case BlockFault::HeaderPastEnd: return "a string record's length runs past the block's end";
    case BlockFault::TextPastEnd: return "a string record's declared length runs past the block's end";
    case BlockFault::NoTerminator: return "a string record does not end with 0x00";
    case BlockFault::ZeroInName: return "a name holds a 0x00 byte";
    case BlockFault::ClosingRoomNotZero:
        return "the free room in the closing \"Done\" record is not all 0x00";
    case BlockFault::NoClosingRecord: return "the block ends without the closing \"Done\" record";
    case BlockFault::BytesAfterClosing: return "the closing \"Done\" record ends before the block does";
    }
    return "unknown";
}

HeldSelection readHeldSelection(const OptionBlockReading& reading, const OptionTable& table)
{
    HeldSelection held;
    if (reading.fault != BlockFault::None) {
        held.why = describeBlockFault(reading.fault);
        return held;
    }
    MenuSelection selection;
    presetClear(selection);
    int record = 0;
    for (const std::string& name : reading.names) {
        ++record;
        const auto* found = std::find(table.names.begin(), table.names.begin() + optionCount, name);
        const int option = static_cast<int>(found - table.names.begin()) + 1;
        if (option > optionCount) {
            held.why = "record " + std::to_string(record) + " is not one of the " +
                       std::to_string(optionCount) + " options";
            return held;
        }
        if (isSelected(selection, option)) {
            held.why = "record " + std::to_string(record) + " names an option a second time";
            return held;
        }
        if (!isToggleable(selection, option)) {
            held.why = "the names take more than the " + std::to_string(optionBudget) + " bytes";
            return held;
        }
        toggle(selection, option);
    }
    if (!reading.countAgrees) {
        held.why = "the string count byte is " + std::to_string(reading.countByte) + ", not " +
                   std::to_string(reading.names.size() + 1);
        return held;
    }
    selection.cursor = 1;
    held.selection = selection;
    return held;
}
