// Every state a disk may be found in after a power cut during a recorded
// run, as POSIX allows it: for each file, what its last fsync made durable,
// and each change since then lost, made, or, for a write, made in part; for
// each folder, its entries as its last fsync left them, and each entry
// made, renamed, linked or removed since then lost or made. A folder's
// entry lost takes with it everything below it, flushed or not.
//
// Choices, each a reason for a state the checker replays:
//   - A write cut off leaves one of a few tears: its first byte alone, its
//     first half, all of it but its last byte, and, when it spans a 4 KiB
//     page boundary of the file, each page's part alone. A tear past the
//     file's end lengthens the file, zeros before it.
//   - A truncate, a reserve, a mode change and each folder entry's change
//     are whole or lost.
//   - The lost and made changes of one file or folder are applied in the
//     order they were made, each independently of the others.
//   - fdatasync counts as fsync (the length is part of what it keeps);
//     sync_file_range and close make nothing durable.
//   - A rename within one folder is one change of it, whole or lost; a
//     rename between folders is an entry made in one and one removed in the
//     other, each pending on its own folder's flush.
//   - The watched folders themselves are durable: they existed before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CrashTrace.h"

namespace Crash {

// One file or folder of a tree.
struct TreeEntry {
    bool folder = false;
    Bytes data;
    unsigned mode = 0;
    // For a file that was there before the run: its path then, which says
    // which file it is (the archive is known by its identity); empty for
    // one the run made.
    std::string origin;
    bool operator==(const TreeEntry&) const = default;
};

// Files and folders by path, "game", "game/USECODE", ...: the watched
// folders and everything below them.
using FileTree = std::map<std::string, TreeEntry>;

// One state the disk may hold after a cut.
struct CrashState {
    FileTree tree;
    std::size_t cut = 0;           // how many of the calls had been made: the cut came after call `cut`
    bool resultShown = false;      // the result line had reached the output by then
    std::size_t cutsLeaving = 0;   // at how many of the cut points the disk may be found so
    std::string lost;              // what the disk lost of what the calls did, in words ("" for nothing)
};

struct CrashModel {
    std::size_t cuts = 0;             // the places a cut can come: before the first call ... after the last
    std::vector<CrashState> states;   // each different tree once (with the latest result shown)
    std::string error;                // not empty: the calls do not fit the tree before them, said here
};

// The states after a cut at each place of the calls, starting from
// `before`, all of which is durable. A state reached both before and after
// the result line counts as after it: the stronger promise holds for it.
CrashModel modelCrashes(const FileTree& before, const std::vector<Call>& calls);

// A tree in one line, for the tests and the reports: folders end in "/",
// files show "=" and their bytes as text.
std::string treeText(const FileTree& tree);

}   // namespace Crash
