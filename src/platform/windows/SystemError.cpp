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

std::string windowsErrorText(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = length > 0 && text ? std::wstring(text, length) : std::wstring();
    if (text)
        LocalFree(text);
    // The system's texts end with a full stop and a line end; the reason
    // lines they go into have their own.
    while (!words.empty() &&
           (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' || words.back() == L'.'))
        words.pop_back();
    if (words.empty())
        return "error " + std::to_string(code);
    return utf8FromWide(words);
}

SystemError systemError(DWORD code)
{
    return SystemError{errorNumberForWindowsError(code), windowsErrorText(code)};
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

std::wstring wideFromUtf8(std::string_view text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string utf8FromWide(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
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
