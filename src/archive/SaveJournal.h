// The save journal over its seams: recording a save before the archive is
// touched, settling a save that was cut off, and undoing the last save.
// The record's bytes and the settling rules are the core's
// (core/JournalRecord.h); the files the seams' (platform/JournalFile.h,
// platform/ArchiveFile.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Fault.h"
#include "core/JournalRecord.h"
#include "platform/ArchiveFile.h"

// One archive's journal: its file and the records it holds for that
// archive. A file that belongs to another archive (its header names
// another path) or is damaged from its start holds none of its records.
struct ArchiveJournal {
    std::filesystem::path file;   // empty: no journal, for the reason in `unavailable`
    std::string unavailable;
    std::string keyPath;   // the archive's absolute path, which names the file
    JournalContents contents;
};
ArchiveJournal findJournal(const std::filesystem::path& archivePath);

// Appends the record, dropping the oldest saves beyond the number kept and
// any damaged tail, and flushes the file and its folder. Returns where the
// record starts, or nothing with the reason (in words) in whyNot.
std::optional<std::int64_t> recordSave(ArchiveJournal& journal, const JournalRecord& record,
                                       std::string& whyNot);

// Sets the state of the record at position, flushed.
Platform::SystemError markRecord(const ArchiveJournal& journal, std::int64_t position, RecordState state);

// Removes the journal files of archives that no longer exist and, while
// the folder holds more than its bound, the oldest of other archives whose
// saves all finished. Never the given archive's own file.
void pruneJournals(const ArchiveJournal& keep);

// What settling an archive's journal did, in words: plain lines for the
// screen and one line for standard error (without "korvid: ").
struct SettleReport {
    std::vector<std::string> screenLines;
    std::string note;
};

// At the start of a run or of --undo, before validation: a save (or undo)
// of the archive under gameDir that did not finish is settled. The range
// holding the bytes after the save: the save stands. Holding the bytes
// before: nothing reached the archive. Part old and part new: the bytes
// before are put back, under the checks and locks of a save. Anything else:
// nothing is written and the user is told. With `lookOnly` (--list)
// nothing is written anywhere: the note says that a save waits to be
// settled. Empty when there is nothing to settle.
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
// save wrote and the name still leads to the file written; then drops that
// save from the journal, so that the one before is next.
UndoReport undoLastSave(const std::filesystem::path& gameDir = ".");
