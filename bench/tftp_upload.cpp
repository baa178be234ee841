// zembrik-tftp-bench: one upload through the program's own TFTP worker, as the transfer
// page starts it (StartTftpUpload, progress steps to a progress window, DONE_TFTP to the
// page), for bench/tftp-bench. Prints the worker's result and the time from start to
// completion; exits 0 only when the upload succeeded.
//
//   zembrik-tftp-bench [--no-progress] FILE REMOTE-NAME [DEVICE-ADDRESS]
//
// --no-progress gives the worker no progress bar, to tell the cost of the protocol from
// the cost of posting one step per block to the UI thread.
//
// It sends from the temporary address (platform/Addresses.h) as the program does, and
// refuses to run where that address is not local, so that it never sends from a machine's
// real network: run it in a namespace that holds the address (bench/tftp-bench makes one).
#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "device/TftpUpload.h"
#include "device/Worker.h"
#include "platform/Addresses.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace {

struct Page : platform::MessageTarget {
    void OnPostedTimer(unsigned id) override
    {
        if (id == device::DONE_TFTP)
            QCoreApplication::exit(0);
    }
};

struct Progress : platform::MessageTarget {
    void OnPostedStepIt() override { ++steps; }
    long long steps = 0;
};

bool TemporaryAddressIsLocal()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, platform::kTemporaryAddress, &sa.sin_addr);
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    const bool progressBar = !(argc > 1 && std::strcmp(argv[1], "--no-progress") == 0);
    if (!progressBar)
        ++first;
    const int args = argc - first;
    if (args < 2 || args > 3) {
        std::fprintf(stderr, "usage: %s [--no-progress] FILE REMOTE-NAME [DEVICE-ADDRESS]\n", argv[0]);
        return 2;
    }
    if (!TemporaryAddressIsLocal()) {
        std::fprintf(stderr, "%s is not an address of this network namespace: not sending\n",
                     platform::kTemporaryAddress);
        return 2;
    }
    QCoreApplication app(argc, argv);
    Page page;
    Progress progress;
    const platform::WindowHandle hPage = platform::RegisterWindow(&page);
    const platform::WindowHandle hProgress = platform::RegisterWindow(&progress);

    device::TftpUploadJob job;
    platform::WorkerThread* thread = nullptr;
    const auto start = std::chrono::steady_clock::now();
    if (device::StartTftpUpload(job, thread, hPage, progressBar ? hProgress : platform::kNoWindow, 1, argv[first],
                                args == 3 ? argv[first + 2] : platform::kFactoryDeviceAddress, argv[first + 1]) != 1) {
        std::fprintf(stderr, "the upload worker could not be started\n");
        return 1;
    }
    app.exec();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unsigned result = platform::kStillActive;
    if (platform::JoinWorkerThread(thread, 4000))
        result = platform::GetWorkerExitCode(thread);
    device::StopWorker(thread, job.hCancelEvent, 4);
    platform::CloseRunSignal(job.hCancelEvent);
    QCoreApplication::processEvents();
    std::printf("result %u seconds %.3f steps %lld\n", result, seconds, progress.steps);
    return result == 0 ? 0 : 1;
}
