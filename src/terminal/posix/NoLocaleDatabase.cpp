// The fully static build's stand-in for the C library's locale database:
// the locale files of the system it runs on need not match its own
// version, so the character set is read off the locale's name in the
// environment.
#include "terminal/Device.h"

#include <cstdlib>
#include <string_view>

#include "terminal/pure/LocaleName.h"

namespace Console {

bool localeShowsUtf8()
{
    const auto variable = [](const char* name) -> std::string_view {
        const char* value = std::getenv(name);
        return value ? value : "";
    };
    return localeNameIsUtf8(localeInEffect(variable("LC_ALL"), variable("LC_CTYPE"), variable("LANG")));
}

}   // namespace Console
