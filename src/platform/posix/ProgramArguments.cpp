#include "platform/ProgramArguments.h"

namespace Platform {

std::vector<std::string> programArguments(int argc, char** argv)
{
    // Bytes, as the file calls take them: a name need not be UTF-8 here.
    if (argc < 1)
        return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

}   // namespace Platform
