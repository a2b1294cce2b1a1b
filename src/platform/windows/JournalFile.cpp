// The save journal's files on Windows: %LOCALAPPDATA%\Korvid, written with
// positioned WriteFile and SetEndOfFile, and flushed with FlushFileBuffers.
// A folder has no flush of its own here: the file system keeps its names in
// its own log, and the file's flush commits the name it was created under.
#include "platform/JournalFile.h"

#include <system_error>

#include <windows.h>

#include "platform/windows/SystemError.h"

namespace fs = std::filesystem;

namespace Platform {

namespace {

struct Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Handle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

SystemError writeAt(HANDLE handle, std::int64_t pos, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED where = overlappedAt(pos + static_cast<std::int64_t>(done));
        DWORD wrote = 0;
        if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote, &where))
            return lastSystemError();
        if (wrote == 0)
            return systemError(ERROR_DISK_FULL);
        done += wrote;
    }
    return {};
}

}   // namespace

JournalPlace journalFolder()
{
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local && *local && fs::path(local).is_absolute())
        return {fs::path(local) / L"Korvid", {}};
    return {{}, "no local application data folder is set (LOCALAPPDATA)"};
}

JournalRead readJournalFile(const fs::path& file)
{
    JournalRead result;
    Handle in{CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (in.handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            result.error = systemError(code);
        return result;
    }
    std::uint8_t buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in.handle, buffer, sizeof buffer, &got, nullptr)) {
            result.error = lastSystemError();
            return result;
        }
        if (got == 0)
            break;
        result.bytes.insert(result.bytes.end(), buffer, buffer + got);
        // A journal never grows this large: a file that does is not one.
        if (result.bytes.size() > 1u << 20)
            break;
    }
    return result;
}

SystemError writeJournalFile(const fs::path& file, std::int64_t pos, std::span<const std::uint8_t> bytes)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec)
        return systemError(static_cast<DWORD>(ec.value()));
    Handle out{CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (out.handle == INVALID_HANDLE_VALUE)
        return lastSystemError();
    if (SystemError err = writeAt(out.handle, pos, bytes))
        return err;
    LARGE_INTEGER end{};
    end.QuadPart = pos + static_cast<std::int64_t>(bytes.size());
    if (!SetFilePointerEx(out.handle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(out.handle))
        return lastSystemError();
    if (!FlushFileBuffers(out.handle))
        return lastSystemError();
    return {};
}

SystemError markJournalFile(const fs::path& file, std::int64_t pos, std::uint8_t byte)
{
    Handle out{CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (out.handle == INVALID_HANDLE_VALUE)
        return lastSystemError();
    if (SystemError err = writeAt(out.handle, pos, std::span<const std::uint8_t>(&byte, 1)))
        return err;
    if (!FlushFileBuffers(out.handle))
        return lastSystemError();
    return {};
}

SystemError removeJournalFile(const fs::path& file)
{
    if (!DeleteFileW(file.c_str())) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            return systemError(code);
    }
    return {};
}

std::vector<JournalFileInfo> listJournalFiles(const fs::path& folder)
{
    std::vector<JournalFileInfo> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("archive-", 0) != 0 || name.size() < 8 || name.substr(name.size() - 8) != ".journal")
            continue;
        std::error_code statEc;
        if (!entry.is_regular_file(statEc))
            continue;
        const auto size = entry.file_size(statEc);
        const auto written = entry.last_write_time(statEc);
        if (statEc)
            continue;
        files.push_back({entry.path(), static_cast<std::int64_t>(size),
                         static_cast<std::int64_t>(written.time_since_epoch().count())});
    }
    return files;
}

std::string journalKeyPath(const fs::path& archive)
{
    std::error_code ec;
    fs::path key = fs::weakly_canonical(archive, ec);
    if (ec)
        key = fs::absolute(archive, ec).lexically_normal();
    return WinApi::utf8FromWide(key.wstring());
}

}   // namespace Platform
