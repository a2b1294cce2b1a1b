#include "platform/PlatformText.h"

namespace Platform {

const SystemFacts& systemFacts()
{
    // No job control: Ctrl-Z is an ordinary key. No manual page either:
    // README.txt comes in the ZIP beside KORVID.EXE.
    static const SystemFacts facts{'\\', "copy", "/?", false, false, false};
    return facts;
}

}   // namespace Platform
