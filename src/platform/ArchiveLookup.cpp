// The archive's lookup by name, in standard C++ alone: every platform's
// build takes it as it is.
#include <algorithm>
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

bool isDenial(const std::error_code& ec)
{
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

// Keeps the first folder that could not be searched or listed.
void noteDenial(ArchiveSearch& search, const fs::path& folder, const std::error_code& ec)
{
    if (isDenial(ec) && search.deniedFolder.empty()) {
        search.deniedFolder = folder;
        search.deniedText = ec.message();
    }
}

// The names in dir that match want ignoring case, best first: the exact
// name, then the others in byte order, so the same folder always gives the
// same answer.
std::vector<std::string> caseVariants(const fs::path& dir, std::string_view want, ArchiveSearch& search)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (sameIgnoringCase(name, want))
            names.push_back(std::move(name));
    }
    noteDenial(search, dir, ec);
    std::sort(names.begin(), names.end(), [want](const std::string& a, const std::string& b) {
        if ((a == want) != (b == want))
            return a == want;
        return a < b;
    });
    return names;
}

}   // namespace

ArchiveSearch searchArchive(const fs::path& gameDir)
{
    ArchiveSearch search;
    std::error_code ec;
    const fs::path exact = gameDir / folderName / archiveName;
    if (fs::is_regular_file(exact, ec)) {
        search.path = exact;
        return search;
    }
    std::optional<fs::path> firstExisting;
    if (fs::exists(exact, ec))
        firstExisting = exact;
    for (const std::string& folder : caseVariants(gameDir, folderName, search)) {
        const fs::path dir = gameDir / folder;
        // A game folder that may be listed but not searched shows the names alone.
        if (!fs::is_directory(dir, ec)) {
            noteDenial(search, gameDir, ec);
            continue;
        }
        for (const std::string& name : caseVariants(dir, archiveName, search)) {
            if (fs::is_regular_file(dir / name, ec)) {
                search.path = dir / name;
                search.deniedFolder.clear();
                search.deniedText.clear();
                return search;
            }
            // A folder that may be listed but not searched.
            noteDenial(search, dir, ec);
            if (!firstExisting && fs::exists(dir / name, ec))
                firstExisting = dir / name;
        }
    }
    search.path = firstExisting;
    return search;
}

std::optional<fs::path> findArchive(const fs::path& gameDir)
{
    return searchArchive(gameDir).path;
}

bool archiveExists(const fs::path& gameDir)
{
    std::optional<fs::path> path = findArchive(gameDir);
    std::error_code ec;
    return path && fs::is_regular_file(*path, ec);
}

fs::path resolveGameFolder(const fs::path& given)
{
    if (given.empty())
        return ".";
    std::error_code ec;
    if (archiveExists(given))
        return given;
    fs::path whole = fs::absolute(given, ec);
    if (ec)
        return given;
    whole = whole.lexically_normal();
    // "/games/u8/USECODE/" normalises with an empty last name.
    if (!whole.has_filename() && whole.has_parent_path() && whole != whole.root_path())
        whole = whole.parent_path();
    fs::path above = whole.parent_path();
    const std::string name = whole.filename().string();
    if (sameIgnoringCase(name, folderName) && fs::is_directory(whole, ec))
        return above;
    if (sameIgnoringCase(name, archiveName) && sameIgnoringCase(above.filename().string(), folderName) &&
        fs::exists(whole, ec) && !fs::is_directory(whole, ec))
        return above.parent_path();
    return given;
}

}   // namespace Platform
