#include "archive/MenuReadBack.h"

#include "archive/Archive.h"

#include <utility>

#include "platform/PlatformText.h"

namespace {

// Failure sites of the read-back, each with its own place in the fatal report.
constexpr std::uint16_t archiveSegment = FaultSegment::archive;
constexpr FaultSite siteReadBackVanished{archiveSegment, 0x0310};
constexpr FaultSite siteReadBackOpen{archiveSegment, 0x0318};
constexpr FaultSite siteReadBackStat{archiveSegment, 0x0320};
constexpr FaultSite siteReadBackLocked{archiveSegment, 0x0328};
constexpr ScriptReadSites readBackSites{
    {archiveSegment, 0x0330}, {archiveSegment, 0x0338}, {archiveSegment, 0x0340}};

MenuReadBack outcome(ReadBackOutcome what, std::string reason = {})
{
    return {.outcome = what, .reason = std::move(reason)};
}

MenuReadBack fatal(Fault fault)
{
    return {.outcome = ReadBackOutcome::Fatal, .fault = std::move(fault)};
}

}   // namespace

MenuReadBack readMenuBack(const std::filesystem::path& gameDir)
{
    if (!archiveExists(gameDir)) {
        if (std::optional<Fault> denied = lookupFault(gameDir))
            return fatal(std::move(*denied));
        return outcome(ReadBackOutcome::Missing, missingArchiveReason(gameDir));
    }
    std::optional<std::filesystem::path> path = findArchive(gameDir);
    if (!path)
        return fatal(
            {ErrorNumber::FileNotFound, siteReadBackVanished,
             std::string(Platform::platformWords().archivePath) + " vanished while it was being checked"});
    const std::string shown = shownArchivePath(gameDir, *path);

    Platform::ArchiveOpenResult opened = Platform::openArchive(*path, Platform::OpenPurpose::Read);
    // Swapped for something else since it was found: a run fails validation.
    if (opened.notRegular)
        return outcome(ReadBackOutcome::Invalid, notRegularReason(shown));
    if (!opened.file)
        return fatal(
            callFault(opened.error, opened.examining ? siteReadBackStat : siteReadBackOpen, "open", shown));
    // A run opens an archive it may write for writing, and then any lock of
    // another program is in its way; one it may only read, only a write lock.
    const Platform::ArchiveLock lock = Platform::queryArchiveLocks(*opened.file, opened.facts.access);
    if (lock.heldElsewhere)
        return fatal({ErrorNumber::PermissionDenied, siteReadBackLocked, lockedReason(shown, lock)});

    const ScriptRead read = readMenuScript(*opened.file, opened.facts.length);
    if (read.error)
        return fatal(scriptReadFault(read, readBackSites, shown));
    if (!read.target)
        return outcome(ReadBackOutcome::Invalid, shown + ": " + validationFailure(read.probe));
    return {.outcome = ReadBackOutcome::Read, .target = *read.target, .menuBytes = read.menuBytes};
}
