// Finding and validating the cheat-menu script inside the usecode archive.
// The rules are pure (core/MenuScript.h); this layer fetches the few bytes
// they need through the file seam, and says why when it cannot.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/Fault.h"
#include "core/MenuScript.h"
#include "core/OptionBlock.h"
#include "platform/ArchiveFile.h"

// The lookup by name is the file seam's.
using Platform::archiveExists;
using Platform::findArchive;

// The archive's path below gameDir as found, in its real letter case, for
// the plain lines on standard error, in the system's separators:
// "usecode/EUSECODE.FLX", on Windows "usecode\EUSECODE.FLX".
std::string shownArchivePath(const std::filesystem::path& gameDir, const std::filesystem::path& found);

struct LocateResult {
    std::optional<MenuTarget> target;
    std::optional<Fault> fault;   // set only for a fatal stop
    // With a target: the script's menu bytes (+274 to +425) as they are
    // now, zero past the end of the file, for the menu to start from.
    std::array<std::uint8_t, menuBytesSize> menuBytes{};
};

// Opens the archive, reads the entry count and, when that passes, the one
// table record, with positioned reads that yield zero past the end;
// validates, reads the menu bytes of a valid script, and closes on every
// outcome. Neither target nor fault set means
// the archive failed validation (also when it is not a regular file). The
// fault is 70 when another program holds a lock of any kind that conflicts
// with the way the archive was opened; an open or read that fails outright
// is a fault with the number its system error maps to. Every fault carries
// its reason. The target carries the identity of the file read. Never
// changes the file.
LocateResult locateMenuScript(const std::filesystem::path& gameDir = ".");

// "locked by another program (pid 1234)", or without the pid when unknown.
std::string lockedReason(const std::string& shownPath, const Platform::ArchiveLock& lock);
