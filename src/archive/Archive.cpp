#include "archive/Archive.h"

#include <utility>

#include "platform/PlatformText.h"

namespace fs = std::filesystem;

namespace {

// Failure sites of validation, each with its own place in the fatal report.
constexpr std::uint16_t archiveSegment = FaultSegment::archive;
constexpr FaultSite siteLookupDenied{archiveSegment, 0x0108};
constexpr FaultSite siteLocateVanished{archiveSegment, 0x0110};
constexpr FaultSite siteLocateOpen{archiveSegment, 0x0118};
constexpr FaultSite siteLocateLocked{archiveSegment, 0x0120};
constexpr FaultSite siteLocateReadCount{archiveSegment, 0x0128};
constexpr FaultSite siteLocateReadRecord{archiveSegment, 0x0130};
constexpr FaultSite siteLocateReadMenu{archiveSegment, 0x0138};

LocateResult fatal(int errorNumber, FaultSite site, std::string reason)
{
    return {std::nullopt, Fault{errorNumber, site, std::move(reason)}, {}, {}};
}

}   // namespace

std::string shownArchivePath(const fs::path& gameDir, const fs::path& found)
{
    const fs::path relative = found.lexically_relative(gameDir);
    // In the system's own separators: backslashes on Windows.
    if (relative.empty())
        return fs::path(found).make_preferred().string();
    if (gameDir.lexically_normal() == ".")
        return fs::path(relative).make_preferred().string();
    return (gameDir / relative).lexically_normal().make_preferred().string();
}

std::string shownFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::path whole = fs::absolute(folder, ec);
    if (ec)
        whole = folder;
    std::string shown = whole.lexically_normal().string();
    // "/games/u8/." normalises to "/games/u8/": the separator says nothing.
    if (shown.size() > 1 && (shown.back() == '/' || shown.back() == '\\') && whole.relative_path() != "")
        shown.pop_back();
    return shown;
}

std::string missingArchiveReason(const fs::path& gameDir)
{
    return "no " + std::string(Platform::platformWords().archivePath) + " in " + shownFolder(gameDir) +
           " (any letter case counts)";
}

std::string notRegularReason(const std::string& shownPath)
{
    return shownPath + " is not a regular file";
}

std::optional<Fault> lookupFault(const fs::path& gameDir)
{
    const Platform::ArchiveSearch search = Platform::searchArchive(gameDir);
    if (search.deniedFolder.empty())
        return std::nullopt;
    return Fault{ErrorNumber::PermissionDenied, siteLookupDenied,
                 "cannot look for " + std::string(Platform::platformWords().archivePath) + " in the folder " +
                     shownFolder(search.deniedFolder) + ": " + search.deniedText};
}

std::string lockedReason(const std::string& shownPath, const Platform::ArchiveLock& lock)
{
    std::string reason = shownPath + " is locked by another program";
    if (lock.holderPid > 0)
        reason += " (pid " + std::to_string(lock.holderPid) + ")";
    return reason;
}

std::string cannotWriteNotice(Platform::ArchiveAccess access, bool lockedElsewhere, bool afterRefusal)
{
    const std::string archive(Platform::platformWords().archivePath);
    const std::string then = afterRefusal ? ", then press S again" : " before pressing S";
    // Another program's lock is said first: closing that program is the
    // quicker way to a save than changing the file's rights.
    if (lockedElsewhere)
        return archive + " is in use by another program: close it" + then;
    switch (access) {
    case Platform::ArchiveAccess::ReadWrite: return {};
    case Platform::ArchiveAccess::ReadOnlyFile: return archive + " is read-only: make it writable" + then;
    case Platform::ArchiveAccess::ReadOnlyDenied:
        return "This user may not write " + archive + ": allow it" + then;
    case Platform::ArchiveAccess::ReadOnlyFileSystem:
        return archive + " is on a read-only disk: make it writable" +
               (afterRefusal ? ", press S again" : then);
    }
    return {};
}

LocateResult locateMenuScript(const fs::path& gameDir)
{
    std::optional<fs::path> path = findArchive(gameDir);
    if (!path)
        return fatal(ErrorNumber::FileNotFound, siteLocateVanished,
                     std::string(Platform::platformWords().archivePath) +
                         " vanished while it was being checked");
    const std::string shown = shownArchivePath(gameDir, *path);
    Platform::ArchiveOpenResult opened = Platform::openArchive(*path, Platform::OpenPurpose::Patch);
    if (opened.notRegular)
        return {std::nullopt, std::nullopt, notRegularReason(shown), {}};
    if (!opened.file)
        return fatal(opened.error.errorNumber, siteLocateOpen,
                     "cannot open " + shown + ": " + opened.error.text);

    // Validation only reads, so a failing close loses nothing: the file
    // closes as `opened` goes. The locks taken here only test for another
    // program's: the close lets them go. A lock call that fails for another
    // reason is left for the save to report. Another program's lock does
    // not keep this run from reading, unless the system enforces it on
    // reads; then the read's failure is told as the lock.
    Platform::ArchiveFile& file = *opened.file;
    const Platform::ArchiveLock lock = Platform::lockArchive(file, opened.facts.access);
    const auto readFailed = [&](const Platform::SystemError& err, FaultSite site) {
        if (lock.heldElsewhere)
            return fatal(ErrorNumber::PermissionDenied, siteLocateLocked, lockedReason(shown, lock));
        return fatal(err.errorNumber, site, "cannot read " + shown + ": " + err.text);
    };

    ArchiveProbe probe;
    probe.fileLength = opened.facts.length;
    if (Platform::SystemError err =
            Platform::readArchiveAt(file, MenuScript::entryCountPosition, probe.entryCount))
        return readFailed(err, siteLocateReadCount);
    if (!entryCountAdmitsScript(probe.entryCount))
        return {std::nullopt, std::nullopt, shown + ": " + validationFailure(probe), {}};
    if (Platform::SystemError err = Platform::readArchiveAt(file, MenuScript::recordPosition, probe.record))
        return readFailed(err, siteLocateReadRecord);
    std::optional<MenuTarget> target = validateMenuScript(probe);
    if (!target)
        return {std::nullopt, std::nullopt, shown + ": " + validationFailure(probe), {}};
    target->identity = opened.facts.identity;
    // The menu starts from what the script holds: read while the file is
    // open for validation anyway, so the menu itself never touches it.
    LocateResult result{target, std::nullopt, {}, {}};
    if (Platform::SystemError err = Platform::readArchiveAt(
            file, std::int64_t{target->scriptOffset} + MenuScript::blockOffset, result.menuBytes))
        return readFailed(err, siteLocateReadMenu);
    result.access = opened.facts.access;
    result.lockedElsewhere = lock.heldElsewhere;
    return result;
}
