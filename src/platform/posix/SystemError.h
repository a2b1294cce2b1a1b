// errno values as the fatal report shows them.
#pragma once

#include "platform/ArchiveFile.h"

namespace Platform {

// Maps an errno value from a failed file operation to the error number the
// report shows.
int errorNumberForErrno(int err);

// The error number and the system's words (strerror) for an errno value.
SystemError systemError(int err);

}   // namespace Platform
