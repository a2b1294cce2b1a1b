// Turning the menu selection into the bytes the cheat-menu script holds,
// and writing them into the archive in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "archive/Archive.h"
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
std::array<std::uint8_t, optionBlockSize> buildOptionBlock(const MenuSelection& selection,
                                                           const OptionTable& table);

// The bytes one save writes over script +274 to +425: the block, the two
// bytes found between it and the count byte (written back as they were, so
// that one write covers the whole range), then the count byte.
std::array<std::uint8_t, MenuScript::saveRangeSize>
buildSaveRange(const std::array<std::uint8_t, optionBlockSize>& block,
               const std::array<std::uint8_t, 2>& between, std::uint8_t stringCount);

// What the closing note says when the archive could not be opened for
// writing. `mode` and `owner` are the file's permission bits and owning
// user; `ownerName` names that user ("" when unknown); `user` is the user
// the program runs as (0 the superuser, whom no mode bits stop except the
// read-only attribute).
struct WriteRefusal {
    ArchiveAccess access = ArchiveAccess::ReadOnlyFile;
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::string ownerName;
    std::uint32_t user = 0;
};
std::string writeRefusedReason(std::string_view shownPath, const WriteRefusal& refusal);

// The closing note for a write of the save range that failed after
// `written` of its bytes reached the file; err is the errno, 0 when the
// disk took no more bytes. With bytes written the archive may be damaged,
// and the note says how to put the copy back.
std::string writeFailedReason(std::string_view shownPath, std::size_t written, int err);

// Writes the save range (the option block at the script's offset + 274,
// the string count byte at + 425, and the two bytes between as they are)
// into the archive under gameDir in one write, and nothing else: never
// creates, extends or truncates the file. Finds the archive by name again
// and writes only when it is the file validation read (same identity, the
// entry count and entry 1027's record unchanged) and holds the whole
// script, all checked under both kinds of lock, which are held until the
// close. Flushes to the disk before it returns. Returns nothing on success,
// else the fault for the fatal stop, its reason filled in:
//   53  the archive vanished, is no longer a regular file, or is not the
//       file validated (renamed over, a case variant left); nothing written
//   70  another program holds a lock (file untouched), or the file system
//       is read-only
//   62  the archive is now shorter than the script; nothing written
//   75  the archive is read-only; nothing written
//   61  the file-size limit ends before the range, or no room could be
//       reserved for it; nothing written
//   61, 57, 71, 72 and the like for a write that failed (its reason says
//       whether bytes were written, and how to put the copy back), or for a
//       flush or close that failed after the bytes were written (the menu
//       may be saved but not flushed).
// Stop signals from outside are held off between the write and the flush,
// and a write past the file-size limit fails instead of ending the program.
std::optional<Console::Fault> writeMenuPatch(const MenuTarget& target, const MenuSelection& selection,
                                             const OptionTable& table,
                                             const std::filesystem::path& gameDir = ".");
