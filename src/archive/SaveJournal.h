// The save journal's two uses besides recording a save: settling a save
// (or an undo) that was cut off, at the start of a run, and undoing the
// last save. Which records are the archive's, and the files, are
// archive/JournalStore.h's; every write of the archive goes through the
// guarded writer (archive/RangeWrite.h), under the checks a save makes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/JournalRecord.h"

// What settling an archive's journal did, in words: plain lines for the
// screen and one line for standard error (without "korvid: ").
struct SettleReport {
    std::vector<std::string> screenLines;
    std::string note;
};

// At the start of a run or of --undo, before validation: a save (or undo)
// of the archive under gameDir that did not finish is settled, under the
// journal folder's lock, so that a save another run is making now is never
// taken for one cut off. The range holding the bytes after the save: the
// save stands. Holding the bytes before: nothing reached the archive. Part
// old and part new: the bytes before are put back. Anything else: nothing
// is written and the user is told. A record is acted on only where it fits
// the archive as validation finds it now (its range at entry 1027's script
// offset + 274, its bytes after an option block); one that only may be the
// archive's (the file number matches, the device and path do not) is acted
// on only for a range torn as it says, and is otherwise left for its own
// file. With `lookOnly` (--list) nothing is written anywhere: the note says
// that a save waits to be settled. Empty when there is nothing to settle.
SettleReport settleInterruptedSave(const std::filesystem::path& gameDir, bool lookOnly = false);

enum class UndoOutcome {
    Undone,          // `before` was put back
    NothingToUndo,   // no finished save of this archive in the journal
    Refused,         // the range no longer holds what the save wrote, or the file is another: nothing changed
    Failed,          // the archive or the journal could not be read or written; `reason` says what
    Missing,         // no archive under gameDir
};

struct UndoReport {
    UndoOutcome outcome = UndoOutcome::NothingToUndo;
    SaveRangeBytes menuBefore{};   // the range before the undo: what the save wrote
    SaveRangeBytes menuAfter{};    // the range after it: what the save found
    std::string reason;            // for Refused, Failed and Missing
    int savesLeft = 0;             // earlier saves that can still be undone
    SettleReport settled;          // what settling first did
};

// Puts back the bytes from before the last finished save of the archive
// under gameDir, after settling, only when its range still holds what that
// save wrote and the record fits the archive as it validates now; then
// drops that save from the journal, so that the one before is next.
UndoReport undoLastSave(const std::filesystem::path& gameDir = ".");
