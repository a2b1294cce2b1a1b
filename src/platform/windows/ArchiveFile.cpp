// The archive file on Windows: one HANDLE, positioned reads and writes with
// their offsets in an OVERLAPPED record, LockFileEx for the save's lock.
//
// Windows locks files in two ways, and a save respects both: the share mode
// of every open handle (a program that has the archive open for writing,
// and one that lets nobody else write, both refuse our write open with a
// sharing violation) and byte-range locks (LockFileEx). Either one held by
// another program is "locked", error 70.
#include "platform/ArchiveFile.h"

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "core/Fault.h"
#include "platform/windows/ConsoleClose.h"
#include "platform/windows/SystemError.h"

namespace Platform {

struct ArchiveFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// The console's close event is held: its handler waits for the release.
struct StopHold {};

void ArchiveFileDeleter::operator()(ArchiveFile* file) const
{
    if (file->handle != INVALID_HANDLE_VALUE)
        CloseHandle(file->handle);
    delete file;
}

namespace {

// A handle that closes itself unless it is handed on.
struct OwnedHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    explicit OwnedHandle(HANDLE value) : handle(value) {}
    ~OwnedHandle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE release()
    {
        HANDLE value = handle;
        handle = INVALID_HANDLE_VALUE;
        return value;
    }
    bool valid() const { return handle != INVALID_HANDLE_VALUE; }
};

// Never CREATE_*: a patcher must not make the file it patches.
// FILE_SHARE_DELETE is not granted, so nobody renames or deletes the
// archive from under an open handle.
HANDLE openExisting(const std::filesystem::path& path, DWORD access, DWORD share)
{
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | std::uint64_t{info.nFileIndexLow}};
}

std::int64_t lengthOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
}

// What a call that cannot lock here fails with: the file system keeps no
// byte-range locks (some network and FAT redirectors).
bool noLocksHere(DWORD code)
{
    return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
           code == ERROR_CALL_NOT_IMPLEMENTED;
}

// Takes a lock on every byte the file can ever have, without waiting.
DWORD lockWhole(HANDLE handle, bool exclusive)
{
    OVERLAPPED whole{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole))
        return ERROR_SUCCESS;
    return GetLastError();
}

// What the handle's information tells of an archive just opened.
ArchiveFacts factsOf(const BY_HANDLE_FILE_INFORMATION& seen)
{
    ArchiveFacts facts;
    facts.access = *writeAccessFor(seen.dwFileAttributes, ERROR_SUCCESS);
    facts.length = lengthOf(seen);
    facts.identity = identityOf(seen);
    facts.mode = (seen.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    facts.owner = 0;
    return facts;
}

// Opens for writing the file that `reader` holds and `seen` describes,
// and puts it in result; when writing is refused for a reason the save
// tells (the read-only attribute, the folder's rights, a write-protected
// disk), result keeps `reader` and says why in its facts.
void openForWriting(const std::filesystem::path& path, OwnedHandle& reader,
                    const BY_HANDLE_FILE_INFORMATION& seen, ArchiveOpenResult& result)
{
    // Others may go on reading while we hold the archive, but not write.
    OwnedHandle writer(openExisting(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ));
    if (!writer.valid()) {
        const DWORD code = GetLastError();
        if (const std::optional<ArchiveAccess> access = writeAccessFor(seen.dwFileAttributes, code)) {
            result.facts.access = *access;
            result.file.reset(new ArchiveFile{reader.release()});
            return;
        }
        result.error = systemError(code);
        return;
    }
    BY_HANDLE_FILE_INFORMATION now{};
    if (!GetFileInformationByHandle(writer.handle, &now)) {
        result.error = lastSystemError();
        return;
    }
    // The second open must reach the file the first one checked.
    if (!(identityOf(now) == identityOf(seen))) {
        result.notRegular = true;
        return;
    }
    result.facts.length = lengthOf(now);
    result.file.reset(new ArchiveFile{writer.release()});
}

}   // namespace

std::filesystem::path systemPath(const std::filesystem::path& path)
{
    const std::wstring given = path.wstring();
    const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return path;
    full.resize(length);
    return std::filesystem::path(longFormPath(full));
}

EntryKind entryKind(const std::filesystem::path& path, std::string* deniedText)
{
    // Win32 on the long form: the C library under std::filesystem works in
    // buffers of 260 characters (its listing of a longer folder's path
    // lists the current folder instead).
    const DWORD attributes = GetFileAttributesW(systemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (GetLastError() != ERROR_ACCESS_DENIED)
            return EntryKind::Missing;
        if (deniedText != nullptr)
            *deniedText = lastSystemError().text;
        return EntryKind::Denied;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EntryKind::Folder;
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? EntryKind::Other : EntryKind::RegularFile;
}

std::vector<std::string> folderEntryNames(const std::filesystem::path& dir, std::string* deniedText)
{
    std::vector<std::string> names;
    const std::wstring pattern = (systemPath(dir) / L"*").wstring();
    WIN32_FIND_DATAW found{};
    HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_ACCESS_DENIED && deniedText != nullptr)
            *deniedText = lastSystemError().text;
        return names;
    }
    do {
        const std::wstring_view name(found.cFileName);
        if (name == L"." || name == L"..")
            continue;
        if (std::optional<std::string> utf8 = entryName(std::filesystem::path(name)))
            names.push_back(std::move(*utf8));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

ArchiveOpenResult openArchive(const std::filesystem::path& given, OpenPurpose purpose)
{
    ArchiveOpenResult result;
    // By its full path in the long form: a game folder deep in the tree
    // would pass the old limit of 260 characters, counted from the drive.
    const std::filesystem::path path = systemPath(given);
    // A directory cannot be opened as a file at all, and a device name
    // (CON, NUL) is no file: both are refused before any open.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        result.error = lastSystemError();
        return result;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.notRegular = true;
        return result;
    }
    // The first handle only reads, and lets others read and write, so that
    // it gets in nobody's way; the write open below decides what clashes.
    OwnedHandle reader(openExisting(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!reader.valid()) {
        result.error = lastSystemError();
        return result;
    }
    BY_HANDLE_FILE_INFORMATION seen{};
    if (GetFileType(reader.handle) != FILE_TYPE_DISK) {
        result.notRegular = true;
        return result;
    }
    if (!GetFileInformationByHandle(reader.handle, &seen)) {
        result.error = lastSystemError();
        return result;
    }
    if ((seen.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.notRegular = true;
        return result;
    }
    result.facts = factsOf(seen);
    if (purpose == OpenPurpose::Read || (seen.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        result.file.reset(new ArchiveFile{reader.release()});
        return result;
    }
    openForWriting(path, reader, seen, result);
    return result;
}

ArchiveLock lockArchive(ArchiveFile& file, ArchiveAccess access)
{
    ArchiveLock result;
    const DWORD code = lockWhole(file.handle, access == ArchiveAccess::ReadWrite);
    if (code == ERROR_SUCCESS || noLocksHere(code))
        return result;
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION) {
        // Windows does not say who holds a byte-range lock.
        result.heldElsewhere = true;
        return result;
    }
    result.error = systemError(code);
    return result;
}

ArchiveLock queryArchiveLocks(ArchiveFile& file, ArchiveAccess access)
{
    // Windows has no call that asks about a byte-range lock without taking
    // one (a read that a lock refuses sees exclusive locks only, never the
    // shared lock that clashes with a writer's): the lock is taken and let
    // go at once, so a writer is in the way for no longer than that.
    ArchiveLock result = lockArchive(file, access);
    OVERLAPPED whole{};
    if (!result.heldElsewhere && !result.error)
        UnlockFileEx(file.handle, 0, MAXDWORD, MAXDWORD, &whole);
    result.error = {};   // a failed query sees nothing
    return result;
}

SystemError readArchiveAt(ArchiveFile& file, std::int64_t pos, std::span<std::uint8_t> out)
{
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::size_t done = 0;
    while (done < out.size()) {
        OVERLAPPED where = overlappedAt(pos + static_cast<std::int64_t>(done));
        const std::size_t left = out.size() - done;
        const DWORD ask = left > std::numeric_limits<DWORD>::max() / 2 ? std::numeric_limits<DWORD>::max() / 2
                                                                       : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(file.handle, out.data() + done, ask, &got, &where)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF)
                break;   // the end of the file: the rest stays zero
            return systemError(code);
        }
        if (got == 0)
            break;
        done += got;
    }
    return {};
}

ArchiveLength archiveLength(ArchiveFile& file)
{
    ArchiveLength result;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.handle, &size)) {
        result.error = lastSystemError();
        return result;
    }
    result.length = size.QuadPart;
    return result;
}

ArchiveWrite writeArchiveAt(ArchiveFile& file, std::int64_t pos, std::span<const std::uint8_t> bytes)
{
    ArchiveWrite result;
    while (result.written < bytes.size()) {
        OVERLAPPED where = overlappedAt(pos + static_cast<std::int64_t>(result.written));
        const std::size_t left = bytes.size() - result.written;
        const DWORD ask = left > std::numeric_limits<DWORD>::max() / 2 ? std::numeric_limits<DWORD>::max() / 2
                                                                       : static_cast<DWORD>(left);
        DWORD put = 0;
        if (!WriteFile(file.handle, bytes.data() + result.written, ask, &put, &where)) {
            result.error = lastSystemError();
            return result;
        }
        if (put == 0) {
            result.error = SystemError{ErrorNumber::DiskFull, {}};
            return result;
        }
        result.written += put;
    }
    return result;
}

SystemError reserveArchiveRange(ArchiveFile&, std::int64_t, std::int64_t)
{
    // NTFS gives a write inside the file its clusters as it writes, and a
    // sparse archive (which only a deliberate tool makes) fails the write
    // as a whole: nothing to reserve here.
    return {};
}

std::optional<FileIdentity> identityAt(const std::filesystem::path& path)
{
    // No access asked: enough to read the identity, and it clashes with no
    // share mode.
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known)
        return std::nullopt;
    return identityOf(info);
}

std::optional<std::int64_t> fileSizeLimitBefore(std::int64_t)
{
    return std::nullopt;   // Windows puts no size limit on a process
}

HeldStops holdOffStops()
{
    holdConsoleCloseEvents();
    HeldStops held;
    held.hold.reset(new StopHold);
    return held;
}

void StopHoldDeleter::operator()(StopHold* hold) const
{
    releaseConsoleCloseEvents();
    delete hold;
}

SystemError flushArchive(ArchiveFile& file)
{
    if (!FlushFileBuffers(file.handle))
        return lastSystemError();
    return {};
}

SystemError closeArchive(ArchiveFilePtr file)
{
    SystemError error;
    if (file->handle != INVALID_HANDLE_VALUE && !CloseHandle(file->handle))
        error = lastSystemError();
    file->handle = INVALID_HANDLE_VALUE;
    file.reset();
    return error;
}

std::string userName(std::uint32_t)
{
    return {};
}

std::uint32_t effectiveUser()
{
    return 0;
}

}   // namespace Platform
