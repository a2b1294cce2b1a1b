#include "archive/MenuPatch.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

#include "archive/Archive.h"
#include "archive/SaveJournal.h"

namespace {

// Failure sites of the save, each with its own place in the fatal report.
constexpr std::uint16_t archiveSegment = FaultSegment::archive;
constexpr FaultSite siteSaveVanished{archiveSegment, 0x0210};
constexpr FaultSite siteSaveNotRegular{archiveSegment, 0x0218};
constexpr FaultSite siteSaveOpen{archiveSegment, 0x0220};
constexpr FaultSite siteSaveLocked{archiveSegment, 0x0228};
constexpr FaultSite siteSaveLock{archiveSegment, 0x0230};
constexpr FaultSite siteSaveStat{archiveSegment, 0x0238};
constexpr FaultSite siteSaveShrunk{archiveSegment, 0x0240};
constexpr FaultSite siteSaveWriteProtected{archiveSegment, 0x0248};
constexpr FaultSite siteSaveReadOnly{archiveSegment, 0x0250};
constexpr FaultSite siteSaveSignals{archiveSegment, 0x0258};
constexpr FaultSite siteSaveWrite{archiveSegment, 0x0260};
constexpr FaultSite siteSaveFlush{archiveSegment, 0x0270};
constexpr FaultSite siteSaveClose{archiveSegment, 0x0278};
constexpr FaultSite siteSaveReplaced{archiveSegment, 0x0280};
constexpr FaultSite siteSaveTableChanged{archiveSegment, 0x0290};
// The entry table and the range itself: the bytes before the save.
constexpr ScriptReadSites saveReadSites{
    {archiveSegment, 0x0288}, {archiveSegment, 0x0288}, {archiveSegment, 0x0298}};
constexpr FaultSite siteSaveSizeLimit{archiveSegment, 0x02A0};
constexpr FaultSite siteSaveReserve{archiveSegment, 0x02A8};
constexpr FaultSite siteSaveRaced{archiveSegment, 0x02B0};
constexpr FaultSite siteSaveRenamed{archiveSegment, 0x02B8};

// A save refused before any byte of the archive was written, and before
// the journal was touched.
SaveOutcome refused(Fault stop, std::string notice)
{
    SaveOutcome outcome;
    outcome.fault = std::move(stop);
    outcome.nothingWritten = true;
    outcome.notice = std::move(notice);
    return outcome;
}

std::string archiveWords()
{
    return platformWords().archivePath;
}

std::string changedNotice()
{
    return archiveWords() + " was changed meanwhile: press Esc, then run korvid again";
}

// For a call of the system that failed: its words when they fit the row.
std::string systemNotice(const Platform::SystemError& err)
{
    std::string notice = archiveWords() + ": " + err.text + "; press S to try again";
    if (notice.size() > 80)
        notice = archiveWords() + " cannot be saved just now: press S to try again";
    return notice;
}

std::string unflushedReason(const std::string& shown, const Platform::SystemError& err)
{
    return "the menu was written to " + shown + " but may not be flushed to the disk (" + err.text +
           "); check the disk, then save again";
}

constexpr std::string_view nothingWritten = "; nothing written";

// The archive as the save holds it, from the open to the close.
struct SaveFile {
    std::filesystem::path path;
    std::string shown;
    // Closed on every way out unless the close whose result counts took it.
    Platform::ArchiveFilePtr held;
    Platform::ArchiveFacts found;
    std::int64_t length = 0;   // under the lock, before the write
};

// A save refused before any byte was written; none: the save goes on.
using Refusal = std::optional<SaveOutcome>;

// Finds the archive by name again, opens it and takes every kind of lock.
Refusal openLocked(const std::filesystem::path& gameDir, SaveFile& save)
{
    std::optional<std::filesystem::path> path = findArchive(gameDir);
    if (!path)
        return refused({ErrorNumber::FileNotFound, siteSaveVanished,
                        archiveWords() + " is gone since the menu opened; nothing written"},
                       archiveWords() + " is gone or was replaced: press Esc, then run korvid again");
    save.path = *path;
    save.shown = shownArchivePath(gameDir, save.path);
    Platform::ArchiveOpenResult opened = Platform::openArchive(save.path, Platform::OpenPurpose::Patch);
    if (opened.notRegular)
        return refused({ErrorNumber::FileNotFound, siteSaveNotRegular,
                        save.shown + " is no longer a regular file; nothing written"},
                       changedNotice());
    if (!opened.file)
        return refused(callFault(opened.error, siteSaveOpen, "open", save.shown, nothingWritten),
                       systemNotice(opened.error));
    save.held = std::move(opened.file);
    save.found = opened.facts;

    // Held until the close, so that no other program that locks, with
    // either kind of lock, sees the script half-written.
    const Platform::ArchiveLock lock = Platform::lockArchive(*save.held, save.found.access);
    if (lock.heldElsewhere)
        return refused({ErrorNumber::PermissionDenied, siteSaveLocked,
                        lockedReason(save.shown, lock) + std::string(nothingWritten)},
                       cannotWriteNotice(save.found.access, true, true));
    if (lock.error)
        return refused(callFault(lock.error, siteSaveLock, "lock", save.shown, nothingWritten),
                       systemNotice(lock.error));
    return std::nullopt;
}

// Checks, under the lock, that the file is the one validation read and
// still holds the script where it was, and reads the script's place and
// the range into `read`.
Refusal checkSameScript(SaveFile& save, const MenuTarget& target, ScriptRead& read)
{
    // The name may lead elsewhere now: another archive renamed over it, or
    // a case variant left after the exact name went. Its entry 1027 lies
    // somewhere else, if anywhere.
    if (save.found.identity != target.identity)
        return refused(
            {ErrorNumber::FileNotFound, siteSaveReplaced,
             save.shown + " is not the file that was checked when the menu opened; nothing written"},
            changedNotice());

    const Platform::ArchiveLength now = Platform::archiveLength(*save.held);
    if (now.error)
        return refused(callFault(now.error, siteSaveStat, "examine", save.shown, nothingWritten),
                       systemNotice(now.error));
    save.length = now.length;
    // Cut short since validation, the file would grow by the write instead
    // of being patched. Under the lock this length holds for every program
    // that locks; the range lies before it.
    const std::int64_t scriptEnd = std::int64_t{target.scriptOffset} + std::int64_t{target.scriptSize};
    if (now.length < scriptEnd)
        return refused({ErrorNumber::PastEndOfFile, siteSaveShrunk,
                        save.shown + " is now " + std::to_string(now.length) +
                            " bytes long, shorter than its menu script, which ends at " +
                            std::to_string(scriptEnd) + "; nothing written"},
                       archiveWords() + " was cut short: put your copy back, then press S again");

    // The same file, rewritten in place, may no longer put the script
    // there. The range comes with the table: the bytes before the save,
    // for the journal, and both of its pages in memory, so that the write
    // itself never waits on the disk for one of them.
    read = readMenuScript(*save.held, now.length, saveReadSites);
    if (read.error && !read.target)
        return refused(callFault(read.error, read.site, "read", save.shown, nothingWritten),
                       systemNotice(read.error));
    if (!probeMatchesTarget(read.probe, target))
        return refused({ErrorNumber::FileNotFound, siteSaveTableChanged,
                        save.shown + " changed since it was checked: its entry table no longer puts the menu "
                                     "script where it was; nothing written"},
                       changedNotice());
    return std::nullopt;
}

// A file opened for reading would refuse the write: the save stops here,
// before any byte is written.
Refusal checkWritable(const SaveFile& save)
{
    const Platform::ArchiveFacts& found = save.found;
    if (found.access == ArchiveAccess::ReadWrite)
        return std::nullopt;
    const WriteRefusal refusal{found.access, found.mode, found.owner, Platform::userName(found.owner),
                               Platform::effectiveUser()};
    const bool readOnlyDisk = found.access == ArchiveAccess::ReadOnlyFileSystem;
    return refused({readOnlyDisk ? ErrorNumber::PermissionDenied : ErrorNumber::AccessError,
                    readOnlyDisk ? siteSaveWriteProtected : siteSaveReadOnly,
                    writeRefusedReason(save.shown, refusal)},
                   cannotWriteNotice(found.access, false, true));
}

// The journal's record of the save: the range as read, and as the save
// writes it, with the two bytes between block and count kept.
JournalRecord recordOf(const SaveFile& save, const MenuTarget& target, const ScriptRead& read,
                       const std::array<std::uint8_t, optionBlockSize>& block, std::uint8_t stringCount)
{
    JournalRecord record;
    record.identity = save.found.identity;
    record.offset = std::int64_t{target.scriptOffset} + MenuScript::blockOffset;
    std::copy(read.menuBytes.begin(), read.menuBytes.end(), record.before.begin());
    const std::array<std::uint8_t, 2> between{record.before[optionBlockSize],
                                              record.before[optionBlockSize + 1]};
    const auto range = buildSaveRange(block, between, stringCount);
    std::copy(range.begin(), range.end(), record.after.begin());
    return record;
}

// Makes sure the range can be written whole: within the file-size limit,
// and its blocks on the disk.
Refusal reserveRoom(const SaveFile& save, std::int64_t rangeStart)
{
    const std::int64_t rangeEnd = rangeStart + MenuScript::saveRangeSize;
    // A write past the limit would stop part-way; refused whole, it is a
    // full disk with nothing written.
    if (std::optional<std::int64_t> limit = Platform::fileSizeLimitBefore(rangeEnd))
        return refused({ErrorNumber::DiskFull, siteSaveSizeLimit,
                        "the file-size limit (ulimit -f) of " + std::to_string(*limit) +
                            " bytes stops short of " + save.shown + "'s menu, which ends at byte " +
                            std::to_string(rangeEnd) + "; raise it to save; nothing written"},
                       "The file-size limit (ulimit -f) stops the save: raise it, run korvid again");
    Platform::SystemError err =
        Platform::reserveArchiveRange(*save.held, rangeStart, MenuScript::saveRangeSize);
    if (!err)
        return std::nullopt;
    const bool full = err.errorNumber == ErrorNumber::DiskFull;
    return refused({err.errorNumber, siteSaveReserve,
                    (full ? "no room on the disk for " : "cannot reserve the room on the disk for ") +
                        save.shown + "'s menu (" + err.text + "); nothing written"},
                   full ? "No room on the disk for " + archiveWords() + ": free some, then press S again"
                        : systemNotice(err));
}

// The save proper, with the stop signals held off throughout: the
// journal's record flushed, the one write, the flush, the record marked
// done.
SaveOutcome writeRecorded(SaveFile& save, const JournalRecord& record, ArchiveJournal& journal)
{
    Platform::ArchiveFile& file = *save.held;
    if (Platform::SystemError maskErr = Platform::holdOffStops(file))
        return refused({maskErr.errorNumber, siteSaveSignals,
                        "cannot hold off stop signals for the save: " + maskErr.text + "; nothing written"},
                       systemNotice(maskErr));
    // Recorded and flushed before the archive is touched: from here on, a
    // save cut off at any moment is settled by the next start.
    SaveOutcome outcome;
    journal = findJournal(save.path);
    const std::optional<std::int64_t> recorded = recordSave(journal, record, outcome.notUndoable);
    outcome.undoable = recorded.has_value();
    const Platform::ArchiveWrite written = Platform::writeArchiveAt(file, record.offset, record.after);
    const Platform::SystemError flushErr =
        written.error ? Platform::SystemError{} : Platform::flushArchive(file);
    if (!written.error && !flushErr && recorded)
        markRecord(journal, *recorded, RecordState::Done);
    // A stop signal that came meanwhile takes effect here, after the flush.
    Platform::releaseStops(file);
    // Once the write has begun, a failure may have left any part of the
    // range written, whatever count the system gave back.
    if (written.error)
        outcome.fault =
            Fault{written.error.errorNumber, siteSaveWrite,
                  writeFailedReason(save.shown, written.written, written.error.text, outcome.undoable)};
    else if (flushErr)
        outcome.fault = Fault{flushErr.errorNumber, siteSaveFlush, unflushedReason(save.shown, flushErr)};
    return outcome;
}

// Another program that takes no lock may have cut the file short or put
// another file under the name while the save was under way.
std::optional<Fault> checkUnchangedAfter(SaveFile& save)
{
    const Platform::ArchiveLength after = Platform::archiveLength(*save.held);
    if (!after.error && after.length != save.length)
        return Fault{ErrorNumber::PastEndOfFile, siteSaveRaced,
                     save.shown + " was changed by another program during the save: its length went from " +
                         std::to_string(save.length) + " to " + std::to_string(after.length) +
                         " bytes; the menu may not be saved; check the archive or put your copy back (" +
                         std::string(platformWords().copyCommand) + " YOUR-COPY " + save.shown + ")"};
    const std::optional<FileIdentity> named = Platform::identityAt(save.path);
    if (!named || !(*named == save.found.identity))
        return Fault{ErrorNumber::FileNotFound, siteSaveRenamed,
                     save.shown + " was changed by another program during the save: the name now leads to " +
                         (named ? "another file" : "no file") +
                         ", and the menu was written to the file it led to before; the menu is not "
                         "saved; run korvid again to save"};
    return std::nullopt;
}

// A close that fails may have lost written bytes: that is no success.
std::optional<Fault> closeSaved(SaveFile& save)
{
    if (Platform::SystemError err = Platform::closeArchive(std::move(save.held)))
        return Fault{err.errorNumber, siteSaveClose, unflushedReason(save.shown, err)};
    return std::nullopt;
}

}   // namespace

std::string writeFailedReason(std::string_view shownPath, std::size_t written, std::string_view cause,
                              bool journaled)
{
    const std::string shown(shownPath);
    const std::string why = cause.empty() ? "the disk took no more bytes" : std::string(cause);
    // The count the system gives back does not bound what reached the
    // file: some file systems apply part of a write and then fail it.
    const std::string stopped = written == 0
                                    ? "the write of its menu failed ("
                                    : "the write of its menu stopped after " + std::to_string(written) +
                                          " of " + std::to_string(MenuScript::saveRangeSize) + " bytes (";
    const std::string mend = journaled ? "the next run of korvid puts back the menu from before this save"
                                       : "put your copy back (" + std::string(platformWords().copyCommand) +
                                             " YOUR-COPY " + shown + ")";
    return shown + " may be damaged: " + stopped + why + "); " + mend;
}

SaveOutcome writeMenuPatch(const MenuTarget& target, const std::array<std::uint8_t, optionBlockSize>& block,
                           std::uint8_t stringCount, const std::filesystem::path& gameDir)
{
    SaveFile save;
    if (Refusal refusal = openLocked(gameDir, save))
        return *refusal;
    ScriptRead read;
    if (Refusal refusal = checkSameScript(save, target, read))
        return *refusal;
    if (Refusal refusal = checkWritable(save))
        return *refusal;
    if (read.error)   // of the range, once the table was read
        return refused(callFault(read.error, read.site, "read", save.shown, nothingWritten),
                       systemNotice(read.error));
    const JournalRecord record = recordOf(save, target, read, block, stringCount);
    if (Refusal refusal = reserveRoom(save, record.offset))
        return *refusal;

    ArchiveJournal journal;
    SaveOutcome outcome = writeRecorded(save, record, journal);
    if (!outcome.fault)
        outcome.fault = checkUnchangedAfter(save);
    if (!outcome.fault)
        outcome.fault = closeSaved(save);
    if (!outcome.fault)
        pruneJournals(journal);
    return outcome;
}
