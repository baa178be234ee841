// Why the upload ends when the file layer reports a fault while the update file is read.
#pragma once

#include "tftp/TftpResult.h"
#include "platform/File.h"

namespace device {

// The reason the upload ends with for fault (Ok for FileFault::None).
TftpEndReason TftpFileEndReason(platform::FileFault fault);

}  // namespace device
