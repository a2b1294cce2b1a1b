// korvid-make-demo DIR: writes DIR/USECODE/EUSECODE.FLX, a made-up usecode
// archive of the release the patch layout fits, for trying the program out
// without the game. Only the entry count, the entry table and the menu
// bytes of the cheat-menu script mean anything; every other byte is filler.
// It never overwrites an archive, whatever the letter case of its name.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "archive/Archive.h"

#include "archive/MenuPatch.h"
#include "core/MenuScript.h"
#include "core/OptionTable.h"
#include "core/PrintableText.h"
#include "platform/Terminal.h"

namespace {

constexpr std::int64_t headerSize = MenuScript::entryTablePosition;
constexpr std::uint32_t otherEntrySize = 12;   // every entry but the script

void putLittleEndian(std::vector<std::uint8_t>& bytes, std::int64_t at, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct DemoArchive {
    std::vector<std::uint8_t> bytes;
    std::int64_t scriptOffset = 0;
};

// Header, entry table, the entries in table order, the script among them
// at its own place, holding what a save of the default menu writes.
DemoArchive makeDemoArchive()
{
    const int entries = MenuScript::expectedEntryCount;
    const std::int64_t dataStart = headerSize + 8 * std::int64_t{entries};
    const std::int64_t length =
        dataStart + std::int64_t{otherEntrySize} * (entries - 1) + MenuScript::expectedScriptSize;

    DemoArchive demo;
    demo.bytes.resize(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < demo.bytes.size(); ++i)
        demo.bytes[i] = static_cast<std::uint8_t>(0x5A ^ (i * 17 + (i >> 8)));
    putLittleEndian(demo.bytes, MenuScript::entryCountPosition, static_cast<std::uint32_t>(entries), 2);

    std::int64_t next = dataStart;
    for (int k = 0; k < entries; ++k) {
        const std::uint32_t size = k == MenuScript::entryNumber
                                       ? static_cast<std::uint32_t>(MenuScript::expectedScriptSize)
                                       : otherEntrySize;
        if (k == MenuScript::entryNumber)
            demo.scriptOffset = next;
        putLittleEndian(demo.bytes, headerSize + 8 * std::int64_t{k}, static_cast<std::uint32_t>(next), 4);
        putLittleEndian(demo.bytes, headerSize + 8 * std::int64_t{k} + 4, size, 4);
        next += size;
    }

    const MenuSelection selection = initDefault();
    const auto block = buildOptionBlock(selection, optionTable);
    for (std::size_t i = 0; i < block.size(); ++i)
        demo.bytes[static_cast<std::size_t>(demo.scriptOffset + MenuScript::blockOffset) + i] = block[i];
    demo.bytes[static_cast<std::size_t>(demo.scriptOffset + MenuScript::countOffset)] =
        static_cast<std::uint8_t>(selection.stringCount);
    return demo;
}

constexpr std::string_view usage =
    "Usage: korvid-make-demo DIR\n"
    "Writes DIR/USECODE/EUSECODE.FLX, a made-up archive of the release Korvid\n"
    "expects, holding the default menu, for trying Korvid without the game:\n"
    "  korvid-make-demo demo && cd demo && korvid\n"
    "DIR is made when missing. An archive that is there already, in any letter\n"
    "case, is never overwritten; nor is a USECODE folder made beside a folder\n"
    "of that name in another case.\n";

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// A name in dir that Korvid would take for the USECODE folder, in another
// letter case than the one this tool writes: a second folder beside it
// would leave it to chance which of the two a run finds.
std::optional<std::filesystem::path> otherCaseFolder(const std::filesystem::path& dir,
                                                     std::string_view folder)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name != folder && sameIgnoringCase(name, folder))
            return it->path();
    }
    return std::nullopt;
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A directory's name is text from outside: its control bytes are spelled
// out, so that it cannot act on the terminal.
std::string shown(const std::string& text)
{
    return Console::printableName(text, Platform::localeShowsUtf8());
}

int refuse(const std::string& message, int status)
{
    std::fprintf(stderr, "korvid-make-demo: %s\n", shown(message).c_str());
    return status;
}

}   // namespace

int main(int argc, char** argv)
{
    const std::string_view argument = argc == 2 ? argv[1] : "";
    if (argument == "--help" || argument == "-h") {
        std::fputs(usage.data(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc != 2 || argument.empty()) {
        std::fputs(usage.data(), stderr);
        return 2;
    }
    if (argument.front() == '-')
        return refuse("unknown option '" + std::string(argument) +
                          "' (a directory whose name starts with '-' can be given as ./" +
                          std::string(argument) + "); see korvid-make-demo --help",
                      2);

    const std::filesystem::path dir(argument);
    const std::string folderName = "USECODE";
    const std::filesystem::path folder = dir / folderName;
    const std::filesystem::path path = folder / "EUSECODE.FLX";
    if (std::optional<std::filesystem::path> found = findArchive(dir))
        return refuse(
            found->string() + " exists already and is left as it is; remove it or name another directory", 1);
    if (std::optional<std::filesystem::path> other = otherCaseFolder(dir, folderName))
        return refuse(other->string() + " exists already; a " + folderName +
                          " folder beside it would be a second one in another letter case",
                      1);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return refuse("cannot make " + folder.string() + ": " + ec.message(), 1);

    const DemoArchive demo = makeDemoArchive();
    // O_EXCL: an archive that appeared since the check above is not overwritten either.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            return refuse(path.string() +
                              " exists already and is left as it is; remove it or name another directory",
                          1);
        return refuse("cannot write " + path.string() + ": " + std::strerror(errno), 1);
    }
    const bool written = writeAll(fd, demo.bytes);
    const int writeError = errno;
    if (close(fd) != 0 || !written) {
        unlink(path.c_str());
        return refuse("cannot write " + path.string() + ": " + std::strerror(written ? errno : writeError),
                      1);
    }
    std::printf("Wrote %s: %zu bytes, %d entries, cheat-menu script (entry %d) of %d bytes at offset %lld\n",
                shown(path.string()).c_str(), demo.bytes.size(), int{MenuScript::expectedEntryCount},
                MenuScript::entryNumber, static_cast<int>(MenuScript::expectedScriptSize),
                static_cast<long long>(demo.scriptOffset));
    return 0;
}
