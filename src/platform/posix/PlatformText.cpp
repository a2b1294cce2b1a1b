#include "platform/PlatformText.h"

namespace Platform {

const SystemFacts& systemFacts()
{
    static const SystemFacts facts{'/', "cp", "", true, true, true};
    return facts;
}

}   // namespace Platform
