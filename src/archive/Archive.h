// Finding and validating the cheat-menu script inside the usecode archive.
// The rules are pure (core/MenuScript.h); this layer fetches the few bytes
// they need through the file seam, and says why when it cannot.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/Fault.h"
#include "core/MenuScript.h"
#include "core/OptionBlock.h"
#include "platform/ArchiveFile.h"

// The archive's path as found, in its real letter case, for the plain
// lines on standard error, in the system's separators: "usecode/EUSECODE.FLX"
// below the current directory (on Windows "usecode\EUSECODE.FLX"), and
// below a game folder named on the command line that folder's path first.
std::string shownArchivePath(const std::filesystem::path& gameDir, const std::filesystem::path& found);

// A folder as the plain lines name it: absolute where it can be, without a
// trailing separator.
std::string shownFolder(const std::filesystem::path& folder);

// The fault for an archive that could not be looked for: a folder on the
// way (gameDir, or its USECODE folder) that this user may not search or
// list. Error 70, the reason naming the folder and the system's words.
// Nothing when the lookup could read every folder it needed, or found the
// archive.
std::optional<Fault> lookupFault(const std::filesystem::path& gameDir = ".");

struct LocateResult {
    std::optional<MenuTarget> target{};
    std::optional<Fault> fault{};   // set only for a fatal stop
    // Neither set: which check the archive failed, with its figures, after
    // the archive's path ("USECODE/EUSECODE.FLX: the entry count ...").
    std::string invalidReason{};
    // With a target: the script's menu bytes (+274 to +425) as they are
    // now, zero past the end of the file, for the menu to start from.
    std::array<std::uint8_t, menuBytesSize> menuBytes{};
    // With a target: how this run may write the archive, and whether
    // another program held a lock on it then, so that the menu can say
    // before the player chooses that S will be refused.
    Platform::ArchiveAccess access = Platform::ArchiveAccess::ReadWrite;
    bool lockedElsewhere = false;
};

// Opens the archive, reads the entry count and, when that passes, the one
// table record, with positioned reads that yield zero past the end;
// validates, reads the menu bytes of a valid script, and closes on every
// outcome. Neither target nor fault set means the archive failed
// validation (also when it is not a regular file), and invalidReason says
// why. Another program's lock of any kind that conflicts with the way the
// archive was opened does not stop the reading: the target says so
// (lockedElsewhere). Where such a lock makes a read fail, the fault is 70
// for the lock; any other open or read that fails outright is a fault
// with the number its system error maps to. Every fault carries its
// reason. The target carries the identity of the file read. Never changes
// the file.
LocateResult locateMenuScript(const std::filesystem::path& gameDir = ".");

// "no USECODE/EUSECODE.FLX in /games/u8 (any letter case counts)".
std::string missingArchiveReason(const std::filesystem::path& gameDir);

// "USECODE/EUSECODE.FLX is not a regular file", for validation's reasons.
std::string notRegularReason(const std::string& shownPath);

// The notice line of the menu when the archive cannot be written now:
// why, and what to do, in the menu's 80 columns, naming the archive in
// the system's path form. At the start (afterRefusal false) it warns that
// S will be refused; after a refused S it asks for S again. Empty when
// the archive can be written and no lock is held elsewhere.
std::string cannotWriteNotice(Platform::ArchiveAccess access, bool lockedElsewhere, bool afterRefusal);

// "locked by another program (pid 1234)", or without the pid when unknown.
std::string lockedReason(const std::string& shownPath, const Platform::ArchiveLock& lock);

// The fault of a call on the archive that failed, with the system's error
// number: "cannot <doing> <shown>: <the system's words><after>".
Fault callFault(const Platform::SystemError& err, FaultSite site, std::string_view doing,
                std::string_view shown, std::string_view after = {});

// The failure sites of the three reads of the script's place, one set per
// caller.
struct ScriptReadSites {
    FaultSite entryCount, record, menuBytes;
};

// The script's place and menu bytes as read from an open archive, or the
// read that failed. Validation, the save and the read-back read them alike.
struct ScriptRead {
    ArchiveProbe probe;                                    // the bytes read, with the length given
    std::optional<MenuTarget> target;                      // the probe passes validation; identity left empty
    std::array<std::uint8_t, menuBytesSize> menuBytes{};   // with target: script +274 to +425
    Platform::SystemError error;                           // a read that failed; with target, the menu's
    FaultSite site;                                        // with error: its site of the set given
};

// Reads the entry count, entry 1027's record when the count admits it, and
// the menu bytes of a script that passes validation for a file of
// `length` bytes; each read yields zero past the end. Stops at the first
// read that fails.
ScriptRead readMenuScript(Platform::ArchiveFile& file, std::int64_t length, const ScriptReadSites& sites);

// The failure sites of one way of examining the archive.
struct ExamineSites {
    FaultSite vanished, open, examine, locked;
    ScriptReadSites reads;
};

// locateMenuScript() with purpose Patch. With Read, the read-back's way:
// a read-only open that only asks about locks (queryArchiveLocks), and
// another program's lock that a run would meet is the fault.
LocateResult examineArchive(const std::filesystem::path& gameDir, Platform::OpenPurpose purpose,
                            const ExamineSites& sites);
