#include "device/CgiRequest.h"

namespace device {

unsigned CgiRequestWorker(void*) { return 0; }

int StartCgiRequest(CgiRequestJob&, platform::WorkerThread*&, platform::WindowHandle, platform::WindowHandle,
                    const char*, const char*, std::string*)
{
    return 0;
}

}  // namespace device
