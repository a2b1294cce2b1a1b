// The fully static build's stand-in for the C library's name service,
// whose modules a static C library cannot load: an owner is shown by the
// uid number alone.
#include "platform/ArchiveFile.h"

#include <string>

namespace Platform {

std::string userName(std::uint32_t)
{
    return {};
}

}   // namespace Platform
