// korvid-make-demo [options] DIR: writes DIR/USECODE/EUSECODE.FLX, a
// made-up usecode archive, for trying the program out without the game: of
// the release the patch layout fits, or of another one, with the menu
// holding the default options or a selection of choice. Only the entry
// count, the entry table and the menu bytes of the cheat-menu script mean
// anything; every other byte is filler. It never overwrites an archive,
// whatever the letter case of its name.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ArchiveBytes.h"
#include "archive/Archive.h"
#include "archive/MenuPatch.h"
#include "core/MenuScript.h"
#include "core/OptionTable.h"
#include "core/PrintableText.h"
#include "terminal/Device.h"

namespace {

constexpr std::int64_t headerSize = MenuScript::entryTablePosition;
constexpr std::uint32_t otherEntrySize = 12;   // every entry but the script

struct DemoArchive {
    std::vector<std::uint8_t> bytes;
    std::int64_t scriptOffset = 0;
};

// What the archive is to hold.
struct DemoRequest {
    int entries = MenuScript::expectedEntryCount;
    std::int32_t scriptSize = MenuScript::expectedScriptSize;
    MenuSelection selection = initDefault();
};

// Another release, as far as validation can tell: more entries and a
// longer script, the menu at the same place in it.
constexpr int otherReleaseEntries = MenuScript::expectedEntryCount + 7;
constexpr std::int32_t otherReleaseScriptSize = MenuScript::expectedScriptSize + 62;

// Header, entry table, the entries in table order, the script among them
// at its own place, holding what a save of the selection writes.
DemoArchive makeDemoArchive(const DemoRequest& request)
{
    const int entries = request.entries;
    const std::int64_t dataStart = headerSize + 8 * std::int64_t{entries};
    const std::int64_t length = dataStart + std::int64_t{otherEntrySize} * (entries - 1) + request.scriptSize;

    DemoArchive demo;
    demo.bytes.resize(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < demo.bytes.size(); ++i)
        demo.bytes[i] = static_cast<std::uint8_t>(0x5A ^ (i * 17 + (i >> 8)));
    putLittleEndian(demo.bytes, MenuScript::entryCountPosition, static_cast<std::uint32_t>(entries), 2);

    std::int64_t next = dataStart;
    for (int k = 0; k < entries; ++k) {
        const std::uint32_t size =
            k == MenuScript::entryNumber ? static_cast<std::uint32_t>(request.scriptSize) : otherEntrySize;
        if (k == MenuScript::entryNumber)
            demo.scriptOffset = next;
        putLittleEndian(demo.bytes, headerSize + 8 * std::int64_t{k}, static_cast<std::uint32_t>(next), 4);
        putLittleEndian(demo.bytes, headerSize + 8 * std::int64_t{k} + 4, size, 4);
        next += size;
    }

    const MenuSelection& selection = request.selection;
    const std::vector<std::uint8_t> block = blockOf(selection);
    std::copy(block.begin(), block.end(), demo.bytes.begin() + demo.scriptOffset + MenuScript::blockOffset);
    demo.bytes[static_cast<std::size_t>(demo.scriptOffset + MenuScript::countOffset)] =
        static_cast<std::uint8_t>(selection.stringCount);
    return demo;
}

const std::string usage = "Usage: korvid-make-demo [--options NAMES | --preset NAME] [--other-release] DIR\n"
                          "Writes DIR/USECODE/EUSECODE.FLX, a made-up archive for trying Korvid without\n"
                          "the game:\n"
                          "  korvid-make-demo demo && cd demo && korvid\n"
                          "  --options NAMES   the menu holds these options, written as a save writes\n"
                          "                    them: names separated by commas, in any letter case,\n"
                          "                    e.g. --options 'Demo,Give,Take' (at most 141 bytes)\n"
                          "  --preset NAME     the menu holds a preset: default (options 1 to 12, also\n"
                          "                    without this option), new (13 to 17) or clear (none)\n"
                          "  --other-release   an archive of another release (" +
                          std::to_string(otherReleaseEntries) + " entries, a script of " +
                          std::to_string(otherReleaseScriptSize) +
                          "\n"
                          "                    bytes): Korvid warns and asks before the menu\n"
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
    return printableName(text, Console::localeShowsUtf8());
}

int refuse(const std::string& message, int status)
{
    std::fprintf(stderr, "korvid-make-demo: %s\n", shown(message).c_str());
    return status;
}

// Finds the option of that name in any letter case; 0 for none.
int optionNamed(std::string_view name)
{
    for (int i = 1; i <= optionCount; ++i) {
        if (sameIgnoringCase(optionTable.names[static_cast<std::size_t>(i - 1)], name))
            return i;
    }
    return 0;
}

std::string optionList()
{
    std::string list;
    for (int i = 1; i <= optionCount; ++i)
        list += (i > 1 ? ", " : "") + std::string(optionTable.names[static_cast<std::size_t>(i - 1)]);
    return list;
}

// The selection of --options: the names given, each once, within the
// budget; otherwise the reason, in `error`.
std::optional<MenuSelection> selectionNamed(std::string_view names, std::string& error)
{
    MenuSelection selection = initDefault();
    presetClear(selection);
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
        if (name.empty())
            continue;
        const int option = optionNamed(name);
        if (option == 0) {
            error = "no option is called '" + std::string(name) + "'; the options are " + optionList();
            return std::nullopt;
        }
        if (isSelected(selection, option)) {
            // Piece by piece: g++ 12 at -O3 warns falsely of overlap in a "'" + ... chain.
            error = '\'';
            error += name;
            error += "' is named twice";
            return std::nullopt;
        }
        if (!isToggleable(selection, option)) {
            error = "the options take more than the " + std::to_string(optionBudget) + " bytes of the menu";
            return std::nullopt;
        }
        toggle(selection, option);
    }
    return selection;
}

std::optional<MenuSelection> presetNamed(std::string_view name)
{
    MenuSelection selection = initDefault();
    if (name == "default")
        presetDefault(selection);
    else if (name == "new")
        presetNew(selection);
    else if (name == "clear")
        presetClear(selection);
    else
        return std::nullopt;
    return selection;
}

std::string optionNames(const MenuSelection& selection)
{
    std::string names;
    for (int i = 1; i <= optionCount; ++i) {
        if (isSelected(selection, i))
            names +=
                (names.empty() ? "" : ", ") + std::string(optionTable.names[static_cast<std::size_t>(i - 1)]);
    }
    return names.empty() ? "no options" : names;
}

}   // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(usage.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    DemoRequest request;
    std::string_view argument;
    bool menuChosen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--options" || arg == "--preset") {
            if (i + 1 == args.size())
                return refuse(std::string(arg) + " needs a value; see korvid-make-demo --help", 2);
            if (menuChosen)
                return refuse("one of --options and --preset, once; see korvid-make-demo --help", 2);
            menuChosen = true;
            const std::string_view value = args[++i];
            std::string error;
            std::optional<MenuSelection> selection =
                arg == "--options" ? selectionNamed(value, error) : presetNamed(value);
            if (!selection)
                return refuse(arg == "--options" ? error
                                                 : "no preset is called '" + std::string(value) +
                                                       "'; the presets are default, new and clear",
                              2);
            request.selection = *selection;
            continue;
        }
        if (arg == "--other-release") {
            request.entries = otherReleaseEntries;
            request.scriptSize = otherReleaseScriptSize;
            continue;
        }
        if (!arg.empty() && arg.front() == '-')
            return refuse("unknown option '" + std::string(arg) +
                              "' (a directory whose name starts with '-' can be given as ./" +
                              std::string(arg) + "); see korvid-make-demo --help",
                          2);
        if (!argument.empty() || arg.empty()) {
            std::fputs(usage.c_str(), stderr);
            return 2;
        }
        argument = arg;
    }
    if (argument.empty()) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }

    const std::filesystem::path dir(argument);
    const std::string folderName = "USECODE";
    const std::filesystem::path folder = dir / folderName;
    const std::filesystem::path path = folder / "EUSECODE.FLX";
    if (std::optional<std::filesystem::path> found = Platform::searchArchive(dir).path)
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

    const DemoArchive demo = makeDemoArchive(request);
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
    std::printf("Wrote %s: %zu bytes, %d entries, cheat-menu script (entry %d) of %d bytes at offset %lld; "
                "the menu holds %s\n",
                shown(path.string()).c_str(), demo.bytes.size(), request.entries, MenuScript::entryNumber,
                static_cast<int>(request.scriptSize), static_cast<long long>(demo.scriptOffset),
                optionNames(request.selection).c_str());
    return 0;
}
