#include "terminal/pure/LocaleName.h"

#include <string_view>

#include <gtest/gtest.h>

namespace {

using Console::localeInEffect;
using Console::localeNameIsUtf8;

TEST(LocaleName, TheFirstVariableSetAndNotEmptyWins)
{
    struct Case {
        std::string_view lcAll, lcCtype, lang, expected;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "C", "C", "de_DE.UTF-8"},
        {"", "en_GB.ISO-8859-1", "en_GB.UTF-8", "en_GB.ISO-8859-1"},
        {"", "", "fr_FR.UTF-8", "fr_FR.UTF-8"},
        {"", "", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(localeInEffect(c.lcAll, c.lcCtype, c.lang), c.expected)
            << "LC_ALL=" << c.lcAll << " LC_CTYPE=" << c.lcCtype << " LANG=" << c.lang;
}

TEST(LocaleName, OnlyAUtf8CharacterSetIsUtf8)
{
    struct Case {
        std::string_view name;
        bool utf8;
    };
    const Case cases[] = {
        {"en_US.UTF-8", true},
        {"C.UTF-8", true},
        {"C.utf8", true},
        {"de_DE.UTF8", true},
        {"ca_ES.UTF-8@valencia", true},
        {"", false},
        {"C", false},
        {"POSIX", false},
        {"en_US", false},
        {"en_US.ISO-8859-1", false},
        {"ja_JP.eucJP", false},
        {"sr_RS@latin", false},
        {"xx.UTF-16", false},
        {"de_DE@euro.UTF-8", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(localeNameIsUtf8(c.name), c.utf8) << c.name;
}

}   // namespace
