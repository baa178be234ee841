// The TFTP upload of the update file: the job record and the worker, which carries out
// what the protocol core (tftp/TftpProtocol.h) asks on a UDP socket.
//
// Before the write request the worker waits for the carrier of the interface the
// temporary address is on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <string>

#include "tftp/TftpProtocol.h"
#include "platform/File.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace device {

// ---- job record --------------------------------------------------------------------------
struct TftpUploadJob {
    const char* pszFilePath = nullptr;
    const char* pszDeviceAddress = nullptr;
    const char* pszRemoteName = nullptr;
    platform::WindowHandle hPage = 0;
    std::atomic<std::int32_t> bStarted{0};
    std::int32_t bAddressAdded = 0;
    unsigned char* pImage = nullptr;
    platform::WindowHandle hProgress = 0;
    platform::EventHandle hCancelEvent = nullptr;
    // The interface the temporary address is on; 0 when unknown. The upload waits for
    // its carrier before the write request.
    std::uint32_t dwIfIndex = 0;
    // For tests: the worker's clock runs this many times faster than real time (its
    // waits shorter by the same factor), so that the give-up budget passes in a moment.
    // 1 is real time; the worker reads it at its start.
    unsigned clockSpeed = 1;
    // The update file as the page checked it (size -1: not checked). The worker sends
    // only that file: another file at the path, or the same one changed in size or
    // modification time, ends the upload with FileReadFailed and fileChanged before
    // anything is sent.
    platform::FileIdentity checkedFile;
    // Why the upload ended (the exit code says it to the page): written with the
    // completion, valid from DONE_TFTP on, as are the facts below that say why.
    TftpEndReason endReason = TftpEndReason::Ok;
    bool fileChanged = false;        // the file was not the one checked
    bool deviceAnswered = false;     // a datagram came from the device's address
    int sendError = 0;               // the system's error number of the last refused send
    std::string deviceErrorText;     // a DeviceError's message, control bytes dropped
};

// The longest device error text the job keeps, in bytes.
constexpr std::size_t kTftpDeviceTextMax = 200;

// The worker procedure. It reads the job's inputs once at its start, and writes its
// outputs and posts DONE_TFTP together at its end. Returns TftpExitCode of endReason.
unsigned TftpUploadWorker(void* job);

// The page's StartTftpUpload: fills the job, makes the run signal and starts the worker
// into reference (g_pTftpThread). bStarted := 1 when the thread was started; returns 1,
// else 0 (bStarted stays 0). ifIndex: the interface of the temporary address (g_dwIfIndex),
// 0 when unknown.
int StartTftpUpload(TftpUploadJob& job, platform::WorkerThread*& reference, platform::WindowHandle page,
                    platform::WindowHandle progress, std::int32_t addressAdded,
                    const char* filePath, const char* deviceAddress, const char* remoteName,
                    std::uint32_t ifIndex = 0, const platform::FileIdentity* checkedFile = nullptr);

// The exit path's release of the image after the worker was stopped: frees pImage only
// when no abandoned worker may still use it (an abandoned upload worker frees its own
// image when it finally ends). Null is a no-op.
void ReleaseTftpImage(TftpUploadJob& job);

// The largest update file the worker takes into memory: 1 GiB.
constexpr std::int64_t kTftpMaxFileLength = std::int64_t(1) << 30;

}  // namespace device
