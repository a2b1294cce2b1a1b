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

// The names in dir that match want ignoring case, best first: the exact
// name, then the others in byte order, so the same folder always gives the
// same answer.
std::vector<std::string> caseVariants(const fs::path& dir, std::string_view want)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (sameIgnoringCase(name, want))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), [want](const std::string& a, const std::string& b) {
        if ((a == want) != (b == want))
            return a == want;
        return a < b;
    });
    return names;
}

}   // namespace

std::optional<fs::path> findArchive(const fs::path& gameDir)
{
    std::error_code ec;
    const fs::path exact = gameDir / folderName / archiveName;
    if (fs::is_regular_file(exact, ec))
        return exact;
    std::optional<fs::path> firstExisting;
    if (fs::exists(exact, ec))
        firstExisting = exact;
    for (const std::string& folder : caseVariants(gameDir, folderName)) {
        const fs::path dir = gameDir / folder;
        if (!fs::is_directory(dir, ec))
            continue;
        for (const std::string& name : caseVariants(dir, archiveName)) {
            if (fs::is_regular_file(dir / name, ec))
                return dir / name;
            if (!firstExisting && fs::exists(dir / name, ec))
                firstExisting = dir / name;
        }
    }
    return firstExisting;
}

bool archiveExists(const fs::path& gameDir)
{
    std::optional<fs::path> path = findArchive(gameDir);
    std::error_code ec;
    return path && fs::is_regular_file(*path, ec);
}

}   // namespace Platform
