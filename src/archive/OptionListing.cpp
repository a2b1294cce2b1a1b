/*
 * Walks the option block as a chain of string records, collecting the names until the closing
 * record or the first byte that breaks the chain. A record is a mark, a 16-bit length, the text
 * and a zero byte, and one cursor moves over whole records. A break goes through a helper that
 * keeps what was read so far and adds the fault and its offset, which can then be put into words.
 * The walk succeeds when a closing record ends exactly at the block's end.
 */
#include "archive/OptionListing.h"

#include <algorithm>

namespace {

constexpr std::uint8_t recordMark = 0x0D;
constexpr std::size_t recordHeader = 3;   // the mark and the 16-bit length
constexpr std::string_view closingName = "Done";

// The closing record's text starts with "Done" and a zero byte, or is
// "Done" alone: the zero bytes that follow carry the room the options leave.
bool isClosingText(std::span<const std::uint8_t> text)
{
    if (text.size() < closingName.size() || !std::equal(closingName.begin(), closingName.end(), text.begin()))
        return false;
    // A longer name such as "Done!" is an ordinary option, because its fifth byte is not zero.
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

OptionBlockReading readOptionBlock(std::span<const std::uint8_t> menuBytes)
{
    OptionBlockReading reading;
    if (menuBytes.size() >= menuBytesSize)
        reading.countByte = menuBytes[menuBytesSize - 1];
    // first() must not be asked for more bytes than the span has, so a short input is walked as
    // far as it goes.
    const std::span<const std::uint8_t> block = menuBytes.first(std::min(menuBytes.size(), optionBlockSize));

    std::size_t at = 0;
    while (at < block.size()) {
        if (block[at] != recordMark)
            return stopped(reading, BlockFault::NoRecordMark, at);
        if (block.size() - at < recordHeader)
            return stopped(reading, BlockFault::HeaderPastEnd, at);
        // The length is stored low byte first: 05 01 means 0x0105, or 261.
        const std::size_t length = std::size_t{block[at + 1]} | std::size_t{block[at + 2]} << 8;
        const std::size_t textStart = at + recordHeader;
        // The text and its terminator must both lie inside the block.
        if (length >= block.size() - textStart)
            return stopped(reading, BlockFault::TextPastEnd, at);
        const std::span<const std::uint8_t> text = block.subspan(textStart, length);
        // One past the terminator. A three-letter name at 0 has its text at 3, its terminator at 6
        // and the next record at 7.
        const std::size_t end = textStart + length + 1;
        if (block[end - 1] != 0)
            return stopped(reading, BlockFault::NoTerminator, end - 1);
        // Tested before the search for zeros in a name, which would otherwise reject the closing
        // record's padding.
        if (isClosingText(text)) {
            const auto room = text.subspan(closingName.size());
            if (auto other = std::find_if(room.begin(), room.end(), [](std::uint8_t b) { return b != 0; });
                other != room.end())
                return stopped(reading, BlockFault::ClosingRoomNotZero,
                               textStart + closingName.size() +
                                   static_cast<std::size_t>(other - room.begin()));
            if (end != optionBlockSize)
                return stopped(reading, BlockFault::BytesAfterClosing, end);
            // The count byte includes the closing record, so four names agree with a count of 5.
            reading.countAgrees = reading.countByte == reading.names.size() + 1;
            return reading;
        }
        if (auto zero = std::find(text.begin(), text.end(), std::uint8_t{0}); zero != text.end())
            return stopped(reading, BlockFault::ZeroInName,
                           textStart + static_cast<std::size_t>(zero - text.begin()));
        reading.names.emplace_back(text.begin(), text.end());
        // Counts the header and terminator too, so a name costs its length plus 4.
        reading.bytesUsed += static_cast<int>(end - at);
        at = end;
    }
    // Reached when the last record ends exactly at the block's end, and for an empty block.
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
