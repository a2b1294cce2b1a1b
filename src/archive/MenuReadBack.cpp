#include "archive/MenuReadBack.h"

#include "archive/Archive.h"

#include <utility>

namespace {

// Failure sites of the read-back, each with its own place in the fatal report.
constexpr std::uint16_t archiveSegment = FaultSegment::archive;
constexpr FaultSite siteReadBackVanished{archiveSegment, 0x0310};
constexpr FaultSite siteReadBackOpen{archiveSegment, 0x0318};
constexpr FaultSite siteReadBackStat{archiveSegment, 0x0320};
constexpr FaultSite siteReadBackLocked{archiveSegment, 0x0328};
constexpr FaultSite siteReadBackCount{archiveSegment, 0x0330};
constexpr FaultSite siteReadBackRecord{archiveSegment, 0x0338};
constexpr FaultSite siteReadBackMenu{archiveSegment, 0x0340};

MenuReadBack outcome(ReadBackOutcome what, std::string reason = {})
{
    MenuReadBack result;
    result.outcome = what;
    result.reason = std::move(reason);
    return result;
}

MenuReadBack fatal(int errorNumber, FaultSite site, std::string reason)
{
    MenuReadBack result = outcome(ReadBackOutcome::Fatal);
    result.fault = Fault{errorNumber, site, std::move(reason)};
    return result;
}

}   // namespace

MenuReadBack readMenuBack(const std::filesystem::path& gameDir)
{
    if (!archiveExists(gameDir)) {
        if (std::optional<Fault> denied = lookupFault(gameDir)) {
            MenuReadBack result = outcome(ReadBackOutcome::Fatal);
            result.fault = std::move(denied);
            return result;
        }
        return outcome(ReadBackOutcome::Missing, missingArchiveReason(gameDir));
    }
    std::optional<std::filesystem::path> path = findArchive(gameDir);
    if (!path)
        return fatal(ErrorNumber::FileNotFound, siteReadBackVanished,
                     "USECODE/EUSECODE.FLX vanished while it was being checked");
    const std::string shown = shownArchivePath(gameDir, *path);

    Platform::ArchiveOpenResult opened = Platform::openArchive(*path, Platform::OpenPurpose::Read);
    // Swapped for something else since it was found: a run fails validation.
    if (opened.notRegular)
        return outcome(ReadBackOutcome::Invalid, notRegularReason(shown));
    if (!opened.file)
        return fatal(opened.error.errorNumber, opened.examining ? siteReadBackStat : siteReadBackOpen,
                     "cannot open " + shown + ": " + opened.error.text);
    Platform::ArchiveFile& file = *opened.file;
    // A run opens an archive it may write for writing, and then any lock of
    // another program is in its way; one it may only read, only a write lock.
    const Platform::ArchiveLock lock = Platform::queryArchiveLocks(file, opened.facts.access);
    if (lock.heldElsewhere)
        return fatal(ErrorNumber::PermissionDenied, siteReadBackLocked, lockedReason(shown, lock));

    ArchiveProbe probe;
    probe.fileLength = opened.facts.length;
    if (Platform::SystemError err =
            Platform::readArchiveAt(file, MenuScript::entryCountPosition, probe.entryCount))
        return fatal(err.errorNumber, siteReadBackCount, "cannot read " + shown + ": " + err.text);
    if (!entryCountAdmitsScript(probe.entryCount))
        return outcome(ReadBackOutcome::Invalid, shown + ": " + validationFailure(probe));
    if (Platform::SystemError err = Platform::readArchiveAt(file, MenuScript::recordPosition, probe.record))
        return fatal(err.errorNumber, siteReadBackRecord, "cannot read " + shown + ": " + err.text);
    std::optional<MenuTarget> target = validateMenuScript(probe);
    if (!target)
        return outcome(ReadBackOutcome::Invalid, shown + ": " + validationFailure(probe));

    MenuReadBack result = outcome(ReadBackOutcome::Read);
    result.target = *target;
    if (Platform::SystemError err = Platform::readArchiveAt(
            file, std::int64_t{target->scriptOffset} + MenuScript::blockOffset, result.menuBytes))
        return fatal(err.errorNumber, siteReadBackMenu, "cannot read " + shown + ": " + err.text);
    return result;
}
