#include "SyntheticArchive.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::int64_t headerEnd = 128;
constexpr std::int32_t fillerEntrySize = 16;
constexpr int scriptEntry = 1027;

}   // namespace

std::vector<std::uint8_t> defaultMenuBlock()
{
    std::vector<std::uint8_t> block;
    for (const char* name : {"Demo", "Spell Book", "Information", "Enemy Caster", "Time", "Key", "Staff",
                             "Call Guards", "Blow up!", "Kill me", "EndGame", "Jump ahead."})
        appendRecord(block, name);
    appendRecord(block, "Done");
    return block;
}

std::int32_t scriptOffsetOf(const ArchiveLayout& layout)
{
    if (layout.scriptOffset)
        return *layout.scriptOffset;
    std::int64_t entries = layout.entryCount > scriptEntry ? layout.entryCount : scriptEntry + 1;
    return static_cast<std::int32_t>(headerEnd + 8 * entries + fillerEntrySize * (entries - 1));
}

std::vector<std::uint8_t> makeArchiveBytes(const ArchiveLayout& layout)
{
    const std::int32_t offset = scriptOffsetOf(layout);
    const std::int64_t scriptEnd = std::int64_t{offset} + layout.scriptSize;
    const std::int64_t length = layout.fileLength.value_or(scriptEnd);
    if (length < 0)
        throw std::invalid_argument("negative archive length");

    // Filler that is not zero, so a test can tell written bytes from untouched ones.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 31));

    const std::string title = "Synthetic usecode archive for tests";
    for (std::size_t i = 0; i < title.size() && i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(title[i]);
    putLittleEndian(bytes, 84, static_cast<std::uint16_t>(layout.entryCount), 2);

    // Every entry other than the script is a small filler entry laid out
    // after the table; the script's own record comes from the layout.
    // The script's record is written even where the count says the table
    // is shorter, so a test of the count changes nothing but the count.
    const std::int64_t entries = layout.entryCount > 0 ? layout.entryCount : 0;
    const std::int64_t tableEntries = std::max<std::int64_t>(entries, scriptEntry + 1);
    std::int64_t next = headerEnd + 8 * tableEntries;
    for (std::int64_t k = 0; k < tableEntries; ++k) {
        const std::int64_t record = headerEnd + 8 * k;
        if (k == scriptEntry) {
            putLittleEndian(bytes, record, static_cast<std::uint32_t>(offset), 4);
            putLittleEndian(bytes, record + 4, static_cast<std::uint32_t>(layout.scriptSize), 4);
            continue;
        }
        putLittleEndian(bytes, record, static_cast<std::uint32_t>(next), 4);
        putLittleEndian(bytes, record + 4, fillerEntrySize, 4);
        next += fillerEntrySize;
    }

    if (layout.scriptSize >= 426 && offset >= 0 && scriptEnd <= length) {
        const auto block = defaultMenuBlock();
        for (std::size_t i = 0; i < block.size(); ++i)
            bytes[static_cast<std::size_t>(offset + 274) + i] = block[i];
        bytes[static_cast<std::size_t>(offset + 425)] = defaultStringCount;
    }
    // A script laid over the header or the table must not hide the fields
    // the layout asks for: they go in last.
    putLittleEndian(bytes, 84, static_cast<std::uint16_t>(layout.entryCount), 2);
    putLittleEndian(bytes, headerEnd + 8L * scriptEntry, static_cast<std::uint32_t>(offset), 4);
    putLittleEndian(bytes, headerEnd + 8L * scriptEntry + 4, static_cast<std::uint32_t>(layout.scriptSize),
                    4);
    return bytes;
}

std::vector<std::uint8_t> makeUnreadableMenuArchive()
{
    std::vector<std::uint8_t> bytes = makeArchiveBytes();
    const auto from = static_cast<std::size_t>(scriptOffsetOf({})) + 274;
    const auto to = static_cast<std::size_t>(scriptOffsetOf({})) + 425;
    for (std::size_t i = from; i <= to; ++i)
        bytes[i] = static_cast<std::uint8_t>(0xE0 | (i & 0x0F));
    return bytes;
}

std::vector<std::uint8_t> menuBlockOf(const std::vector<std::string>& names)
{
    constexpr std::size_t blockSize = 149;
    std::vector<std::uint8_t> block;
    for (const std::string& name : names)
        appendRecord(block, name);
    if (block.size() + 8 > blockSize)
        throw std::invalid_argument("the names do not fit in the option block");
    // "Done", its length covering the zeros up to the block's end.
    const std::size_t length = blockSize - block.size() - 4;
    block.push_back(0x0D);
    block.push_back(static_cast<std::uint8_t>(length));
    block.push_back(0x00);
    for (char c : std::string("Done"))
        block.push_back(static_cast<std::uint8_t>(c));
    block.resize(blockSize, 0x00);
    return block;
}

std::vector<std::uint8_t> makeMenuArchive(const std::vector<std::string>& names,
                                          std::optional<std::uint8_t> count, const ArchiveLayout& layout)
{
    std::vector<std::uint8_t> bytes = makeArchiveBytes(layout);
    const std::vector<std::uint8_t> block = menuBlockOf(names);
    const auto at = static_cast<std::size_t>(scriptOffsetOf(layout)) + 274;
    std::copy(block.begin(), block.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    bytes.at(static_cast<std::size_t>(scriptOffsetOf(layout)) + 425) =
        count.value_or(static_cast<std::uint8_t>(names.size() + 1));
    return bytes;
}

std::vector<std::string> reversedDefaultNames()
{
    return {"Jump ahead.", "EndGame", "Kill me",      "Blow up!",    "Call Guards", "Staff",
            "Key",         "Time",    "Enemy Caster", "Information", "Spell Book",  "Demo"};
}

std::vector<std::uint8_t> makeMarkedMenuArchive()
{
    return makeMenuArchive(reversedDefaultNames());
}

std::filesystem::path writeArchive(const std::filesystem::path& gameDir,
                                   const std::vector<std::uint8_t>& bytes)
{
    std::filesystem::create_directories(gameDir / "USECODE");
    auto path = gameDir / "USECODE" / "EUSECODE.FLX";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool fileSystemIgnoresCase()
{
    static const bool ignores = [] {
        TempDir dir;
        std::ofstream(dir.path / "case-probe") << "probe";
        std::error_code ec;
        return std::filesystem::exists(dir.path / "CASE-PROBE", ec);
    }();
    return ignores;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "korvid-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Read-only files and folders made by a test must not stop the clean-up.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path, ignored);
}

ForeignLock::ForeignLock(const std::filesystem::path& file, short lockType, LockKind kind)
{
    int ready[2];
    int release[2];
    if (pipe(ready) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    if (pipe(release) != 0) {
        close(ready[0]);
        close(ready[1]);
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    pid_t child = fork();
    if (child < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        char status = 'n';
        int fd = open(file.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = lockType;
        lock.l_whence = SEEK_SET;
        const bool locked =
            kind == LockKind::Record
                ? fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0
                : fd >= 0 && flock(fd, (lockType == F_WRLCK ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
        if (locked)
            status = 'y';
        (void)!write(ready[1], &status, 1);
        char ignored;
        // Holds the lock until the parent closes its end of the pipe.
        while (read(release[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    pid = child;
    releaseFd = release[1];
    char status = 0;
    ssize_t n;
    do
        n = read(ready[0], &status, 1);
    while (n < 0 && errno == EINTR);
    close(ready[0]);
    if (n != 1 || status != 'y') {
        close(releaseFd);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("the helper process could not lock " + file.string());
    }
}

ForeignLock::~ForeignLock()
{
    close(releaseFd);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::optional<IoCounters> ioCounters()
{
    int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[512];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    auto field = [&text](const std::string& key) -> std::optional<std::int64_t> {
        auto at = text.find(key + ": ");
        if (at == std::string::npos)
            return std::nullopt;
        return std::stoll(text.substr(at + key.size() + 2));
    };
    auto readBytes = field("rchar");
    auto writtenBytes = field("wchar");
    auto writeCalls = field("syscw");
    if (!readBytes || !writtenBytes || !writeCalls)
        return std::nullopt;
    // The counters were taken before this read; every later snapshot
    // includes the bytes it returned, so they are taken off all of those.
    static std::int64_t readByCounters = 0;
    IoCounters counters{*readBytes - readByCounters, *writtenBytes, *writeCalls};
    readByCounters += static_cast<std::int64_t>(text.size());
    return counters;
}

std::map<std::string, std::vector<std::uint8_t>> snapshotFiles(const std::filesystem::path& dir)
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(dir).generic_string()] = readFileBytes(entry.path());
    }
    return files;
}

FileWatch::FileWatch(const std::filesystem::path& file, std::uint32_t mask)
    : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (fd >= 0 && inotify_add_watch(fd, file.c_str(), mask) < 0) {
        close(fd);
        fd = -1;
    }
}

FileWatch::~FileWatch()
{
    if (fd >= 0)
        close(fd);
}

namespace {

// The masks of the events that one read of the watch takes, joined: 0
// when none was waiting (every event has a bit of its own set).
std::uint32_t readEvents(int fd)
{
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    std::uint32_t seen = 0;
    for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        seen |= event->mask;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return seen;
}

}   // namespace

std::uint32_t FileWatch::events()
{
    std::uint32_t seen = 0;
    for (std::uint32_t got; (got = readEvents(fd)) != 0;)
        seen |= got;
    return seen;
}

bool FileWatch::await(std::uint32_t mask, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) == 1 && (readEvents(fd) & mask) != 0)
            return true;
    }
    return false;
}

int openDescriptorCount()
{
    int count = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return count;
}

std::filesystem::path writeSparseArchive(const std::filesystem::path& gameDir, const ArchiveLayout& layout)
{
    if (!layout.fileLength)
        throw std::invalid_argument("a sparse archive needs its length");
    std::filesystem::create_directories(gameDir / "USECODE");
    auto path = gameDir / "USECODE" / "EUSECODE.FLX";
    std::vector<std::uint8_t> head(static_cast<std::size_t>(128 + 8 * (scriptEntry + 1)), 0);
    putLittleEndian(head, 84, static_cast<std::uint16_t>(layout.entryCount), 2);
    putLittleEndian(head, 128 + 8 * scriptEntry, static_cast<std::uint32_t>(scriptOffsetOf(layout)), 4);
    putLittleEndian(head, 128 + 8 * scriptEntry + 4, static_cast<std::uint32_t>(layout.scriptSize), 4);
    if (static_cast<std::int64_t>(head.size()) > *layout.fileLength)
        head.resize(static_cast<std::size_t>(*layout.fileLength));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open " + path.string());
    bool ok = pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
              ftruncate(fd, static_cast<off_t>(*layout.fileLength)) == 0;
    int err = errno;
    if (close(fd) != 0 || !ok)
        throw std::system_error(err, std::generic_category(), "write " + path.string());
    return path;
}

std::vector<std::uint8_t> clearedAndSaved(std::vector<std::uint8_t> bytes, std::size_t script)
{
    if (script == 0)
        script = static_cast<std::size_t>(scriptOffsetOf({}));
    const std::size_t block = script + 274;
    bytes[block] = 0x0D;
    bytes[block + 1] = 0x91;
    bytes[block + 2] = 0x00;
    const std::string done = "Done";
    std::copy(done.begin(), done.end(), bytes.begin() + static_cast<std::ptrdiff_t>(block + 3));
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(block + 7),
              bytes.begin() + static_cast<std::ptrdiff_t>(block + 149), std::uint8_t{0});
    bytes[script + 425] = 1;
    return bytes;
}

std::vector<std::uint8_t> markedArchiveAt(std::int32_t script)
{
    ArchiveLayout layout;
    layout.scriptOffset = script;
    std::vector<std::uint8_t> bytes = makeArchiveBytes(layout);
    for (std::size_t i = static_cast<std::size_t>(script) + 274; i <= static_cast<std::size_t>(script) + 425;
         ++i)
        bytes[i] = static_cast<std::uint8_t>(0xE0 | (i & 0x0F));
    return bytes;
}
