/*
 * Maps each fault of the file layer to the reason the upload ends with, so that ReadImage can
 * report a file problem in the same terms as a socket or protocol failure.
 */
#include "device/TftpFileError.h"

namespace device {

TftpEndReason TftpFileEndReason(platform::FileFault fault)
{
    using platform::FileFault;
    switch (fault) {
    case FileFault::None: return TftpEndReason::Ok;
    case FileFault::NotFound: return TftpEndReason::FileNotFound;
    case FileFault::BadPath: return TftpEndReason::FileBadPath;
    case FileFault::TooManyOpen: return TftpEndReason::FileTooManyOpen;
    case FileFault::AccessDenied: return TftpEndReason::FileAccessDenied;
    case FileFault::SharingViolation: return TftpEndReason::FileSharingViolation;
    case FileFault::TooLarge: return TftpEndReason::FileTooLarge;
    case FileFault::NoMemory: return TftpEndReason::NoMemory;
    case FileFault::ReadFailed: return TftpEndReason::FileReadFailed;
    case FileFault::Stopped: return TftpEndReason::Stopped;
    // These two have no end reason of their own; they leave the switch, as would a value outside
    // the enum, and end as FileOther.
    case FileFault::NotAFile:
    case FileFault::Other: break;
    }
    return TftpEndReason::FileOther;
}

}  // namespace device
