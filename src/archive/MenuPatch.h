// Turning the menu selection into the bytes the cheat-menu script holds,
// and writing them into the archive in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "archive/MenuTarget.h"
#include "console/Fault.h"
#include "menu/OptionTable.h"

// The option records plus the closing "Done" record: 141 + 8 bytes.
constexpr std::size_t optionBlockSize = 149;

// The option block: a string record (0x0D, length as 16-bit little-endian,
// the name, 0x00) for each chosen option in table order, then the closing
// record of the table's last name, whose declared length also covers the
// room left as zero bytes, so that every byte belongs to a record and the
// block is always optionBlockSize long. Expects a selection that keeps to
// the budget, as the selection rules guarantee; a record that would not fit
// is left out rather than overrun the block.
std::array<std::uint8_t, optionBlockSize> buildOptionBlock(const MenuSelection& selection, const OptionTable& table);

// Writes the option block at the script's offset + 274 and the string count
// byte at + 425 into the archive under gameDir, and nothing else: reads
// nothing, never creates, extends or truncates the file. Holds a write lock
// while writing and flushes to the disk before it returns. Returns nothing
// on success, else the fault for the fatal stop:
//   53  the archive vanished (or is no longer a regular file); nothing is made
//   70  another program holds a lock (file untouched), or the file system
//       is read-only
//   62  the archive is now shorter than the script; nothing written
//   75  the archive is read-only; nothing written
//   61, 57, 71, 72 and the like for a write, flush or close that failed.
// Stop signals from outside are held off between the first write and the
// flush, so a save is never left half-written by them.
std::optional<Console::Fault> writeMenuPatch(const MenuTarget& target, const MenuSelection& selection,
                                             const OptionTable& table, const std::filesystem::path& gameDir = ".");
