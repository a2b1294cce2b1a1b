#include "archive/MenuPatch.h"

#include <span>
#include <utility>

#include "archive/Archive.h"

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

Fault fault(int errorNumber, FaultSite site, std::string reason)
{
    return Fault{errorNumber, site, std::move(reason)};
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

std::string writeFailedReason(std::string_view shownPath, std::size_t written, std::string_view cause)
{
    const std::string shown(shownPath);
    const std::string why = cause.empty() ? "the disk took no more bytes" : std::string(cause);
    if (written == 0)
        return "writing " + shown + " failed (" + why + "); nothing written";
    return shown + " may be damaged: the save stopped after " + std::to_string(written) + " of " +
           std::to_string(MenuScript::saveRangeSize) + " bytes (" + why + "); put your copy back (" +
           std::string(Platform::platformWords().copyCommand) + " YOUR-COPY " + shown + ")";
}

std::optional<Fault> writeMenuPatch(const MenuTarget& target,
                                    const std::array<std::uint8_t, optionBlockSize>& block,
                                    std::uint8_t stringCount, const std::filesystem::path& gameDir)
{
    std::optional<std::filesystem::path> path = findArchive(gameDir);
    if (!path)
        return fault(ErrorNumber::FileNotFound, siteSaveVanished,
                     std::string(Platform::platformWords().archivePath) +
                         " is gone since the menu opened; nothing written");
    const std::string shown = shownArchivePath(gameDir, *path);
    Platform::ArchiveOpenResult opened = Platform::openArchive(*path, Platform::OpenPurpose::Patch);
    if (opened.notRegular)
        return fault(ErrorNumber::FileNotFound, siteSaveNotRegular,
                     shown + " is no longer a regular file; nothing written");
    if (!opened.file)
        return fault(opened.error, siteSaveOpen,
                     "cannot open " + shown + ": " + opened.error.text + "; nothing written");
    // Closed on every way out unless the close whose result counts took it.
    Platform::ArchiveFilePtr held = std::move(opened.file);
    Platform::ArchiveFile& file = *held;
    const Platform::ArchiveFacts& found = opened.facts;

    // Held until the close, so that no other program that locks, with
    // either kind of lock, sees the script half-written.
    const Platform::ArchiveLock lock = Platform::lockArchive(file, found.access);
    if (lock.heldElsewhere)
        return fault(ErrorNumber::PermissionDenied, siteSaveLocked,
                     lockedReason(shown, lock) + "; nothing written");
    if (lock.error)
        return fault(lock.error, siteSaveLock,
                     "cannot lock " + shown + ": " + lock.error.text + "; nothing written");

    // The name may lead elsewhere now: another archive renamed over it, or
    // a case variant left after the exact name went. Its entry 1027 lies
    // somewhere else, if anywhere.
    if (found.identity != target.identity)
        return fault(ErrorNumber::FileNotFound, siteSaveReplaced,
                     shown + " is not the file that was checked when the menu opened; nothing written");

    const Platform::ArchiveLength now = Platform::archiveLength(file);
    if (now.error)
        return fault(now.error, siteSaveStat,
                     "cannot examine " + shown + ": " + now.error.text + "; nothing written");
    // Cut short since validation, the file would grow by the write instead
    // of being patched. Under the lock this length holds for every program
    // that locks; the range lies before it.
    const std::int64_t scriptEnd = std::int64_t{target.scriptOffset} + std::int64_t{target.scriptSize};
    if (now.length < scriptEnd)
        return fault(ErrorNumber::PastEndOfFile, siteSaveShrunk,
                     shown + " is now " + std::to_string(now.length) +
                         " bytes long, shorter than its menu script, which ends at " +
                         std::to_string(scriptEnd) + "; nothing written");

    // The same file, rewritten in place, may no longer put the script there.
    ArchiveProbe probe;
    probe.fileLength = now.length;
    Platform::SystemError err =
        Platform::readArchiveAt(file, MenuScript::entryCountPosition, probe.entryCount);
    if (!err)
        err = Platform::readArchiveAt(file, MenuScript::recordPosition, probe.record);
    if (err)
        return fault(err, siteSaveReadTable, "cannot read " + shown + ": " + err.text + "; nothing written");
    if (!probeMatchesTarget(probe, target))
        return fault(ErrorNumber::FileNotFound, siteSaveTableChanged,
                     shown + " changed since it was checked: its entry table no longer puts the menu script "
                             "where it was; nothing written");

    // A file opened for reading would refuse the write: the save stops
    // here, before any byte is written.
    if (found.access != ArchiveAccess::ReadWrite) {
        const WriteRefusal refusal{found.access, found.mode, found.owner, Platform::userName(found.owner),
                                   Platform::effectiveUser()};
        return fault(found.access == ArchiveAccess::ReadOnlyFileSystem ? ErrorNumber::PermissionDenied
                                                                       : ErrorNumber::AccessError,
                     found.access == ArchiveAccess::ReadOnlyFileSystem ? siteSaveWriteProtected
                                                                       : siteSaveReadOnly,
                     writeRefusedReason(shown, refusal));
    }

    const std::int64_t rangeStart = std::int64_t{target.scriptOffset} + MenuScript::blockOffset;
    const std::int64_t rangeEnd = rangeStart + MenuScript::saveRangeSize;
    std::array<std::uint8_t, 2> between{};
    if (Platform::SystemError readErr =
            Platform::readArchiveAt(file, rangeStart + std::int64_t{optionBlockSize}, between))
        return fault(readErr, siteSaveReadBetween,
                     "cannot read " + shown + ": " + readErr.text + "; nothing written");
    const auto range = buildSaveRange(block, between, stringCount);

    // A write past the limit would stop part-way; refused whole, it is a
    // full disk with nothing written.
    if (std::optional<std::int64_t> limit = Platform::fileSizeLimitBefore(rangeEnd))
        return fault(ErrorNumber::DiskFull, siteSaveSizeLimit,
                     "the file-size limit (ulimit -f) of " + std::to_string(*limit) +
                         " bytes stops short of " + shown + "'s menu, which ends at byte " +
                         std::to_string(rangeEnd) + "; raise it to save; nothing written");
    if (Platform::SystemError reserveErr =
            Platform::reserveArchiveRange(file, rangeStart, MenuScript::saveRangeSize)) {
        const bool full = reserveErr.errorNumber == ErrorNumber::DiskFull;
        return fault(reserveErr, siteSaveReserve,
                     (full ? "no room on the disk for " : "cannot reserve the room on the disk for ") +
                         shown + "'s menu (" + reserveErr.text + "); nothing written");
    }

    if (Platform::SystemError maskErr = Platform::holdOffStops(file))
        return fault(maskErr, siteSaveSignals,
                     "cannot hold off stop signals for the save: " + maskErr.text + "; nothing written");
    const Platform::ArchiveWrite written = Platform::writeArchiveAt(file, rangeStart, range);
    const Platform::SystemError flushErr =
        written.error ? Platform::SystemError{} : Platform::flushArchive(file);
    // A stop signal that came meanwhile takes effect here, after the flush.
    Platform::releaseStops(file);
    if (written.error)
        return fault(written.error, siteSaveWrite,
                     writeFailedReason(shown, written.written, written.error.text));
    if (flushErr)
        return fault(flushErr, siteSaveFlush, unflushedReason(shown, flushErr));

    // A close that fails may have lost written bytes: that is no success.
    if (Platform::SystemError closeErr = Platform::closeArchive(std::move(held)))
        return fault(closeErr, siteSaveClose, unflushedReason(shown, closeErr));
    return std::nullopt;
}
