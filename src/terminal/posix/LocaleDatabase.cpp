// What the C library's locale database answers: the character set. The
// fully static build, whose locale files need not match the system's,
// takes NoLocaleDatabase.cpp instead.
#include "terminal/Device.h"

#include <clocale>
#include <cstring>

#include <langinfo.h>

namespace Console {

bool localeShowsUtf8()
{
    // Only the character set is taken from the locale: it decides between
    // UTF-8 glyphs and ASCII look-alikes, on the screen and from the keyboard.
    std::setlocale(LC_CTYPE, "");
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

}   // namespace Console
