#include "platform/windows/SystemError.h"

#include <algorithm>

#include "core/Fault.h"

namespace Platform {

int errorNumberForWindowsError(DWORD code)
{
    switch (code) {
    // Another program has the file open or locked, or the user or the
    // medium refuses writing: to the user all read as "permission denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED: return ErrorNumber::PermissionDenied;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return ErrorNumber::FileNotFound;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return ErrorNumber::DiskFull;
    // The drive or the share behind the file is gone, or holds no medium.
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_NETNAME_DELETED: return ErrorNumber::DriveNotReady;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE: return ErrorNumber::MediaError;
    // A write through a handle opened for reading only.
    case ERROR_INVALID_HANDLE: return ErrorNumber::AccessError;
    default: return ErrorNumber::DeviceError;
    }
}

SystemError systemError(DWORD code)
{
    return SystemError{errorNumberForWindowsError(code), WinApi::windowsErrorText(code)};
}

SystemError lastSystemError()
{
    return systemError(GetLastError());
}

std::optional<ArchiveAccess> writeAccessFor(DWORD attributes, DWORD writeOpenError)
{
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return ArchiveAccess::ReadOnlyFile;
    switch (writeOpenError) {
    case ERROR_SUCCESS: return ArchiveAccess::ReadWrite;
    case ERROR_ACCESS_DENIED: return ArchiveAccess::ReadOnlyDenied;
    case ERROR_WRITE_PROTECT: return ArchiveAccess::ReadOnlyFileSystem;
    default: return std::nullopt;
    }
}

std::wstring longFormPath(std::wstring_view fullPath)
{
    const auto isSeparator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    const auto isLetter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
    // The long form passes the path on as it is: '/' no longer separates.
    const auto withBackslashes = [](std::wstring_view path) {
        std::wstring turned(path);
        std::replace(turned.begin(), turned.end(), L'/', L'\\');
        return turned;
    };
    // C:\ or C:/: a drive's full path.
    if (fullPath.size() >= 3 && isLetter(fullPath[0]) && fullPath[1] == L':' && isSeparator(fullPath[2]))
        return L"\\\\?\\" + withBackslashes(fullPath);
    if (fullPath.size() >= 3 && isSeparator(fullPath[0]) && isSeparator(fullPath[1])) {
        // \\?\ is the long form already, \\.\ a device.
        if ((fullPath[2] == L'?' || fullPath[2] == L'.') &&
            (fullPath.size() == 3 || isSeparator(fullPath[3])))
            return std::wstring(fullPath);
        // \\server\share.
        return L"\\\\?\\UNC\\" + withBackslashes(fullPath.substr(2));
    }
    return std::wstring(fullPath);
}

OVERLAPPED overlappedAt(std::int64_t pos)
{
    OVERLAPPED where{};
    const auto offset = static_cast<std::uint64_t>(pos);
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

JournalEntryFacts journalFactsOf(DWORD attributes, bool wantFolder)
{
    JournalEntryFacts facts;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return facts;
    facts.exists = true;
    facts.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.expectedKind = wantFolder == ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    return facts;
}

}   // namespace Platform
