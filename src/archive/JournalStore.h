// The save journal's folder as a run finds it: whether its records can be
// trusted, which file holds an archive's records, and keeping those files:
// recording a save, marking it, dropping records, pruning the folder. The
// record's bytes and the rules of whose it is are the core's
// (core/JournalRecord.h); the files the seam's (platform/JournalFile.h).
//
// A record belongs to the file it describes, not to a path: every journal
// file of the folder is read, and the one whose last record claims the
// archive most strongly (claimOf()) is the archive's. Only the user's own
// journal is trusted: a folder or file of another user, or one that other
// users may write, holds nothing a run acts on.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/FileIdentity.h"
#include "core/JournalRecord.h"
#include "platform/JournalFile.h"

// The journal folder, and why its records are not trusted if they are not.
struct JournalFolder {
    Platform::JournalPlace place;   // place.folder empty: none, for place.why
    bool exists = false;
    std::string untrusted;   // in words, with what to do; empty: trusted, or not made yet
};
JournalFolder examineJournalFolder();

// One archive's journal as a run finds it.
struct ArchiveJournal {
    JournalFolder folder;
    std::filesystem::path file;            // the file that holds the archive's records; empty: none yet
    std::string keyPath;                   // the archive's absolute path
    FileIdentity identity;                 // the archive's
    Claim claim = Claim::None;             // how strongly `file` claims the archive
    JournalContents contents;              // of `file`
    std::vector<std::string> passedOver;   // files not trusted, each in words
    // The archive's last record, when the journal claims it and holds one.
    const JournalRecord* last() const
    {
        return claim == Claim::None || contents.records.empty() ? nullptr : &contents.records.back();
    }
};

// Reads every journal file of a trusted folder and takes the one that
// claims the archive at archivePath, with identity, most strongly: the
// newest written among equals.
ArchiveJournal findJournal(const std::filesystem::path& archivePath, const FileIdentity& identity);

// How long a run waits for the folder's lock while another run holds it:
// a save holds it for a few flushes, well under this.
constexpr std::chrono::milliseconds journalLockWait{3000};

// The folder's lock taken for a change, after making the folder (for the
// user alone, each folder made on the way flushed) and checking it is to
// be trusted; or why there is no journal to write, in words, and whether
// that is another run holding the lock.
struct JournalHold {
    Platform::JournalLockPtr lock;
    JournalFolder folder;
    std::string whyNot;
    bool busy = false;
};
JournalHold holdJournalForChange();
// The lock for a look, taking nothing that could be written; a folder that
// does not exist holds nothing to look at (`lock` stays empty then).
JournalHold holdJournalForLook(const JournalFolder& folder);

// Appends the record to the archive's file (a new one named after the
// archive when it has none), dropping the oldest saves beyond the number
// kept and any damaged tail, flushed. Returns where the record starts, or
// nothing with the reason (in words) in whyNot. Under the folder's lock.
std::optional<std::int64_t> recordSave(ArchiveJournal& journal, const JournalRecord& record,
                                       std::string& whyNot);

// Sets the state of the record at position. An undo's mark is flushed, as
// the archive is written trusting it; a save's done mark is not: lost, it
// leaves the record waiting with the range as the save wrote it, which the
// next start finds and marks.
Platform::SystemError markRecord(const ArchiveJournal& journal, std::int64_t position, RecordState state);

// Drops the records from the one at position on.
Platform::SystemError dropRecords(const ArchiveJournal& journal, std::size_t position);

// While the folder holds more than its bound, removes the oldest files of
// other archives whose saves all finished; never a file whose last record
// is not finished (its archive may be out of reach, a disk unplugged), nor
// the given archive's own. Files that hold no record at all, and what a
// replacement cut off left, go whatever their age. Under the folder's lock.
void pruneJournals(const ArchiveJournal& keep);
