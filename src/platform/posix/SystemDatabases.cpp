// What the C library's databases answer: the name service for an owner's
// name and the locale database for the character set. The fully static
// build, which has neither, takes NoSystemDatabases.cpp instead.
#include "platform/ArchiveFile.h"
#include "platform/Terminal.h"

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include <langinfo.h>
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

bool localeShowsUtf8()
{
    // Only the character set is taken from the locale: it decides between
    // UTF-8 glyphs and ASCII look-alikes, on the screen and from the keyboard.
    std::setlocale(LC_CTYPE, "");
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

}   // namespace Platform
