// What the C library's name service answers: an owner's name. The fully
// static build, which cannot load its modules, takes NoUserDatabase.cpp
// instead.
#include "platform/ArchiveFile.h"

#include <string>
#include <vector>

#include <pwd.h>

namespace Platform {

std::string userName(std::uint32_t owner)
{
    std::vector<char> buffer(4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(static_cast<uid_t>(owner), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return found->pw_name;
}

}   // namespace Platform
