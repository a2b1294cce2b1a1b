#include "archive/Archive.h"

#include <utility>

#include "archive/SystemWords.h"
#include "core/PrintableText.h"

namespace fs = std::filesystem;

namespace {

// Failure sites of validation, each with its own place in the fatal report.
constexpr std::uint16_t archiveSegment = FaultSegment::archive;
constexpr FaultSite siteLookupDenied{archiveSegment, 0x0108};
constexpr ExamineSites locateSites{
    {archiveSegment, 0x0110},
    {archiveSegment, 0x0118},
    {archiveSegment, 0x0118},
    {archiveSegment, 0x0120},
    {{archiveSegment, 0x0128}, {archiveSegment, 0x0130}, {archiveSegment, 0x0138}}};

}   // namespace

namespace {

// A name from outside on its way into a sentence: a control byte in it is
// spelled out there, so that no folder's name can end the line and start
// one that reads as the program's. Bytes of other characters stay for the
// output, which knows whether the terminal shows UTF-8.
std::string inSentence(const fs::path& path)
{
    return printableName(path.string(), true);
}

}   // namespace

std::string shownArchivePath(const fs::path& gameDir, const fs::path& found)
{
    const fs::path relative = found.lexically_relative(gameDir);
    // In the system's own separators: backslashes on Windows.
    if (relative.empty())
        return inSentence(fs::path(found).make_preferred());
    if (gameDir.lexically_normal() == ".")
        return inSentence(fs::path(relative).make_preferred());
    return inSentence((gameDir / relative).lexically_normal().make_preferred());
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
    return printableName(shown, true);
}

std::string missingArchiveReason(const fs::path& gameDir)
{
    return "no " + platformWords().archivePath + " in " + shownFolder(gameDir) + " (any letter case counts)";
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
                 "cannot look for " + platformWords().archivePath + " in the folder " +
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
    const std::string archive(platformWords().archivePath);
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

Fault callFault(const Platform::SystemError& err, FaultSite site, std::string_view doing,
                std::string_view shown, std::string_view after)
{
    return Fault{err.errorNumber, site,
                 "cannot " + std::string(doing) + " " + std::string(shown) + ": " + err.text +
                     std::string(after)};
}

ScriptRead readMenuScript(Platform::ArchiveFile& file, std::int64_t length, const ScriptReadSites& sites)
{
    ScriptRead read;
    read.probe.fileLength = length;
    const auto failed = [&read](Platform::SystemError err, FaultSite site) {
        read.error = std::move(err);
        read.site = site;
        return read;
    };
    if (Platform::SystemError err =
            Platform::readArchiveAt(file, MenuScript::entryCountPosition, read.probe.entryCount))
        return failed(err, sites.entryCount);
    if (!entryCountAdmitsScript(read.probe.entryCount))
        return read;
    if (Platform::SystemError err =
            Platform::readArchiveAt(file, MenuScript::recordPosition, read.probe.record))
        return failed(err, sites.record);
    read.target = validateMenuScript(read.probe);
    if (!read.target)
        return read;
    if (Platform::SystemError err = Platform::readArchiveAt(
            file, std::int64_t{read.target->scriptOffset} + MenuScript::blockOffset, read.menuBytes))
        return failed(err, sites.menuBytes);
    return read;
}

LocateResult examineArchive(const fs::path& gameDir, Platform::OpenPurpose purpose, const ExamineSites& sites)
{
    std::optional<fs::path> path = Platform::searchArchive(gameDir).path;
    if (!path)
        return {.fault = Fault{ErrorNumber::FileNotFound, sites.vanished,
                               platformWords().archivePath + " vanished while it was being checked"}};
    const std::string shown = shownArchivePath(gameDir, *path);
    Platform::ArchiveOpenResult opened = Platform::openArchive(*path, purpose);
    if (opened.notRegular)
        return {.invalidReason = notRegularReason(shown)};
    if (!opened.file)
        return {.fault =
                    callFault(opened.error, opened.examining ? sites.examine : sites.open, "open", shown)};

    // Only reads here, so a failing close loses nothing: the file closes as
    // `opened` goes, and lets go of the locks a run takes only to test for
    // another program's. A lock call that fails for another reason is left
    // for the save to report. A run reads on past another program's lock,
    // unless the system enforces it on reads; then the read's failure is
    // told as the lock. The read-back only asks, and stops at a lock a run
    // would meet.
    const bool patch = purpose == Platform::OpenPurpose::Patch;
    const Platform::ArchiveLock lock = patch ? Platform::lockArchive(*opened.file, opened.facts.access)
                                             : Platform::queryArchiveLocks(*opened.file, opened.facts.access);
    const Fault locked{ErrorNumber::PermissionDenied, sites.locked, lockedReason(shown, lock)};
    if (lock.heldElsewhere && !patch)
        return {.fault = locked};
    // The menu starts from what the script holds: read while the file is
    // open for validation anyway, so the menu itself never touches it.
    const ScriptRead read = readMenuScript(*opened.file, opened.facts.length, sites.reads);
    if (read.error)
        return {.fault = lock.heldElsewhere ? locked : callFault(read.error, read.site, "read", shown)};
    if (!read.target)
        return {.invalidReason = shown + ": " + validationFailure(read.probe)};
    LocateResult result{.target = read.target,
                        .menuBytes = read.menuBytes,
                        .access = opened.facts.access,
                        .lockedElsewhere = lock.heldElsewhere};
    result.target->identity = opened.facts.identity;
    return result;
}

LocateResult locateMenuScript(const fs::path& gameDir)
{
    return examineArchive(gameDir, Platform::OpenPurpose::Patch, locateSites);
}
