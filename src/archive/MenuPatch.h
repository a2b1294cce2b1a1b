// Writing the option block into the archive in place, and the closing
// notes that say why a save could not be made. The bytes come from the
// option block (core/OptionBlock.h); the file from the file seam.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "archive/Archive.h"
#include "core/Fault.h"
#include "core/MenuScript.h"
#include "core/OptionBlock.h"
#include "platform/ArchiveFile.h"
#include "platform/PlatformText.h"

using Platform::ArchiveAccess;

// The closing note when the archive could not be opened for writing comes
// from the platform, whose words it needs (platform/PlatformText.h).
using Platform::WriteRefusal;
using Platform::writeRefusedReason;

// The closing note for a write of the save range that failed after
// `written` of its bytes were reported written; cause is the system's words
// for the error, empty when the disk took no more bytes. Any part of the
// range may have been written whatever the count (a file system may apply
// part of a write and then fail it), so the note says the archive may be
// damaged, and how it is mended: by the next run when the save was
// journaled, else from the user's copy.
std::string writeFailedReason(std::string_view shownPath, std::size_t written, std::string_view cause,
                              bool journaled);

// How a save ended.
struct SaveOutcome {
    std::optional<Fault> fault;   // the fatal stop's; none: saved
    // With fault: the save was refused before any byte of the archive was
    // written, and the journal holds no record of it, so the menu can stay
    // and S try again. Otherwise the archive may have been written.
    bool nothingWritten = false;
    std::string notice;        // with nothingWritten: why, and what to do, in 80 columns
    bool undoable = false;     // recorded in the journal: korvid --undo reverses it
    std::string notUndoable;   // otherwise why not, in words
    std::string journalNote;   // a saved menu whose record could not be marked finished: why, in words
    // The stop signals, held off from before the write and still held: the
    // caller lets go once it has said what the save did, and a stop that
    // came meanwhile takes effect then. Empty when nothing was held.
    Platform::StopHoldPtr stops;
};

// Writes the save range (the option block at the script's offset + 274,
// the string count byte at + 425, and the two bytes between as they are)
// into the archive under gameDir in one write, and nothing else: never
// creates, extends or truncates the file. Finds the archive by name again
// and writes only when it is the file validation read (same identity, the
// entry count and entry 1027's record unchanged) and holds the whole
// script, all checked under every kind of lock, which are held until the
// close. Reads the whole range first and records the bytes before and
// after in the save journal, flushed, before the write; a journal that
// cannot be written leaves the save to go ahead, not undoable, and says
// why. Flushes to the disk before it returns, then marks the record done.
// After the write, checks that the file kept its length and that the name
// still leads to it. The fault, with its reason filled in:
//   53  the archive vanished, is no longer a regular file, or is not the
//       file validated (renamed over, a case variant left); nothing written
//   53  another file was put under the name during the save: the menu went
//       to the file that had the name before
//   70  another program holds a lock (file untouched), or the file system
//       is read-only
//   62  the archive is now shorter than the script; nothing written
//   62  another program changed the file's length during the save
//   75  the archive is read-only; nothing written
//   61  the file-size limit ends before the range, or no room could be
//       reserved for it; nothing written
//   61, 57, 71, 72 and the like for a write that failed (the archive may
//       be damaged; the journal's record puts it right at the next start),
//       or for a flush or close that failed after the bytes were written
//       (the menu may be saved but not flushed).
// Every fault marked "nothing written" above, and each failure to open,
// lock, examine or read the file before the write, comes with
// nothingWritten and its notice.
// Also refused, nothing written: another run of korvid holding the save
// journal's lock for its whole wait, and an earlier save of this archive
// cut off and not settled yet. The journal's folder lock is held from the
// record to the mark. Stop signals from outside are held off from before
// the record and are still held when it returns (SaveOutcome::stops), and
// a write past the file-size limit fails instead of ending the program.
SaveOutcome writeMenuPatch(const MenuTarget& target, const std::array<std::uint8_t, optionBlockSize>& block,
                           std::uint8_t stringCount, const std::filesystem::path& gameDir = ".");
