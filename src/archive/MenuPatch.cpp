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
constexpr FaultSite siteSaveReadTable{archiveSegment, 0x0288};
constexpr FaultSite siteSaveTableChanged{archiveSegment, 0x0290};
constexpr FaultSite siteSaveReadBetween{archiveSegment, 0x0298};
constexpr FaultSite siteSaveSizeLimit{archiveSegment, 0x02A0};
constexpr FaultSite siteSaveReserve{archiveSegment, 0x02A8};
constexpr FaultSite siteSaveRaced{archiveSegment, 0x02B0};
constexpr FaultSite siteSaveRenamed{archiveSegment, 0x02B8};

Fault fault(int errorNumber, FaultSite site, std::string reason)
{
    return Fault{errorNumber, site, std::move(reason)};
}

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
    return std::string(Platform::platformWords().archivePath);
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

Fault fault(const Platform::SystemError& error, FaultSite site, std::string reason)
{
    return Fault{error.errorNumber, site, std::move(reason)};
}

std::string unflushedReason(const std::string& shown, const Platform::SystemError& err)
{
    return "the menu was written to " + shown + " but may not be flushed to the disk (" + err.text +
           "); check the disk, then save again";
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
                                       : "put your copy back (" +
                                             std::string(Platform::platformWords().copyCommand) +
                                             " YOUR-COPY " + shown + ")";
    return shown + " may be damaged: " + stopped + why + "); " + mend;
}

SaveOutcome writeMenuPatch(const MenuTarget& target, const std::array<std::uint8_t, optionBlockSize>& block,
                           std::uint8_t stringCount, const std::filesystem::path& gameDir)
{
    std::optional<std::filesystem::path> path = findArchive(gameDir);
    if (!path)
        return refused(fault(ErrorNumber::FileNotFound, siteSaveVanished,
                             std::string(Platform::platformWords().archivePath) +
                                 " is gone since the menu opened; nothing written"),
                       archiveWords() + " is gone or was replaced: press Esc, then run korvid again");
    const std::string shown = shownArchivePath(gameDir, *path);
    Platform::ArchiveOpenResult opened = Platform::openArchive(*path, Platform::OpenPurpose::Patch);
    if (opened.notRegular)
        return refused(fault(ErrorNumber::FileNotFound, siteSaveNotRegular,
                             shown + " is no longer a regular file; nothing written"),
                       changedNotice());
    if (!opened.file)
        return refused(fault(opened.error, siteSaveOpen,
                             "cannot open " + shown + ": " + opened.error.text + "; nothing written"),
                       systemNotice(opened.error));
    // Closed on every way out unless the close whose result counts took it.
    Platform::ArchiveFilePtr held = std::move(opened.file);
    Platform::ArchiveFile& file = *held;
    const Platform::ArchiveFacts& found = opened.facts;

    // Held until the close, so that no other program that locks, with
    // either kind of lock, sees the script half-written.
    const Platform::ArchiveLock lock = Platform::lockArchive(file, found.access);
    if (lock.heldElsewhere)
        return refused(fault(ErrorNumber::PermissionDenied, siteSaveLocked,
                             lockedReason(shown, lock) + "; nothing written"),
                       cannotWriteNotice(found.access, true, true));
    if (lock.error)
        return refused(fault(lock.error, siteSaveLock,
                             "cannot lock " + shown + ": " + lock.error.text + "; nothing written"),
                       systemNotice(lock.error));

    // The name may lead elsewhere now: another archive renamed over it, or
    // a case variant left after the exact name went. Its entry 1027 lies
    // somewhere else, if anywhere.
    if (found.identity != target.identity)
        return refused(
            fault(ErrorNumber::FileNotFound, siteSaveReplaced,
                  shown + " is not the file that was checked when the menu opened; nothing written"),
            changedNotice());

    const Platform::ArchiveLength now = Platform::archiveLength(file);
    if (now.error)
        return refused(fault(now.error, siteSaveStat,
                             "cannot examine " + shown + ": " + now.error.text + "; nothing written"),
                       systemNotice(now.error));
    // Cut short since validation, the file would grow by the write instead
    // of being patched. Under the lock this length holds for every program
    // that locks; the range lies before it.
    const std::int64_t scriptEnd = std::int64_t{target.scriptOffset} + std::int64_t{target.scriptSize};
    if (now.length < scriptEnd)
        return refused(fault(ErrorNumber::PastEndOfFile, siteSaveShrunk,
                             shown + " is now " + std::to_string(now.length) +
                                 " bytes long, shorter than its menu script, which ends at " +
                                 std::to_string(scriptEnd) + "; nothing written"),
                       archiveWords() + " was cut short: put your copy back, then press S again");

    // The same file, rewritten in place, may no longer put the script there.
    ArchiveProbe probe;
    probe.fileLength = now.length;
    Platform::SystemError err =
        Platform::readArchiveAt(file, MenuScript::entryCountPosition, probe.entryCount);
    if (!err)
        err = Platform::readArchiveAt(file, MenuScript::recordPosition, probe.record);
    if (err)
        return refused(
            fault(err, siteSaveReadTable, "cannot read " + shown + ": " + err.text + "; nothing written"),
            systemNotice(err));
    if (!probeMatchesTarget(probe, target))
        return refused(
            fault(ErrorNumber::FileNotFound, siteSaveTableChanged,
                  shown + " changed since it was checked: its entry table no longer puts the menu script "
                          "where it was; nothing written"),
            changedNotice());

    // A file opened for reading would refuse the write: the save stops
    // here, before any byte is written.
    if (found.access != ArchiveAccess::ReadWrite) {
        const WriteRefusal refusal{found.access, found.mode, found.owner, Platform::userName(found.owner),
                                   Platform::effectiveUser()};
        return refused(fault(found.access == ArchiveAccess::ReadOnlyFileSystem ? ErrorNumber::PermissionDenied
                                                                               : ErrorNumber::AccessError,
                             found.access == ArchiveAccess::ReadOnlyFileSystem ? siteSaveWriteProtected
                                                                               : siteSaveReadOnly,
                             writeRefusedReason(shown, refusal)),
                       cannotWriteNotice(found.access, false, true));
    }

    const std::int64_t rangeStart = std::int64_t{target.scriptOffset} + MenuScript::blockOffset;
    const std::int64_t rangeEnd = rangeStart + MenuScript::saveRangeSize;
    // The whole range first: the bytes before the save, for the journal,
    // and both of its pages in memory, so that the write itself never waits
    // on the disk for one of them.
    JournalRecord record;
    record.identity = found.identity;
    record.offset = rangeStart;
    if (Platform::SystemError readErr = Platform::readArchiveAt(file, rangeStart, record.before))
        return refused(fault(readErr, siteSaveReadBetween,
                             "cannot read " + shown + ": " + readErr.text + "; nothing written"),
                       systemNotice(readErr));
    const std::array<std::uint8_t, 2> between{record.before[optionBlockSize],
                                              record.before[optionBlockSize + 1]};
    const auto range = buildSaveRange(block, between, stringCount);
    std::copy(range.begin(), range.end(), record.after.begin());

    // A write past the limit would stop part-way; refused whole, it is a
    // full disk with nothing written.
    if (std::optional<std::int64_t> limit = Platform::fileSizeLimitBefore(rangeEnd))
        return refused(fault(ErrorNumber::DiskFull, siteSaveSizeLimit,
                             "the file-size limit (ulimit -f) of " + std::to_string(*limit) +
                                 " bytes stops short of " + shown + "'s menu, which ends at byte " +
                                 std::to_string(rangeEnd) + "; raise it to save; nothing written"),
                       "The file-size limit (ulimit -f) stops the save: raise it, run korvid again");
    if (Platform::SystemError reserveErr =
            Platform::reserveArchiveRange(file, rangeStart, MenuScript::saveRangeSize)) {
        const bool full = reserveErr.errorNumber == ErrorNumber::DiskFull;
        return refused(
            fault(reserveErr, siteSaveReserve,
                  (full ? "no room on the disk for " : "cannot reserve the room on the disk for ") + shown +
                      "'s menu (" + reserveErr.text + "); nothing written"),
            full ? "No room on the disk for " + archiveWords() + ": free some, then press S again"
                 : systemNotice(reserveErr));
    }

    if (Platform::SystemError maskErr = Platform::holdOffStops(file))
        return refused(
            fault(maskErr, siteSaveSignals,
                  "cannot hold off stop signals for the save: " + maskErr.text + "; nothing written"),
            systemNotice(maskErr));
    // Recorded and flushed before the archive is touched: from here on, a
    // save cut off at any moment is settled by the next start.
    SaveOutcome outcome;
    ArchiveJournal journal = findJournal(*path);
    const std::optional<std::int64_t> recorded = recordSave(journal, record, outcome.notUndoable);
    outcome.undoable = recorded.has_value();
    const Platform::ArchiveWrite written = Platform::writeArchiveAt(file, rangeStart, range);
    const Platform::SystemError flushErr =
        written.error ? Platform::SystemError{} : Platform::flushArchive(file);
    if (!written.error && !flushErr && recorded)
        markRecord(journal, *recorded, RecordState::Done);
    // A stop signal that came meanwhile takes effect here, after the flush.
    Platform::releaseStops(file);
    // Once the write has begun, a failure may have left any part of the
    // range written, whatever count the system gave back.
    if (written.error) {
        outcome.fault =
            fault(written.error, siteSaveWrite,
                  writeFailedReason(shown, written.written, written.error.text, outcome.undoable));
        return outcome;
    }
    if (flushErr) {
        outcome.fault = fault(flushErr, siteSaveFlush, unflushedReason(shown, flushErr));
        return outcome;
    }

    // Another program that takes no lock may have cut the file short or
    // put another file under the name while the save was under way.
    const Platform::ArchiveLength after = Platform::archiveLength(file);
    if (!after.error && after.length != now.length) {
        outcome.fault =
            fault(ErrorNumber::PastEndOfFile, siteSaveRaced,
                  shown + " was changed by another program during the save: its length went from " +
                      std::to_string(now.length) + " to " + std::to_string(after.length) +
                      " bytes; the menu may not be saved; check the archive or put your copy back "
                      "(" +
                      std::string(Platform::platformWords().copyCommand) + " YOUR-COPY " + shown + ")");
        return outcome;
    }
    const std::optional<FileIdentity> named = Platform::identityAt(*path);
    if (!named || !(*named == found.identity)) {
        outcome.fault =
            fault(ErrorNumber::FileNotFound, siteSaveRenamed,
                  shown + " was changed by another program during the save: the name now leads to " +
                      (named ? "another file" : "no file") +
                      ", and the menu was written to the file it led to before; the menu is not "
                      "saved; run korvid again to save");
        return outcome;
    }

    // A close that fails may have lost written bytes: that is no success.
    if (Platform::SystemError closeErr = Platform::closeArchive(std::move(held))) {
        outcome.fault = fault(closeErr, siteSaveClose, unflushedReason(shown, closeErr));
        return outcome;
    }
    pruneJournals(journal);
    return outcome;
}
