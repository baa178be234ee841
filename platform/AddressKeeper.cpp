#include "platform/AddressKeeper.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <chrono>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/Addresses.h"
#include "platform/OurAddress.h"
#include "platform/Trace.h"
#include "platform/detail/Child.h"

#ifndef ZEMBRIK_LIBEXECDIR
#define ZEMBRIK_LIBEXECDIR "/usr/local/libexec/zembrik"
#endif

namespace platform {

namespace {

// Every answer of the helper comes after one or two netlink requests; anything beyond
// this is a hung helper.
constexpr int kHelperTimeLimitMs = 10000;
// After its last answer, or after SIGKILL, a helper is gone within this.
constexpr int kHelperEndMs = 3000;

std::string IfText(std::uint32_t ifIndex)
{
    return "interface " + std::to_string(ifIndex);
}

// A running "zembrik-netaddr keep": its end of the socket that is the helper's stdin and
// stdout, and what it has said. A reader thread of its own takes the helper's lines as
// they come (so a put-back is traced when it happens, and the helper never blocks on a
// full pipe) and, at the helper's end, reaps it and closes the socket.
struct Keeper {
    std::mutex mutex;
    std::condition_variable changed;
    int fd = -1;          // closed by the reader once the helper has ended
    int pidfd = -1;       // names the helper even after it was reaped
    pid_t pid = -1;
    std::uint32_t ifIndex = 0;
    std::deque<unsigned> replies;   // "added", "removed": 0; "error N": N; "present": kReplyPresent
    bool ended = false;
    bool statusKnown = false;   // status holds how the helper ended
    int status = 0;
};

// The first answer "present": the interface holds a 192.168.253.10/24 that is not ours,
// and the helper keeps only its firewall table, until its stdin closes.
constexpr unsigned kReplyPresent = 1000;

// A keeper that ends while its address is still needed is replaced: a few tries, a pause
// between them, and a limit per address so that a helper that dies again and again is
// not started forever.
constexpr unsigned kKeeperRestartTries = 3;
constexpr unsigned kKeeperRestartPauseMs = 1000;
constexpr unsigned kKeeperRestartsPerAddress = 5;

void ReplaceEndedKeeper(const std::shared_ptr<Keeper>& dead);

void TraceKeeperLine(const Keeper& k, const std::string& line)
{
    if (line == "restored")
        Trace("temporary address put back on " + IfText(k.ifIndex) + " after it was removed");
    else if (line.rfind("renew-failed ", 0) == 0)
        Trace("renewing the temporary address on " + IfText(k.ifIndex) + " failed (code " + line.substr(13) + ")");
    else if (line == "taken")
        Trace("another " + TemporaryNetworkText() + " stands on " + IfText(k.ifIndex) + "; left alone");
    else if (line.rfind("firewall-failed ", 0) == 0)
        Trace("the firewall table for the upload could not be set up on " + IfText(k.ifIndex) + " (code "
              + line.substr(16) + "); the upload goes on without it");
}

void ReadKeeper(std::shared_ptr<Keeper> k)
{
    char buf[256];
    std::string line;
    bool overlong = false;
    for (;;) {
        const ssize_t n = read(k->fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                // No line of the helper is longer; a longer one is not the helper's.
                if (line.size() < 64)
                    line += buf[i];
                else
                    overlong = true;
                continue;
            }
            if (!overlong) {
                std::lock_guard lock(k->mutex);
                if (line == "added" || line == "removed") {
                    k->replies.push_back(kNetOk);
                } else if (line == "present") {
                    k->replies.push_back(kReplyPresent);
                } else if (line.rfind("error ", 0) == 0 && line.size() > 6 && line.size() <= 9) {
                    unsigned code = 0;
                    for (std::size_t c = 6; c < line.size(); ++c)
                        code = line[c] >= '0' && line[c] <= '9' ? code * 10 + unsigned(line[c] - '0') : kNetFailed;
                    k->replies.push_back(code ? code : kNetFailed);
                } else {
                    TraceKeeperLine(*k, line);
                }
                k->changed.notify_all();
            }
            line.clear();
            overlong = false;
        }
    }
    // The helper closed its end: it has ended or is about to. Reap it (when SIGCHLD is
    // ignored the kernel already has, and waitpid says ECHILD).
    pollfd pfd{k->pidfd, POLLIN, 0};
    if (k->pidfd >= 0)
        poll(&pfd, 1, kHelperEndMs);
    int status = 0;
    pid_t r;
    while ((r = waitpid(k->pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(k->mutex);
        close(k->fd);
        k->fd = -1;
        if (k->pidfd >= 0)
            close(k->pidfd);
        k->pidfd = -1;
        k->statusKnown = r == k->pid;
        k->status = status;
        k->ended = true;
        k->changed.notify_all();
    }
    ReplaceEndedKeeper(k);
}

// Waits for the helper's next answer. False when none came in time or the helper ended.
bool NextReply(Keeper& k, int ms, unsigned& reply)
{
    std::unique_lock lock(k.mutex);
    k.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !k.replies.empty() || k.ended; });
    if (k.replies.empty())
        return false;
    reply = k.replies.front();
    k.replies.pop_front();
    return true;
}

bool WaitEnded(Keeper& k, int ms)
{
    std::unique_lock lock(k.mutex);
    return k.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return k.ended; });
}

void KillKeeper(Keeper& k)
{
    std::lock_guard lock(k.mutex);
    if (k.ended)
        return;
    detail::KillChild(k.pid, k.pidfd);
}

// Closes the helper's stdin: a keeper ends then (removing its address when it is ours,
// and its firewall table).
void CloseInput(Keeper& k)
{
    std::lock_guard lock(k.mutex);
    if (!k.ended && k.fd >= 0)
        shutdown(k.fd, SHUT_WR);
}

// Writes one command. False when the helper is gone (EPIPE without SIGPIPE: the wizard
// may or may not ignore SIGPIPE, the socket never raises it).
bool SendCommand(Keeper& k, const char* command)
{
    std::lock_guard lock(k.mutex);
    if (k.ended || k.fd < 0)
        return false;
    const std::size_t len = std::strlen(command);
    return send(k.fd, command, len, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(len);
}

// What this process added, by context. The address is added at most once per run of
// the wizard; the table only needs room for a test's worth of additions.
struct AddedAddress {
    std::uint32_t context = 0;
    std::uint32_t ifIndex = 0;
    bool removed = false;
    std::shared_ptr<Keeper> keeper;
    bool present = false;       // not ours: the keeper holds only the firewall table
    bool removeAsked = false;   // DeleteIPAddress has begun: no keeper is started again
    unsigned restarts = 0;
};
constexpr std::size_t kAddedSlots = 32;

std::mutex g_mutex;   // serialises the operations and guards everything below
AddedAddress g_added[kAddedSlots];
std::uint32_t g_lastContext = 0;
std::string g_helperOverride;
std::atomic<unsigned> g_helperRuns{0};

std::string ExecutableDir()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && access(path.c_str(), X_OK) == 0;
}

std::string FindHelperLocked()
{
    if (!g_helperOverride.empty())
        return g_helperOverride;
    return AddressHelperPath();
}

// Starts "helper operation ifIndex" without a shell, with a minimal environment, in a
// process group of its own (a Ctrl-C on the terminal is for the wizard, whose clean-up
// then tells the helper), with stdin and stdout on channel (or /dev/null for -1), our
// stderr, and no other descriptor. Returns the pid and a pidfd, or -1.
pid_t SpawnHelper(const std::string& path, const char* operation, std::uint32_t ifIndex, int channel, int& pidfd)
{
    std::string index = std::to_string(ifIndex);
    std::string op = operation;
    std::string file = path;
    char* argv[] = {file.data(), op.data(), index.data(), nullptr};
    char envPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char envLocale[] = "LC_ALL=C";
    char* envp[] = {envPath, envLocale, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    bool ready = channel >= 0
        ? posix_spawn_file_actions_adddup2(&actions, channel, 0) == 0
            && posix_spawn_file_actions_adddup2(&actions, channel, 1) == 0
        : posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0
            && posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0;
    ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    ready = ready && posix_spawnattr_setsigmask(&attr, &none) == 0
        && posix_spawnattr_setsigdefault(&attr, &defaults) == 0 && posix_spawnattr_setpgroup(&attr, 0) == 0
        && posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0;

    pid_t pid = -1;
    const int rc = ready ? posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp) : -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return -1;
    ++g_helperRuns;
    // A pidfd names this process even after it was reaped, so a kill never hits another.
    pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));   // close-on-exec by itself
    return pid;
}

// Runs a one-shot helper command with a time limit. Returns its exit code, or
// kNetHelperMissing / kNetHelperAborted (not run, killed at the limit, or its status
// lost because SIGCHLD is ignored and the kernel reaped it).
unsigned RunHelperLocked(const char* operation, std::uint32_t ifIndex)
{
    const std::string path = FindHelperLocked();
    if (!IsExecutableFile(path))
        return kNetHelperMissing;
    int pidfd = -1;
    const pid_t pid = SpawnHelper(path, operation, ifIndex, -1, pidfd);
    if (pid < 0)
        return kNetHelperAborted;
    // Waits for the end within the limit: on the pidfd, or (a kernel without pidfds) by
    // asking waitpid again and again.
    int status = 0;
    pid_t r = 0;
    bool overran = false;
    if (pidfd >= 0) {
        pollfd pfd{pidfd, POLLIN, 0};
        int ready;
        while ((ready = poll(&pfd, 1, kHelperTimeLimitMs)) < 0 && errno == EINTR) {
        }
        overran = ready == 0;
    } else {
        const timespec pause{0, 10 * 1000000L};
        for (int waited = 0; (r = waitpid(pid, &status, WNOHANG)) == 0 || (r < 0 && errno == EINTR);
             waited += 10) {
            if (waited >= kHelperTimeLimitMs) {
                overran = true;
                break;
            }
            nanosleep(&pause, nullptr);
        }
    }
    if (overran) {
        detail::KillAndReapChild(pid, pidfd);
        if (pidfd >= 0)
            close(pidfd);
        return kNetHelperAborted;
    }
    // With SIGCHLD ignored the kernel has reaped it and waitpid says ECHILD: status lost.
    if (pidfd >= 0) {
        while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    if (r != pid || !WIFEXITED(status))
        return kNetHelperAborted;
    return static_cast<unsigned>(WEXITSTATUS(status));
}

// Starts "zembrik-netaddr keep ifIndex" and its reader.
std::shared_ptr<Keeper> StartKeeperLocked(const std::string& path, std::uint32_t ifIndex)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return nullptr;
    auto k = std::make_shared<Keeper>();
    k->ifIndex = ifIndex;
    k->fd = sv[0];
    k->pid = SpawnHelper(path, "keep", ifIndex, sv[1], k->pidfd);
    close(sv[1]);
    if (k->pid < 0) {
        close(sv[0]);
        return nullptr;
    }
    try {
        std::thread(ReadKeeper, k).detach();
    } catch (...) {
        // Without a reader nobody hears the helper; it must not keep anything.
        detail::KillAndReapChild(k->pid, k->pidfd);
        close(sv[0]);
        if (k->pidfd >= 0)
            close(k->pidfd);
        return nullptr;
    }
    return k;
}

// After a helper that may have added the address and then got lost: whatever of ours is
// on the interface goes. A person's address stays (the helper removes only ours).
void CleanUpLocked(std::uint32_t ifIndex)
{
    RunHelperLocked("remove", ifIndex);
}

// The slot whose keeper is k, when its address is still needed.
AddedAddress* NeedingSlotLocked(const std::shared_ptr<Keeper>& k)
{
    for (AddedAddress& slot : g_added)
        if (slot.context != 0 && slot.keeper == k)
            return slot.removed || slot.removeAsked ? nullptr : &slot;
    return nullptr;
}

std::string HowItEnded(Keeper& k)
{
    std::lock_guard lock(k.mutex);
    if (!k.statusKnown)
        return "its exit status is unknown";
    if (WIFSIGNALED(k.status))
        return "signal " + std::to_string(WTERMSIG(k.status));
    return "exit code " + std::to_string(WEXITSTATUS(k.status));
}

// Runs on the reader of a keeper that has just ended. When that keeper still held an
// address (or a firewall table) that nobody has asked to remove, a new keeper takes its
// place in the same slot, so the context stays valid. The new one takes over an address
// of ours that is still there and puts it back when it is gone.
void ReplaceEndedKeeper(const std::shared_ptr<Keeper>& dead)
{
    const std::string how = HowItEnded(*dead);
    for (unsigned attempt = 0; attempt < kKeeperRestartTries; ++attempt) {
        if (attempt > 0) {
            // The pause, in steps, so that a removal meanwhile ends the tries at once.
            for (unsigned waited = 0; waited < kKeeperRestartPauseMs; waited += 100) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::lock_guard lock(g_mutex);
                if (!NeedingSlotLocked(dead))
                    return;
            }
        }
        std::lock_guard lock(g_mutex);
        AddedAddress* slot = NeedingSlotLocked(dead);
        if (!slot)
            return;
        if (attempt == 0) {
            if (slot->restarts >= kKeeperRestartsPerAddress) {
                Trace("address keeper ended unexpectedly (" + how + ") again; no new one is started for "
                      + IfText(slot->ifIndex));
                return;
            }
            ++slot->restarts;
            Trace("address keeper ended unexpectedly (" + how + "); starting a new one");
        }
        const std::string path = FindHelperLocked();
        std::shared_ptr<Keeper> k = IsExecutableFile(path) ? StartKeeperLocked(path, slot->ifIndex) : nullptr;
        if (!k)
            continue;
        unsigned reply = 0;
        if (!NextReply(*k, kHelperTimeLimitMs, reply)) {
            // Hung: it goes, and the address stays as it is (the kernel's lifetime is the
            // last resort); no removal here, the address is still needed.
            KillKeeper(*k);
            WaitEnded(*k, kHelperEndMs);
            continue;
        }
        if (reply == kNetOk || reply == kReplyPresent) {
            slot->keeper = k;
            slot->present = reply == kReplyPresent;
            Trace("a new address keeper (pid " + std::to_string(k->pid) + ") holds "
                  + (slot->present ? "the firewall table on " : "the temporary address on ") + IfText(slot->ifIndex));
            return;
        }
        WaitEnded(*k, kHelperEndMs);   // it exits after its error
        Trace("the new address keeper failed (code " + std::to_string(reply) + ")");
    }
    std::lock_guard lock(g_mutex);
    if (AddedAddress* slot = NeedingSlotLocked(dead))
        Trace("no new address keeper could be started for " + IfText(slot->ifIndex)
              + "; the address lapses by itself unless removed first");
}

}  // namespace

unsigned AddIPAddress(const std::string& address, const std::string& mask, std::uint32_t ifIndex,
                      std::uint32_t& context, std::uint32_t& instance)
{
    std::uint32_t a = 0, m = 0, ta = 0, tm = 0;
    if (!ParseIPv4(address.c_str(), a) || !ParseIPv4(mask.c_str(), m) || !ParseIPv4(kTemporaryAddress, ta)
        || !ParseIPv4(kTemporaryMask, tm) || a != ta || m != tm)
        return kNetUnsupported;
    if (ifIndex == 0 || ifIndex > static_cast<std::uint32_t>(INT32_MAX))
        return kNetNoInterface;

    std::lock_guard lock(g_mutex);
    const std::string path = FindHelperLocked();
    if (!IsExecutableFile(path))
        return kNetHelperMissing;
    std::shared_ptr<Keeper> k = StartKeeperLocked(path, ifIndex);
    if (!k)
        return kNetHelperAborted;
    unsigned reply = 0;
    if (!NextReply(*k, kHelperTimeLimitMs, reply)) {
        // Hung, killed or crashed, perhaps after its add: nothing of it may stay.
        KillKeeper(*k);
        WaitEnded(*k, kHelperEndMs);
        CleanUpLocked(ifIndex);
        return kNetHelperAborted;
    }
    if (reply != kNetOk && reply != kReplyPresent) {
        WaitEnded(*k, kHelperEndMs);   // it exits after its error
        return reply;
    }
    if (++g_lastContext == 0)
        ++g_lastContext;
    AddedAddress& slot = g_added[g_lastContext % kAddedSlots];
    if (slot.keeper && !slot.removed) {
        // A test's worth of additions has wrapped around onto a slot still in use: what
        // it held goes first, so that nothing of ours is left without a context.
        slot.removeAsked = true;
        CloseInput(*slot.keeper);
        WaitEnded(*slot.keeper, kHelperEndMs);
    }
    slot = AddedAddress{};
    slot.context = g_lastContext;
    slot.ifIndex = ifIndex;
    slot.keeper = k;
    slot.present = reply == kReplyPresent;
    context = slot.context;
    instance = static_cast<std::uint32_t>(k->pid);
    if (slot.present) {
        Trace("another " + TemporaryNetworkText() + " is already on " + IfText(ifIndex)
              + ": left alone; zembrik-netaddr keeps only the firewall table for the upload");
        return kNetAddressExists;
    }
    Trace("temporary address " + TemporaryNetworkText() + " added on " + IfText(ifIndex) + ", kept by zembrik-netaddr");
    return kNetOk;
}

unsigned DeleteIPAddress(std::uint32_t context)
{
    if (context == 0)
        return kNetUnknownContext;
    std::lock_guard lock(g_mutex);
    AddedAddress& slot = g_added[context % kAddedSlots];
    if (slot.context != context)
        return kNetUnknownContext;
    if (slot.removed)
        return kNetAddressMissing;   // removed before: nothing to do
    // From here on no keeper of this slot is started again, whatever happens below.
    slot.removeAsked = true;

    if (slot.present) {
        // Nothing of ours on the interface: the keeper ends with its stdin, and its
        // firewall table with it.
        if (slot.keeper) {
            CloseInput(*slot.keeper);
            if (!WaitEnded(*slot.keeper, kHelperEndMs)) {
                KillKeeper(*slot.keeper);
                WaitEnded(*slot.keeper, kHelperEndMs);
            }
        }
        slot.keeper.reset();
        slot.removed = true;
        Trace("the keeper of the firewall table on " + IfText(slot.ifIndex) + " has ended; the address there was "
              "never ours and stays");
        return kNetAddressMissing;
    }

    unsigned reply = 0;
    if (slot.keeper && SendCommand(*slot.keeper, "remove\n")) {
        if (NextReply(*slot.keeper, kHelperTimeLimitMs, reply)) {
            if (reply != kNetOk && reply != kNetAddressMissing) {
                // The helper keeps the address; the next call asks again.
                Trace("removing the temporary address from " + IfText(slot.ifIndex) + " failed (code "
                      + std::to_string(reply) + "); tried again at the next removal");
                return reply;
            }
            WaitEnded(*slot.keeper, kHelperEndMs);
            slot.removed = true;
            slot.keeper.reset();
            Trace(reply == kNetOk ? "temporary address removed from " + IfText(slot.ifIndex)
                                  : "temporary address already gone from " + IfText(slot.ifIndex));
            return reply;
        }
    }
    if (slot.keeper) {
        // Hung, or not reachable: it must not put the address back after the removal below.
        KillKeeper(*slot.keeper);
        WaitEnded(*slot.keeper, kHelperEndMs);
    }
    // The keeper is gone (killed, crashed, or its answer lost): a one-shot removal, which
    // also takes only an address of ours.
    slot.keeper.reset();
    const unsigned result = RunHelperLocked("remove", slot.ifIndex);
    if (result == kNetOk || result == kNetAddressMissing || !OurAddressMayBeOn(slot.ifIndex)) {
        slot.removed = true;
        Trace(result == kNetAddressMissing ? "no address of ours left on " + IfText(slot.ifIndex)
                                           : "temporary address removed from " + IfText(slot.ifIndex));
        return result == kNetAddressMissing ? result : kNetOk;
    }
    Trace("removing the temporary address from " + IfText(slot.ifIndex) + " failed (code "
          + std::to_string(result) + "); tried again at the next removal");
    return result;
}

std::string AddressHelperPath()
{
    const std::string dir = ExecutableDir();
    if (!dir.empty()) {
        // Beside the program (a build tree), then in the libexec folder of the prefix the
        // program itself was installed under (bin/../libexec/zembrik).
        for (const std::string& candidate :
             {dir + '/' + kAddressHelperName, dir + "/../libexec/zembrik/" + kAddressHelperName}) {
            if (IsExecutableFile(candidate))
                return candidate;
        }
    }
    std::string installed = std::string(ZEMBRIK_LIBEXECDIR) + '/' + kAddressHelperName;
    if (IsExecutableFile(installed))
        return installed;
    return {};
}

void DeleteAllIPAddresses()
{
    std::vector<std::uint32_t> contexts;
    {
        std::lock_guard lock(g_mutex);
        for (const AddedAddress& slot : g_added)
            if (slot.context != 0 && !slot.removed)
                contexts.push_back(slot.context);
    }
    for (std::uint32_t context : contexts)
        DeleteIPAddress(context);
}

void SetAddressHelperPath(const std::string& path)
{
    std::lock_guard lock(g_mutex);
    g_helperOverride = path;
}

std::string AddressHelperInUse()
{
    std::lock_guard lock(g_mutex);
    return FindHelperLocked();
}

unsigned AddressHelperRuns()
{
    return g_helperRuns.load();
}

}  // namespace platform
