// The archive's lookup by name, in standard C++ alone: every platform's
// build takes it as it is. It asks the file system through the seam
// (entryKind, folderEntryNames), which reaches long paths on every system.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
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

// The names in dir that match want ignoring case, best first: the exact
// name, then the others in byte order, so the same folder always gives the
// same answer.
std::vector<std::string> caseVariants(const fs::path& dir, std::string_view want)
{
    std::vector<std::string> names;
    for (std::string& name : folderEntryNames(dir))
        if (sameIgnoringCase(name, want))
            names.push_back(std::move(name));
    std::sort(names.begin(), names.end(), [want](const std::string& a, const std::string& b) {
        if ((a == want) != (b == want))
            return a == want;
        return a < b;
    });
    return names;
}

}   // namespace

std::optional<std::string> entryName(const fs::path& name)
{
    // The conversion to UTF-8 throws for a name that has no UTF-8 form.
    try {
        return name.string();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<fs::path> findArchive(const fs::path& gameDir)
{
    const fs::path exact = gameDir / folderName / archiveName;
    const EntryKind exactKind = entryKind(exact);
    if (exactKind == EntryKind::RegularFile)
        return exact;
    std::optional<fs::path> firstExisting;
    if (exactKind != EntryKind::Missing)
        firstExisting = exact;
    for (const std::string& folder : caseVariants(gameDir, folderName)) {
        const fs::path dir = gameDir / folder;
        if (entryKind(dir) != EntryKind::Folder)
            continue;
        for (const std::string& name : caseVariants(dir, archiveName)) {
            const EntryKind kind = entryKind(dir / name);
            if (kind == EntryKind::RegularFile)
                return dir / name;
            if (!firstExisting && kind != EntryKind::Missing)
                firstExisting = dir / name;
        }
    }
    return firstExisting;
}

bool archiveExists(const fs::path& gameDir)
{
    std::optional<fs::path> path = findArchive(gameDir);
    return path && entryKind(*path) == EntryKind::RegularFile;
}

}   // namespace Platform
