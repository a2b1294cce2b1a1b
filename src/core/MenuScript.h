// Where the cheat-menu script lies in the usecode archive, and the rules
// that find it there. Pure: the rules read a few bytes that the file layer
// fetched, and never a file themselves.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/FileIdentity.h"

// Where the script lies, as validation found it. Owned by main() from
// validation to the end of the run.
struct MenuTarget {
    std::int16_t entryCount = 0;     // the archive's entry count
    std::int32_t scriptOffset = 0;   // byte offset of the cheat-menu script
    std::int32_t scriptSize = 0;     // the script's size in bytes
    FileIdentity identity;           // the archive validation read
};

// The layout the patch was made for.
namespace MenuScript {
constexpr int entryNumber = 1027;
constexpr std::int16_t expectedEntryCount = 1433;
constexpr std::int32_t expectedScriptSize = 17138;
constexpr std::int32_t blockOffset = 274;   // the option block, from the script's start
constexpr std::int32_t countOffset = 425;   // the string count byte
constexpr std::int32_t smallestScriptSize = countOffset + 1;
constexpr long entryCountPosition = 84;    // in the archive
constexpr long entryTablePosition = 128;   // 8 bytes a record: offset, size
constexpr long recordPosition = entryTablePosition + 8L * entryNumber;
// What one save writes: the block, the two bytes after it, the count byte.
constexpr std::int32_t saveRangeSize = countOffset + 1 - blockOffset;
}   // namespace MenuScript

// True when the archive is the release the patch layout was made for.
bool isExpectedRelease(const MenuTarget& target);

// The few bytes validation reads, as a pure input: zero where the file ends
// before them.
struct ArchiveProbe {
    std::array<std::uint8_t, 2> entryCount{};   // the bytes at 84
    std::array<std::uint8_t, 8> record{};       // entry 1027's table record: offset, size
    std::int64_t fileLength = 0;
};

// Fills a probe from a whole file held in memory.
ArchiveProbe probeBytes(std::span<const std::uint8_t> file);

// True when the entry count admits entry 1027. Validation reads the table
// record only after this holds.
bool entryCountAdmitsScript(const std::array<std::uint8_t, 2>& entryCount);

// The offset where the entry table of an archive of `entryCount` entries
// ends: the header and the table lie before it.
std::int64_t entryTableEnd(std::int16_t entryCount);

// The validation rules over a probe: where the script lies, or nothing when
// it does not lie wholly inside the file, starts before the end of the entry
// table (a save would overwrite the table), or is too small for the patch.
// The target's identity is left empty: the probe does not know the file.
std::optional<MenuTarget> validateMenuScript(const ArchiveProbe& probe);

// Which rule of validateMenuScript() the probe fails, in words with the
// figures: the entry count, the file's length, entry 1027's record and
// where its script would lie. Empty when the probe passes. The checks are
// the same, in the same order, as validation makes them.
std::string validationFailure(const ArchiveProbe& probe);

// True when the probe's entry count and entry 1027's record are the ones
// the target was made from.
bool probeMatchesTarget(const ArchiveProbe& probe, const MenuTarget& target);
