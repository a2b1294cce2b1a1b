// The cheat-menu option block: the bytes a save writes for a selection, and
// the reading of them back (which names the script holds now). The reading
// is as strict as the building: a block is either a run of well-formed
// string records closed by "Done", or it is reported as not one, with the
// place the reading stopped. Nothing is guessed from a block that is not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/MenuScript.h"
#include "core/OptionTable.h"

// The option records plus the closing "Done" record: 141 + 8 bytes.
constexpr std::size_t optionBlockSize = 149;

// The option block: a string record (0x0D, length as 16-bit little-endian,
// the name, 0x00) for each chosen option in table order, then the closing
// record of the table's last name, whose declared length also covers the
// room left as zero bytes, so that every byte belongs to a record and the
// block is always optionBlockSize long. Expects a selection that keeps to
// the budget, as the selection rules guarantee; a record that would not fit
// is left out rather than overrun the block.
std::array<std::uint8_t, optionBlockSize> buildOptionBlock(const MenuSelection& selection,
                                                           const OptionTable& table);

// The bytes one save writes over script +274 to +425: the block, the two
// bytes found between it and the count byte (written back as they were, so
// that one write covers the whole range), then the count byte.
std::array<std::uint8_t, MenuScript::saveRangeSize>
buildSaveRange(const std::array<std::uint8_t, optionBlockSize>& block,
               const std::array<std::uint8_t, 2>& between, std::uint8_t stringCount);

// The script's bytes from the option block's start to the string count
// byte, both included: +274 to +425.
constexpr std::size_t menuBytesSize = MenuScript::countOffset - MenuScript::blockOffset + 1;

// Why a block is not what a save writes; None for one that is.
enum class BlockFault {
    None,
    NoRecordMark,         // a record does not start with 0x0D
    HeaderPastEnd,        // a record's mark and length do not fit in the block
    TextPastEnd,          // a record's declared length runs past the block's end
    NoTerminator,         // the byte after a record's text is not 0x00
    ZeroInName,           // a name holds a 0x00 byte (the closing record aside)
    ClosingRoomNotZero,   // the room inside the closing record holds a byte other than 0x00
    NoClosingRecord,      // the block ends without the closing "Done" record
    BytesAfterClosing,    // the closing record ends before the block does
};

struct OptionBlockReading {
    std::vector<std::string> names;   // the option names in the script's order, raw code page 437 bytes
    int bytesUsed = 0;                // what their records take of the 141
    BlockFault fault = BlockFault::None;
    std::size_t stopOffset = 0;   // with a fault: where reading stopped, from the block's start
    std::uint8_t countByte = 0;   // the string count byte as the script holds it
    bool countAgrees = false;     // countByte is the number of names plus 1
};

// Reads menu bytes (script +274 to +425; a shorter span reads as if the
// missing bytes were absent, and so never as a well-formed block that
// reaches them). With a fault, names holds what was read before the stop
// and countAgrees is false; the count byte is read in every case.
OptionBlockReading readOptionBlock(std::span<const std::uint8_t> menuBytes);

// A few words for the fault, e.g. "no closing \"Done\" record".
std::string_view describeBlockFault(BlockFault fault);

// The selection a block holds, for the menu to start from: every name is
// one of the table's options, each at most once and in any order, the count
// byte agrees, and the names fit in the budget. Otherwise no selection, and
// `why` says in a few words what does not fit, e.g. "record 3 is not one of
// the 17 options" (never the raw bytes of a name, which could be anything).
struct HeldSelection {
    std::optional<MenuSelection> selection;   // the cursor on option 1
    std::string why;
};
HeldSelection readHeldSelection(const OptionBlockReading& reading, const OptionTable& table);
