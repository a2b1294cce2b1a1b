// Where the cheat-menu script lies in the usecode archive, as validation
// found it. Owned by main() from validation to the end of the run.
#pragma once

#include <cstdint>

// Which file validation read, so that the save can tell whether the name
// still leads to it: the device and inode number here; a system without
// inodes keeps its own file ID in the same two numbers.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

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
