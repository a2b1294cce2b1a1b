#include "platform/posix/SystemError.h"

#include <cerrno>
#include <cstring>

#include "core/Fault.h"

namespace Platform {

int errorNumberForErrno(int err)
{
    switch (err) {
    // The file or its disk refuses the operation: a lock, a read-only
    // medium, or missing rights all read to the user as "permission denied".
    case EROFS:
    case EACCES:
    case EPERM:
    case EAGAIN: return ErrorNumber::PermissionDenied;
    case ENOENT: return ErrorNumber::FileNotFound;
    // No room for the bytes, whichever limit stopped them.
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return ErrorNumber::DiskFull;
    case EIO: return ErrorNumber::MediaError;
    // The device behind the file is gone or has no medium in it.
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
        return ErrorNumber::DriveNotReady;
    // A write through a descriptor opened for reading only.
    case EBADF: return ErrorNumber::AccessError;
    default: return ErrorNumber::DeviceError;
    }
}

SystemError systemError(int err)
{
    return {errorNumberForErrno(err), std::strerror(err)};
}

}   // namespace Platform
