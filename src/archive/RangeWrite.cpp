#include "archive/RangeWrite.h"

#include <utility>

#include "archive/Archive.h"
#include "platform/PlatformText.h"

namespace fs = std::filesystem;

namespace {

// Failure sites of a write of the range, each with its own place in the
// fatal report.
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
constexpr FaultSite siteSaveClose{archiveSegment, 0x0278};
constexpr FaultSite siteSaveReplaced{archiveSegment, 0x0280};
constexpr FaultSite siteSaveTableChanged{archiveSegment, 0x0290};
// The entry table and the range itself: the bytes before the write.
constexpr ScriptReadSites saveReadSites{
    {archiveSegment, 0x0288}, {archiveSegment, 0x0288}, {archiveSegment, 0x0298}};
constexpr FaultSite siteSaveSizeLimit{archiveSegment, 0x02A0};
constexpr FaultSite siteSaveReserve{archiveSegment, 0x02A8};
constexpr FaultSite siteSaveRaced{archiveSegment, 0x02B0};
constexpr FaultSite siteSaveRenamed{archiveSegment, 0x02B8};
constexpr FaultSite siteSaveInvalid{archiveSegment, 0x02C0};

constexpr std::string_view nothingWritten = "; nothing written";

Refusal refused(Fault stop, std::string notice)
{
    return RangeRefusal{std::move(stop), std::move(notice)};
}

std::string changedNotice()
{
    return archiveWords() + " was changed meanwhile: press Esc, then run korvid again";
}

// Finds the archive by name again, opens it and takes every kind of lock,
// held until the close, so that no other program that locks, with either
// kind of lock, sees the range half-written.
Refusal openLocked(const fs::path& gameDir, HeldArchive& held)
{
    std::optional<fs::path> path = Platform::findArchive(gameDir);
    if (!path)
        return refused({ErrorNumber::FileNotFound, siteSaveVanished,
                        archiveWords() + " is gone since the menu opened; nothing written"},
                       archiveWords() + " is gone or was replaced: press Esc, then run korvid again");
    held.path = *path;
    held.shown = shownArchivePath(gameDir, held.path);
    Platform::ArchiveOpenResult opened = Platform::openArchive(held.path, Platform::OpenPurpose::Patch);
    if (opened.notRegular)
        return refused({ErrorNumber::FileNotFound, siteSaveNotRegular,
                        held.shown + " is no longer a regular file; nothing written"},
                       changedNotice());
    if (!opened.file)
        return refused(callFault(opened.error, siteSaveOpen, "open", held.shown, nothingWritten),
                       systemNotice(opened.error));
    held.file = std::move(opened.file);
    held.found = opened.facts;
    const Platform::ArchiveLock lock = Platform::lockArchive(*held.file, held.found.access);
    if (lock.heldElsewhere)
        return refused({ErrorNumber::PermissionDenied, siteSaveLocked,
                        lockedReason(held.shown, lock) + std::string(nothingWritten)},
                       cannotWriteNotice(held.found.access, true, true));
    if (lock.error)
        return refused(callFault(lock.error, siteSaveLock, "lock", held.shown, nothingWritten),
                       systemNotice(lock.error));
    return std::nullopt;
}

// The target validation found when the menu opened still holds: the same
// file, not cut short, its table putting the script where it was.
Refusal checkExpected(const HeldArchive& held, const MenuTarget& expected, const ArchiveProbe& probe)
{
    // The name may lead elsewhere now: another archive renamed over it, or
    // a case variant left after the exact name went. Its entry 1027 lies
    // somewhere else, if anywhere.
    if (held.found.identity != expected.identity)
        return refused(
            {ErrorNumber::FileNotFound, siteSaveReplaced,
             held.shown + " is not the file that was checked when the menu opened; nothing written"},
            changedNotice());
    // Cut short since validation, the file would grow by the write instead
    // of being patched. Under the lock this length holds for every program
    // that locks; the range lies before it.
    const std::int64_t scriptEnd = std::int64_t{expected.scriptOffset} + std::int64_t{expected.scriptSize};
    if (held.length < scriptEnd)
        return refused({ErrorNumber::PastEndOfFile, siteSaveShrunk,
                        held.shown + " is now " + std::to_string(held.length) +
                            " bytes long, shorter than its menu script, which ends at " +
                            std::to_string(scriptEnd) + "; nothing written"},
                       archiveWords() + " was cut short: put your copy back, then press S again");
    if (!probeMatchesTarget(probe, expected))
        return refused({ErrorNumber::FileNotFound, siteSaveTableChanged,
                        held.shown + " changed since it was checked: its entry table no longer puts the menu "
                                     "script where it was; nothing written"},
                       changedNotice());
    return std::nullopt;
}

// Makes sure the range can be written whole: within the file-size limit,
// and its blocks on the disk.
Refusal reserveRoom(const HeldArchive& held, std::int64_t rangeStart)
{
    const std::int64_t rangeEnd = rangeStart + MenuScript::saveRangeSize;
    // A write past the limit would stop part-way; refused whole, it is a
    // full disk with nothing written.
    if (std::optional<std::int64_t> limit = Platform::fileSizeLimitBefore(rangeEnd))
        return refused({ErrorNumber::DiskFull, siteSaveSizeLimit,
                        "the file-size limit (ulimit -f) of " + std::to_string(*limit) +
                            " bytes stops short of " + held.shown + "'s menu, which ends at byte " +
                            std::to_string(rangeEnd) + "; raise it to save; nothing written"},
                       "The file-size limit (ulimit -f) stops the save: raise it, run korvid again");
    Platform::SystemError err =
        Platform::reserveArchiveRange(*held.file, rangeStart, MenuScript::saveRangeSize);
    if (!err)
        return std::nullopt;
    const bool full = err.errorNumber == ErrorNumber::DiskFull;
    return refused({err.errorNumber, siteSaveReserve,
                    (full ? "no room on the disk for " : "cannot reserve the room on the disk for ") +
                        held.shown + "'s menu (" + err.text + "); nothing written"},
                   full ? "No room on the disk for " + archiveWords() + ": free some, then press S again"
                        : systemNotice(err));
}

}   // namespace

std::string unflushedReason(const std::string& shown, const Platform::SystemError& err)
{
    return "the menu was written to " + shown + " but may not be flushed to the disk (" + err.text +
           "); check the disk, then save again";
}

std::string archiveWords()
{
    return std::string(Platform::platformWords().archivePath);
}

std::string systemNotice(const Platform::SystemError& err)
{
    std::string notice = archiveWords() + ": " + err.text + "; press S to try again";
    if (notice.size() > 80)
        notice = archiveWords() + " cannot be saved just now: press S to try again";
    return notice;
}

Refusal holdArchive(const fs::path& gameDir, const MenuTarget* expected, HeldArchive& held)
{
    if (Refusal refusal = openLocked(gameDir, held))
        return refusal;
    const Platform::ArchiveLength now = Platform::archiveLength(*held.file);
    if (now.error)
        return refused(callFault(now.error, siteSaveStat, "examine", held.shown, nothingWritten),
                       systemNotice(now.error));
    held.length = now.length;
    // The range comes with the table: the bytes before the write, and both
    // of its pages in memory, so that the write itself never waits on the
    // disk for one of them.
    const ScriptRead read = readMenuScript(*held.file, now.length, saveReadSites);
    if (read.error && !read.target)
        return refused(callFault(read.error, read.site, "read", held.shown, nothingWritten),
                       systemNotice(read.error));
    if (expected)
        if (Refusal refusal = checkExpected(held, *expected, read.probe))
            return refusal;
    if (!read.target) {
        return refused({ErrorNumber::FileNotFound, siteSaveInvalid,
                        held.shown + " fails validation: " + validationFailure(read.probe) +
                            std::string(nothingWritten)},
                       changedNotice());
    }
    if (read.error)   // of the range, once the table was read
        return refused(callFault(read.error, read.site, "read", held.shown, nothingWritten),
                       systemNotice(read.error));
    held.target = *read.target;
    held.target.identity = held.found.identity;
    std::copy(read.menuBytes.begin(), read.menuBytes.end(), held.range.begin());
    return std::nullopt;
}

Refusal checkRangeWritable(HeldArchive& held)
{
    const Platform::ArchiveFacts& found = held.found;
    if (found.access != Platform::ArchiveAccess::ReadWrite) {
        const Platform::WriteRefusal refusal{found.access, found.mode, found.owner,
                                             Platform::userName(found.owner), Platform::effectiveUser()};
        const bool readOnlyDisk = found.access == Platform::ArchiveAccess::ReadOnlyFileSystem;
        return refused({readOnlyDisk ? ErrorNumber::PermissionDenied : ErrorNumber::AccessError,
                        readOnlyDisk ? siteSaveWriteProtected : siteSaveReadOnly,
                        Platform::writeRefusedReason(held.shown, refusal)},
                       cannotWriteNotice(found.access, false, true));
    }
    return reserveRoom(held, std::int64_t{held.target.scriptOffset} + MenuScript::blockOffset);
}

Refusal holdStops(Platform::StopHoldPtr& stops)
{
    Platform::HeldStops held = Platform::holdOffStops();
    if (held.error)
        return refused(
            {held.error.errorNumber, siteSaveSignals,
             "cannot hold off stop signals for the save: " + held.error.text + std::string(nothingWritten)},
            systemNotice(held.error));
    stops = std::move(held.hold);
    return std::nullopt;
}

RangeWritten writeHeldRange(HeldArchive& held, const SaveRangeBytes& bytes, Platform::StopHoldPtr stops)
{
    RangeWritten done;
    done.stops = std::move(stops);
    const std::int64_t at = std::int64_t{held.target.scriptOffset} + MenuScript::blockOffset;
    done.write = Platform::writeArchiveAt(*held.file, at, bytes);
    if (!done.write.error)
        done.flush = Platform::flushArchive(*held.file);
    return done;
}

std::optional<Fault> finishHeldRange(HeldArchive& held)
{
    const Platform::ArchiveLength after = Platform::archiveLength(*held.file);
    if (!after.error && after.length != held.length)
        return Fault{ErrorNumber::PastEndOfFile, siteSaveRaced,
                     held.shown + " was changed by another program during the save: its length went from " +
                         std::to_string(held.length) + " to " + std::to_string(after.length) +
                         " bytes; the menu may not be saved; check the archive or put your copy back (" +
                         std::string(Platform::platformWords().copyCommand) + " YOUR-COPY " + held.shown +
                         ")"};
    const std::optional<FileIdentity> named = Platform::identityAt(held.path);
    if (!named || !(*named == held.found.identity))
        return Fault{ErrorNumber::FileNotFound, siteSaveRenamed,
                     held.shown + " was changed by another program during the save: the name now leads to " +
                         (named ? "another file" : "no file") +
                         ", and the menu was written to the file it led to before; the menu is not "
                         "saved; run korvid again to save"};
    // A close that fails may have lost written bytes: that is no success.
    if (Platform::SystemError err = Platform::closeArchive(std::move(held.file)))
        return Fault{err.errorNumber, siteSaveClose, unflushedReason(held.shown, err)};
    return std::nullopt;
}
