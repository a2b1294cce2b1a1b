#include "platform/PlatformText.h"

namespace Platform {

const SystemFacts& systemFacts()
{
    // No job control: Ctrl-Z is an ordinary key. No manual page either:
    // README.txt comes in the ZIP with KORVID.EXE, which the player copies
    // alone into the game's folder.
    static const SystemFacts facts{'\\', "copy", "/?", false, false, false};
    return facts;
}

}   // namespace Platform
