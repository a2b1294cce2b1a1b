#include "archive/SaveJournal.h"

#include <algorithm>
#include <utility>

#include "archive/Archive.h"
#include "archive/SystemWords.h"
#include "platform/JournalFile.h"

namespace fs = std::filesystem;

namespace {

// The archive opened for writing and locked, with what its recorded range
// holds now; or why not.
struct RecordedRange {
    Platform::ArchiveFilePtr file;
    SaveRangeBytes bytes{};
    bool notTheFile = false;   // the name leads to another file than the one recorded
    std::string problem;       // with no file: why, in words
};

// Opens the archive at path as a save does, under every lock, and reads
// the record's range when the file is the one the record names, is long
// enough and may be written.
RecordedRange openRecordedRange(const fs::path& path, const std::string& shown, const JournalRecord& record)
{
    RecordedRange result;
    const auto refuse = [&result](std::string problem) {
        result.problem = std::move(problem);
        return std::move(result);
    };
    Platform::ArchiveOpenResult opened = Platform::openArchive(path, Platform::OpenPurpose::Patch);
    if (!opened.file)
        return refuse(opened.notRegular ? notRegularReason(shown)
                                        : "cannot open " + shown + ": " + opened.error.text);
    const Platform::ArchiveLock lock = Platform::lockArchive(*opened.file, opened.facts.access);
    if (lock.heldElsewhere)
        return refuse(lockedReason(shown, lock));
    if (lock.error)
        return refuse("cannot lock " + shown + ": " + lock.error.text);
    if (!(opened.facts.identity == record.identity)) {
        result.notTheFile = true;
        return refuse(shown + " is not the file that save wrote");
    }
    const std::int64_t end = record.offset + static_cast<std::int64_t>(JournalFormat::rangeSize);
    const Platform::ArchiveLength length = Platform::archiveLength(*opened.file);
    if (length.error)
        return refuse("cannot examine " + shown + ": " + length.error.text);
    if (length.length < end)
        return refuse(shown + " is now " + std::to_string(length.length) +
                      " bytes long and ends before the menu, at byte " + std::to_string(end));
    if (opened.facts.access != Platform::ArchiveAccess::ReadWrite)
        return refuse(shown + " cannot be written now");
    if (Platform::fileSizeLimitBefore(end))
        return refuse("the file-size limit (ulimit -f) stops short of " + shown + "'s menu");
    if (Platform::SystemError err = Platform::readArchiveAt(*opened.file, record.offset, result.bytes))
        return refuse("cannot read " + shown + ": " + err.text);
    result.file = std::move(opened.file);
    return result;
}

// Writes bytes over the range, flushed, stop signals held off meanwhile,
// and closes the file. Returns the failure in words, or "".
std::string writeRecordedRange(RecordedRange& range, const std::string& shown, std::int64_t offset,
                               const SaveRangeBytes& bytes)
{
    Platform::ArchiveFile& file = *range.file;
    if (Platform::SystemError err = Platform::holdOffStops(file))
        return "cannot hold off stop signals: " + err.text;
    const Platform::ArchiveWrite written = Platform::writeArchiveAt(file, offset, bytes);
    const Platform::SystemError flushErr =
        written.error ? Platform::SystemError{} : Platform::flushArchive(file);
    Platform::releaseStops(file);
    if (written.error)
        return "writing " + shown + " failed (" +
               (written.error.text.empty() ? std::string("the disk took no more bytes")
                                           : written.error.text) +
               ")";
    if (flushErr)
        return "flushing " + shown + " failed (" + flushErr.text + ")";
    if (Platform::SystemError closeErr = Platform::closeArchive(std::move(range.file)))
        return "closing " + shown + " failed (" + closeErr.text + ")";
    return {};
}

// Drops the records from position on.
Platform::SystemError cutJournal(const ArchiveJournal& journal, std::size_t position)
{
    return Platform::writeJournalFile(journal.file, static_cast<std::int64_t>(position), {});
}

// True when the journal, read again now that the archive's lock is held,
// still ends with `record` at `count` records: no other run settled,
// finished or undid it between the first reading and the lock.
bool stillLast(const fs::path& archive, const JournalRecord& record, std::size_t count)
{
    const ArchiveJournal again = findJournal(archive);
    const std::vector<JournalRecord>& records = again.contents.records;
    return records.size() == count && records.back() == record;
}

// Puts back the bytes from before the save over a range written part-way.
SettleReport putBackRecord(const ArchiveJournal& journal, const JournalRecord& record, std::size_t position,
                           RecordedRange& range, const std::string& shown, const std::string& what)
{
    const std::string failed = writeRecordedRange(range, shown, record.offset, record.before);
    if (!failed.empty())
        return {{"The last save was interrupted part-way, and putting it back failed."},
                what + " was cut off part-way, and putting back the menu from before it failed: " + failed +
                    "; " + shown + " may be damaged; the next run of korvid tries again"};
    cutJournal(journal, position);
    return {{record.state == RecordState::Undoing ? "The last undo was interrupted part-way."
                                                  : "The last save was interrupted part-way.",
             "EUSECODE.FLX has been put back as it was before that save."},
            what + " was cut off part-way; the menu from before that save was put back"};
}

// Settles the last record, its range open under the lock, as what the
// range holds now decides.
SettleReport settleOpenRecord(const ArchiveJournal& journal, const JournalRecord& record,
                              std::size_t position, RecordedRange& range, const std::string& shown,
                              const std::string& what)
{
    switch (settleRecord(record, range.bytes)) {
    case Settling::Nothing: return {};
    case Settling::MarkDone:
        markRecord(journal, static_cast<std::int64_t>(position), RecordState::Done);
        return {{"The last save was interrupted after it wrote the menu.", "The saved menu stands."},
                what + " was cut off after its write; the saved menu stands (korvid --undo reverses it)"};
    case Settling::Drop:
        cutJournal(journal, position);
        if (record.state == RecordState::Undoing)
            return {{"The last undo was interrupted after it wrote the menu.",
                     "The menu from before that save stands."},
                    what + " was cut off after its write; the menu from before that save stands"};
        return {{"The last save was interrupted before it wrote anything.", "EUSECODE.FLX was not changed."},
                what + " was cut off before it wrote anything; the archive was not changed"};
    case Settling::PutBack: return putBackRecord(journal, record, position, range, shown, what);
    case Settling::Refuse:
        cutJournal(journal, position);
        return {{"The last save was interrupted, and EUSECODE.FLX has been changed since.",
                 "Nothing was put back. Put your copy of EUSECODE.FLX back."},
                what +
                    " was cut off, and its menu bytes have been changed since by another program; "
                    "nothing was put back (put your copy back: " +
                    std::string(platformWords().copyCommand) + " YOUR-COPY " + shown + ")"};
    }
    return {};
}

UndoReport undoEnded(UndoReport report, UndoOutcome outcome, std::string reason = {})
{
    report.outcome = outcome;
    report.reason = std::move(reason);
    return report;
}

// Undoes the last save, its range open under the lock, when the journal
// still ends with it and the range still holds what it wrote.
UndoReport undoOpenRecord(UndoReport report, const fs::path& path, const ArchiveJournal& journal,
                          RecordedRange& range, const std::string& shown)
{
    const std::vector<JournalRecord>& records = journal.contents.records;
    const JournalRecord& record = records.back();
    const auto position = static_cast<std::int64_t>(journal.contents.recordPosition(records.size() - 1));
    if (!stillLast(path, record, records.size()))
        return undoEnded(std::move(report), UndoOutcome::Failed,
                         "another run of korvid changed the journal meanwhile; nothing changed");
    if (range.bytes != record.after)
        return undoEnded(std::move(report), UndoOutcome::Refused,
                         shown + "'s menu was changed since the last save (by another program, or a copy put "
                                 "back); nothing changed");
    // Marked first, so that an undo cut off is finished by the next start.
    if (Platform::SystemError err = markRecord(journal, position, RecordState::Undoing))
        return undoEnded(std::move(report), UndoOutcome::Failed,
                         "the journal " + journal.file.string() + " cannot be written (" + err.text +
                             "); nothing changed");
    if (std::string failed = writeRecordedRange(range, shown, record.offset, record.before); !failed.empty())
        return undoEnded(std::move(report), UndoOutcome::Failed,
                         failed + "; " + shown + " may be damaged; the next run of korvid finishes the undo");
    // Should this fail, the next start finds the undo done and drops it.
    cutJournal(journal, static_cast<std::size_t>(position));
    report.menuBefore = record.after;
    report.menuAfter = record.before;
    report.savesLeft = static_cast<int>(records.size()) - 1;
    return undoEnded(std::move(report), UndoOutcome::Undone);
}

}   // namespace

ArchiveJournal findJournal(const fs::path& archivePath)
{
    ArchiveJournal journal;
    const Platform::JournalPlace place = Platform::journalFolder();
    if (place.folder.empty()) {
        journal.unavailable = place.why;
        return journal;
    }
    journal.keyPath = Platform::journalKeyPath(archivePath);
    const fs::path file = place.folder / journalFileName(journal.keyPath);
    const Platform::JournalRead read = Platform::readJournalFile(file);
    if (read.error) {
        journal.unavailable = "the journal " + file.string() + " cannot be read (" + read.error.text + ")";
        return journal;
    }
    journal.file = file;
    journal.contents = decodeJournal(read.bytes);
    // Another archive's file under the same name (the names are hashes):
    // this archive has no saves there, and its first save starts it anew.
    if (journal.contents.headerValid && journal.contents.archivePath != journal.keyPath)
        journal.contents = JournalContents{};
    return journal;
}

std::optional<std::int64_t> recordSave(ArchiveJournal& journal, const JournalRecord& record,
                                       std::string& whyNot)
{
    if (journal.file.empty()) {
        whyNot = journal.unavailable;
        return std::nullopt;
    }
    JournalContents& contents = journal.contents;
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    if (!contents.headerValid || contents.records.size() >= JournalFormat::keptSaves) {
        // Written anew from the start: the header and the saves kept.
        std::vector<JournalRecord> kept = contents.records;
        if (kept.size() >= JournalFormat::keptSaves)
            kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(JournalFormat::keptSaves - 1));
        contents = JournalContents{};
        bytes = encodeJournalHeader(journal.keyPath);
        contents.headerValid = true;
        contents.archivePath = journal.keyPath;
        contents.headerSize = bytes.size();
        for (const JournalRecord& old : kept) {
            const std::vector<std::uint8_t> encoded = encodeJournalRecord(old);
            bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        }
        contents.records = kept;
    } else {
        // A damaged tail (a record cut short by a kill) is written over.
        position = contents.validSize();
    }
    const std::size_t at = contents.validSize();
    const std::vector<std::uint8_t> encoded = encodeJournalRecord(record);
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    if (Platform::SystemError err =
            Platform::writeJournalFile(journal.file, static_cast<std::int64_t>(position), bytes)) {
        whyNot = "the journal " + journal.file.string() + " cannot be written (" + err.text + ")";
        journal.contents = JournalContents{};
        return std::nullopt;
    }
    contents.records.push_back(record);
    contents.damagedTail = false;
    return static_cast<std::int64_t>(at);
}

Platform::SystemError markRecord(const ArchiveJournal& journal, std::int64_t position, RecordState state)
{
    return Platform::markJournalFile(journal.file,
                                     position + static_cast<std::int64_t>(JournalFormat::statePosition),
                                     static_cast<std::uint8_t>(state));
}

void pruneJournals(const ArchiveJournal& keep)
{
    if (keep.file.empty())
        return;
    std::vector<Platform::JournalFileInfo> files = Platform::listJournalFiles(keep.file.parent_path());
    std::int64_t total = 0;
    std::vector<Platform::JournalFileInfo> finished;   // others whose saves all finished
    for (const Platform::JournalFileInfo& info : files) {
        if (info.path.filename() == keep.file.filename()) {
            total += info.size;
            continue;
        }
        const Platform::JournalRead read = Platform::readJournalFile(info.path);
        if (read.error)
            continue;
        const JournalContents contents = decodeJournal(read.bytes);
        // Nothing to settle or undo with a file that names no archive, or
        // an archive that is gone.
        if (!contents.headerValid || !Platform::identityAt(contents.archivePath)) {
            Platform::removeJournalFile(info.path);
            continue;
        }
        total += info.size;
        if (contents.records.empty() || contents.records.back().state == RecordState::Done)
            finished.push_back(info);
    }
    std::sort(finished.begin(), finished.end(),
              [](const auto& a, const auto& b) { return a.written < b.written; });
    for (const Platform::JournalFileInfo& info : finished) {
        if (total <= JournalFormat::folderBound)
            break;
        if (!Platform::removeJournalFile(info.path))
            total -= info.size;
    }
}

SettleReport settleInterruptedSave(const fs::path& gameDir, bool lookOnly)
{
    const std::optional<fs::path> path = findArchive(gameDir);
    if (!path || !Platform::archiveExists(gameDir))
        return {};
    ArchiveJournal journal = findJournal(*path);
    const std::vector<JournalRecord>& records = journal.contents.records;
    if (journal.file.empty() || records.empty() || records.back().state == RecordState::Done)
        return {};
    const JournalRecord record = records.back();
    const std::size_t position = journal.contents.recordPosition(records.size() - 1);
    const std::string shown = shownArchivePath(gameDir, *path);
    const std::string what =
        (record.state == RecordState::Undoing ? "the last undo of " : "the last save of ") + shown;
    if (lookOnly)
        return {{}, what + " was cut off before it finished; the next run of korvid settles it"};

    RecordedRange range = openRecordedRange(*path, shown, record);
    if (range.notTheFile) {
        cutJournal(journal, position);
        return {{"The last save was interrupted, and EUSECODE.FLX has been replaced since.",
                 "Nothing was put back."},
                what + " was cut off, and " + range.problem +
                    " (it was replaced since); nothing was put back"};
    }
    if (range.file && !stillLast(*path, record, records.size()))
        return {};
    if (!range.file)
        return {{"The last save was interrupted and could not be settled now."},
                what + " was cut off, and cannot be settled now: " + range.problem +
                    "; the next run of korvid tries again"};
    return settleOpenRecord(journal, record, position, range, shown, what);
}

UndoReport undoLastSave(const fs::path& gameDir)
{
    UndoReport report;
    report.settled = settleInterruptedSave(gameDir);
    const std::optional<fs::path> path = findArchive(gameDir);
    if (!path || !Platform::archiveExists(gameDir))
        return undoEnded(std::move(report), UndoOutcome::Missing, missingArchiveReason(gameDir));
    const std::string shown = shownArchivePath(gameDir, *path);
    const ArchiveJournal journal = findJournal(*path);
    if (journal.file.empty())
        return undoEnded(std::move(report), UndoOutcome::Failed,
                         "there is no journal of saves to undo: " + journal.unavailable);
    if (journal.contents.records.empty())
        return undoEnded(std::move(report), UndoOutcome::NothingToUndo);
    const JournalRecord& record = journal.contents.records.back();
    if (record.state != RecordState::Done)
        return undoEnded(std::move(report), UndoOutcome::Failed,
                         "the last save of " + shown +
                             " was cut off and could not be settled; nothing changed");
    RecordedRange range = openRecordedRange(*path, shown, record);
    if (range.notTheFile)
        return undoEnded(std::move(report), UndoOutcome::Refused,
                         range.problem + " (it was replaced since); nothing changed");
    if (!range.file)
        return undoEnded(std::move(report), UndoOutcome::Failed, range.problem + "; nothing changed");
    return undoOpenRecord(std::move(report), *path, journal, range, shown);
}
