#include "terminal/pure/LocaleName.h"

#include <string>

namespace Console {

std::string_view localeInEffect(std::string_view lcAll, std::string_view lcCtype, std::string_view lang)
{
    for (std::string_view name : {lcAll, lcCtype, lang})
        if (!name.empty())
            return name;
    return {};
}

bool localeNameIsUtf8(std::string_view name)
{
    // language[_territory][.codeset][@modifier]
    name = name.substr(0, name.find('@'));
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view codeset = name.substr(dot + 1);
    // The C library compares character set names with case and punctuation
    // dropped: "UTF-8", "utf8" and "Utf_8" are one name.
    std::string normalised;
    for (char c : codeset) {
        if (c >= 'A' && c <= 'Z')
            normalised += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            normalised += c;
    }
    return normalised == "utf8";
}

}   // namespace Console
