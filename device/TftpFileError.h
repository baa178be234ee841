// The upload's result for a fault of the file layer while the update file is read.
#pragma once

#include "platform/File.h"

namespace device {

// The cause the upload ends with for fault (0 for FileFault::None).
unsigned TftpFileErrorCause(platform::FileFault fault);

}  // namespace device
