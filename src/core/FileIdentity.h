// Which file a name led to, so that a later step can tell whether the name
// still leads to the same one. A plain value: the file seam fills it in,
// the menu's target and the save journal carry it.
#pragma once

#include <cstdint>

// The device and inode number here; a system without inodes keeps its own
// file ID in the same two numbers.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};
