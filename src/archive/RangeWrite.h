// The one guarded writer of the archive's save range (the cheat-menu
// script's +274 to +425): the save, the put-back of a save cut off, and
// the undo all write those 152 bytes through it, under the same checks. The
// archive is found by name again, opened without ever being created, held
// under every kind of lock until the close, validated as the start
// validates it, and written only inside the range its own entry table
// gives, within the file-size limit, with its room reserved, and with the
// stop signals held off until the flush.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/Fault.h"
#include "core/JournalRecord.h"
#include "core/MenuScript.h"
#include "platform/ArchiveFile.h"

// The archive held open for a write of its range.
struct HeldArchive {
    std::filesystem::path path;
    std::string shown;   // as the notes name it
    Platform::ArchiveFilePtr file;
    Platform::ArchiveFacts found;
    std::int64_t length = 0;   // under the lock, before the write
    MenuTarget target;         // where the table puts the script now, with the file's identity
    SaveRangeBytes range{};    // what the range holds now
};

// A write refused before any byte of the archive went out: the fault for
// a fatal stop, with its reason in words, and the notice for the menu's
// row, which says what to do in 80 columns.
struct RangeRefusal {
    Fault fault;
    std::string notice;
};
using Refusal = std::optional<RangeRefusal>;

// Finds the archive under gameDir by name, opens it for writing under every
// lock, and reads its entry table and range. With `expected` (what
// validation found when the menu opened) the file must still be that one,
// as long, its table putting the script where it did; without, the file
// must pass validation now. Refuses whatever is otherwise.
Refusal holdArchive(const std::filesystem::path& gameDir, const MenuTarget* expected, HeldArchive& held);

// Refuses a write the file would not take whole: one opened for reading
// only, the file-size limit before the range's end, no room on the disk.
Refusal checkRangeWritable(HeldArchive& held);

// The range's one write and its flush, with the stop signals held off from
// before the write; the hold is returned, still held, for the caller to
// let go once it has said what the write did.
struct RangeWritten {
    Platform::ArchiveWrite write;
    Platform::SystemError flush;   // with a write that went through
    Platform::StopHoldPtr stops;
    explicit operator bool() const { return !write.error && !flush; }
};
// Holds off the stops (a failure to is a refusal: nothing written).
Refusal holdStops(Platform::StopHoldPtr& stops);
RangeWritten writeHeldRange(HeldArchive& held, const SaveRangeBytes& bytes, Platform::StopHoldPtr stops);

// After the write: the file kept its length and its name still leads to
// it (another program that takes no lock may have changed either), then
// the close, whose failure may have lost written bytes. The fault, or none.
std::optional<Fault> finishHeldRange(HeldArchive& held);

// The reason for a flush or close that failed once the menu was written.
std::string unflushedReason(const std::string& shown, const Platform::SystemError& err);

// The archive's path in this system's words, for the notices.
std::string archiveWords();
// A notice for a system call that failed: its words where they fit the row.
std::string systemNotice(const Platform::SystemError& err);
