#include "device/TftpFileError.h"

#include "device/TftpResult.h"

namespace device {

unsigned TftpFileErrorCause(platform::FileFault fault)
{
    using platform::FileFault;
    switch (fault) {
    case FileFault::None: return TFTP_RESULT_OK;
    case FileFault::NotFound: return TFTP_FILE_NOT_FOUND;
    case FileFault::BadPath: return TFTP_FILE_BAD_PATH;
    case FileFault::TooManyOpen: return TFTP_FILE_TOO_MANY_OPEN;
    case FileFault::AccessDenied: return TFTP_FILE_ACCESS_DENIED;
    case FileFault::SharingViolation: return TFTP_FILE_SHARING_VIOLATION;
    case FileFault::TooLarge:
    case FileFault::NoMemory: return TFTP_RESULT_NO_MEMORY;
    case FileFault::ReadFailed: return TFTP_FILE_HARD_IO;
    case FileFault::Stopped: return TFTP_RESULT_STOPPED;
    case FileFault::NotAFile:
    case FileFault::Other: break;
    }
    return TFTP_FILE_GENERIC;
}

}  // namespace device
