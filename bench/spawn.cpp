// zembrik-bench-spawn: runs one client of bench/tftp-bench in a network namespace, on one
// CPU, within a time bound, and measures that client alone.
//
//   zembrik-bench-spawn NETNS CPU SECONDS RESULT-FILE COMMAND [ARG...]
//
// It enters the network namespace NETNS (a file such as /run/netns/NAME; refused when it
// is the caller's own), pins itself to CPU, starts COMMAND, kills it after SECONDS, and
// writes one line to RESULT-FILE:
//
//   status exit N|signal N|timeout seconds WALL cpu USER+SYS maxrss_kib PEAK
//
// WALL runs from just before the fork to the reaping, on the monotonic clock. PEAK and
// CPU come from wait4() on the client's pid. The client is forked from this small program,
// not from the bench's Python: the kernel keeps the peak of the image a process had
// before exec in its maximum RSS, so a client forked from Python would report Python's
// peak. What this program's own image leaves there is its own peak, about 1 MiB, below
// any client's. The client dies with this program (PR_SET_PDEATHSIG).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "zembrik-bench-spawn: %s: %s\n", what, std::strerror(errno));
    return 125;
}

bool Number(const char* text, double low, double high, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return *text && !*end && out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv)
{
    double cpu = 0, seconds = 0;
    if (argc < 6 || !Number(argv[2], 0, CPU_SETSIZE - 1, cpu) || !Number(argv[3], 0.001, 3600, seconds)) {
        std::fprintf(stderr, "usage: %s NETNS CPU SECONDS RESULT-FILE COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    const int ns = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (ns < 0)
        return Fail(argv[1]);
    struct stat target{}, own{};
    if (fstat(ns, &target) != 0 || stat("/proc/self/ns/net", &own) != 0)
        return Fail("stat");
    if (target.st_ino == own.st_ino && target.st_dev == own.st_dev) {
        std::fprintf(stderr, "zembrik-bench-spawn: %s is the caller's own network namespace: refusing\n", argv[1]);
        return 2;
    }
    if (setns(ns, CLONE_NEWNET) != 0)
        return Fail("setns");
    close(ns);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(std::size_t(cpu), &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        return Fail("sched_setaffinity");
    FILE* result = std::fopen(argv[4], "we");
    if (!result)
        return Fail(argv[4]);

    const pid_t parent = getpid();
    const long long start = NowNs();
    const pid_t pid = fork();
    if (pid < 0)
        return Fail("fork");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(125);
        execvp(argv[5], argv + 5);
        std::fprintf(stderr, "zembrik-bench-spawn: %s: %s\n", argv[5], std::strerror(errno));
        _exit(127);
    }
    // A pidfd names exactly this child, so the bound can never signal another process.
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return Fail("pidfd_open");
    bool timedOut = false;
    const long long deadline = start + static_cast<long long>(seconds * 1e9);
    for (;;) {
        const long long left = deadline - NowNs();
        pollfd p{pidfd, POLLIN, 0};
        const int ready = left > 0 ? poll(&p, 1, int(left / 1'000'000) + 1) : 0;
        if (ready > 0)
            break;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0 && NowNs() < deadline)
            continue;
        timedOut = true;
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        break;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return Fail("wait4");
    }
    const long long end = NowNs();
    const double cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                              + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (timedOut)
        std::fprintf(result, "status timeout");
    else if (WIFEXITED(status))
        std::fprintf(result, "status exit %d", WEXITSTATUS(status));
    else
        std::fprintf(result, "status signal %d", WTERMSIG(status));
    std::fprintf(result, " seconds %.6f cpu %.6f maxrss_kib %ld\n", double(end - start) / 1e9, cpuSeconds,
                 usage.ru_maxrss);
    return std::fclose(result) == 0 ? 0 : Fail(argv[4]);
}
