// The fully static build's stand-ins for the C library's databases. A
// static C library cannot load the name service's modules, and the locale
// files of the system it runs on need not match its own version, so it
// asks neither: an owner is shown by the uid number alone, and the
// character set is read off the locale's name in the environment.
#include "platform/ArchiveFile.h"
#include "platform/Terminal.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/LocaleName.h"

namespace Platform {

std::string userName(std::uint32_t)
{
    return {};
}

bool localeShowsUtf8()
{
    const auto variable = [](const char* name) -> std::string_view {
        const char* value = std::getenv(name);
        return value ? value : "";
    };
    return Console::localeNameIsUtf8(
        Console::localeInEffect(variable("LC_ALL"), variable("LC_CTYPE"), variable("LANG")));
}

}   // namespace Platform
