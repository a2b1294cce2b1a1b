// The archive's lookup by name, in standard C++ alone: every platform's
// build takes it as it is. It asks the file system through the seam
// (entryKind, folderEntryNames), which reaches long paths on every system.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/ArchiveFile.h"

namespace fs = std::filesystem;

namespace Platform {

namespace {

constexpr std::string_view folderName = "USECODE";
constexpr std::string_view archiveName = "EUSECODE.FLX";

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// Keeps the first folder that could not be searched or listed.
void noteDenial(ArchiveSearch& search, const fs::path& folder, const std::string& deniedText)
{
    if (!deniedText.empty() && search.deniedFolder.empty()) {
        search.deniedFolder = folder;
        search.deniedText = deniedText;
    }
}

// The names in dir that match want ignoring case, best first: the exact
// name, then the others in byte order, so the same folder always gives the
// same answer.
std::vector<std::string> caseVariants(const fs::path& dir, std::string_view want, ArchiveSearch& search)
{
    std::vector<std::string> names;
    std::string denied;
    for (std::string& name : folderEntryNames(dir, &denied))
        if (sameIgnoringCase(name, want))
            names.push_back(std::move(name));
    noteDenial(search, dir, denied);
    std::sort(names.begin(), names.end(), [want](const std::string& a, const std::string& b) {
        if ((a == want) != (b == want))
            return a == want;
        return a < b;
    });
    return names;
}

}   // namespace

fs::path pathFromText(std::string_view utf8)
{
    // A path made from UTF-8 code units reads them as UTF-8 on every system.
    try {
        return fs::path(std::u8string(utf8.begin(), utf8.end()));
    } catch (...) {
        return fs::path(std::string(utf8));
    }
}

std::optional<std::string> entryName(const fs::path& name)
{
    // The conversion to UTF-8 throws for a name that has no UTF-8 form.
    try {
        return name.string();
    } catch (...) {
        return std::nullopt;
    }
}

ArchiveSearch searchArchive(const fs::path& gameDir)
{
    ArchiveSearch search;
    const fs::path exact = gameDir / pathFromText(folderName) / pathFromText(archiveName);
    const EntryKind exactKind = entryKind(exact);
    if (exactKind == EntryKind::RegularFile) {
        search.path = exact;
        return search;
    }
    std::optional<fs::path> firstExisting;
    if (exactKind != EntryKind::Missing && exactKind != EntryKind::Denied)
        firstExisting = exact;
    for (const std::string& folder : caseVariants(gameDir, folderName, search)) {
        const fs::path dir = gameDir / pathFromText(folder);
        std::string denied;
        const EntryKind dirKind = entryKind(dir, &denied);
        // A game folder that may be listed but not searched shows the names alone.
        noteDenial(search, gameDir, denied);
        if (dirKind != EntryKind::Folder)
            continue;
        for (const std::string& name : caseVariants(dir, archiveName, search)) {
            const fs::path candidate = dir / pathFromText(name);
            const EntryKind kind = entryKind(candidate, &denied);
            if (kind == EntryKind::RegularFile) {
                search.path = candidate;
                search.deniedFolder.clear();
                search.deniedText.clear();
                return search;
            }
            // A folder that may be listed but not searched.
            noteDenial(search, dir, denied);
            if (!firstExisting && kind != EntryKind::Missing && kind != EntryKind::Denied)
                firstExisting = candidate;
        }
    }
    search.path = firstExisting;
    return search;
}

bool archiveExists(const fs::path& gameDir)
{
    std::optional<fs::path> path = searchArchive(gameDir).path;
    return path && entryKind(*path) == EntryKind::RegularFile;
}

fs::path resolveGameFolder(const fs::path& given)
{
    if (given.empty())
        return ".";
    if (archiveExists(given))
        return given;
    std::error_code ec;
    fs::path whole = fs::absolute(given, ec);
    if (ec)
        return given;
    whole = whole.lexically_normal();
    // "/games/u8/USECODE/" normalises with an empty last name.
    if (!whole.has_filename() && whole.has_parent_path() && whole != whole.root_path())
        whole = whole.parent_path();
    fs::path above = whole.parent_path();
    const std::string name = entryName(whole.filename()).value_or(std::string{});
    const EntryKind kind = entryKind(whole);
    if (sameIgnoringCase(name, folderName) && kind == EntryKind::Folder)
        return above;
    if (sameIgnoringCase(name, archiveName) &&
        sameIgnoringCase(entryName(above.filename()).value_or(std::string{}), folderName) &&
        kind != EntryKind::Missing && kind != EntryKind::Denied && kind != EntryKind::Folder)
        return above.parent_path();
    return given;
}

}   // namespace Platform
