// The save journal's files on Windows: %LOCALAPPDATA%\Korvid, written with
// positioned WriteFile and SetEndOfFile, and flushed with FlushFileBuffers.
// A folder has no flush of its own here: the file system keeps its names in
// its own log, and the file's flush commits the name it was created under.
// The folder's lock is a byte-range lock on its file "lock". Windows keeps
// no owner and mode bits a program could check simply: what is checked is
// that the folder is no reparse point (a junction or a mount point could
// lead the journal anywhere); %LOCALAPPDATA% itself is the user's alone.
#include "platform/JournalFile.h"

#include <thread>

#include <windows.h>

#include "core/JournalRecord.h"
#include "platform/windows/SystemError.h"

namespace fs = std::filesystem;

struct Platform::JournalLockHold {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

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

constexpr wchar_t lockName[] = L"lock";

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

// Opens the file without following a reparse point at its name.
HANDLE openNoFollow(const fs::path& file, DWORD access, DWORD share, DWORD disposition)
{
    return CreateFileW(systemPath(file).c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

JournalMake makeFoldersTo(const fs::path& folder, const fs::path& home)
{
    const DWORD attributes = GetFileAttributesW(systemPath(folder).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return {};
        JournalMake blocked{systemError(ERROR_DIRECTORY), folder};
        blocked.notAFolder = true;
        return blocked;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
        return {systemError(code), folder};
    if (!home.empty() && folder.lexically_normal() == home.lexically_normal()) {
        JournalMake missing{systemError(ERROR_PATH_NOT_FOUND), folder};
        missing.noHome = true;
        return missing;
    }
    if (folder.has_relative_path() && folder.parent_path() != folder)
        if (JournalMake err = makeFoldersTo(folder.parent_path(), home))
            return err;
    if (!CreateDirectoryW(systemPath(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return {lastSystemError(), folder};
    return {};
}

}   // namespace

void JournalLockDeleter::operator()(JournalLockHold* hold) const
{
    if (hold->handle != INVALID_HANDLE_VALUE)
        CloseHandle(hold->handle);   // lets go of the lock
    delete hold;
}

JournalPlace journalFolder()
{
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local && *local && fs::path(local).is_absolute())
        return {fs::path(local) / L"Korvid", fs::path(local), {}};
    return {{}, {}, "no local application data folder is set (LOCALAPPDATA)"};
}

JournalEntryFacts journalFolderFacts(const fs::path& folder)
{
    return journalFactsOf(GetFileAttributesW(systemPath(folder).c_str()), true);
}

JournalRead readJournalFile(const fs::path& file)
{
    JournalRead result;
    result.facts = journalFactsOf(GetFileAttributesW(systemPath(file).c_str()), false);
    if (!result.facts.exists || result.facts.link || !result.facts.expectedKind)
        return result;
    Handle in{openNoFollow(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           OPEN_EXISTING)};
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

JournalMake makeJournalFolder(const JournalPlace& place)
{
    return makeFoldersTo(place.folder, place.home);
}

SystemError writeJournalFile(const fs::path& file, std::int64_t pos, std::span<const std::uint8_t> bytes)
{
    Handle out{openNoFollow(file, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS)};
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

SystemError replaceJournalFile(const fs::path& file, std::span<const std::uint8_t> bytes)
{
    fs::path next = file;
    next += L".new";
    {
        Handle out{openNoFollow(next, GENERIC_WRITE, 0, CREATE_ALWAYS)};
        if (out.handle == INVALID_HANDLE_VALUE)
            return lastSystemError();
        if (SystemError err = writeAt(out.handle, 0, bytes))
            return err;
        if (!FlushFileBuffers(out.handle))
            return lastSystemError();
    }
    if (!MoveFileExW(systemPath(next).c_str(), systemPath(file).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return lastSystemError();
    return {};
}

SystemError markJournalFile(const fs::path& file, std::int64_t pos, std::uint8_t byte, JournalMark mark)
{
    Handle out{openNoFollow(file, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING)};
    if (out.handle == INVALID_HANDLE_VALUE)
        return lastSystemError();
    if (SystemError err = writeAt(out.handle, pos, std::span<const std::uint8_t>(&byte, 1)))
        return err;
    if (mark == JournalMark::Flushed && !FlushFileBuffers(out.handle))
        return lastSystemError();
    return {};
}

SystemError removeJournalFile(const fs::path& file)
{
    if (!DeleteFileW(systemPath(file).c_str())) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            return systemError(code);
    }
    return {};
}

std::vector<JournalFileInfo> listJournalFiles(const fs::path& folder)
{
    std::vector<JournalFileInfo> files;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(systemPath(folder / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return files;
    do {
        const std::string name = utf8FromWide(found.cFileName);
        const bool leftOver = name.ends_with(".new");
        if (!isJournalFileName(leftOver ? name.substr(0, name.size() - 4) : name))
            continue;
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const auto size = (static_cast<std::int64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        const auto written = (static_cast<std::int64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                             found.ftLastWriteTime.dwLowDateTime;
        files.push_back({folder / found.cFileName, size, written, leftOver});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

JournalLock lockJournalFolder(const fs::path& folder, JournalLockKind kind, std::chrono::milliseconds wait)
{
    JournalLock lock;
    const bool exclusive = kind == JournalLockKind::Exclusive;
    // A reader makes nothing: without the file nobody holds the lock.
    const HANDLE handle =
        openNoFollow(folder / lockName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     exclusive ? OPEN_ALWAYS : OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (!exclusive && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND))
            lock.held.reset(new JournalLockHold{});
        else
            lock.error = systemError(code);
        return lock;
    }
    lock.held.reset(new JournalLockHold{handle});
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        OVERLAPPED whole = overlappedAt(0);
        if (LockFileEx(handle, flags, 0, 1, 0, &whole))
            return lock;
        const DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            lock.error = systemError(code);
            lock.held.reset();
            return lock;
        }
        if (std::chrono::steady_clock::now() >= until) {
            lock.busy = true;
            lock.held.reset();
            return lock;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string journalKeyPath(const fs::path& archive)
{
    std::error_code ec;
    fs::path key = fs::weakly_canonical(archive, ec);
    if (ec)
        key = fs::absolute(archive, ec).lexically_normal();
    return utf8FromWide(key.wstring());
}

}   // namespace Platform
