/*
 * Probes the host with a throwaway socket, uname and the /proc/self/exe link, falling back on Qt
 * for the program's path. The functions share no state and need no order of calls.
 */
#include "platform/System.h"

#include <QCoreApplication>

#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/detail/QtText.h"

namespace platform {

bool SocketInit()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool GetVersionEx(OSVERSIONINFO* info)
{
    static_assert(sizeof(OSVERSIONINFO) == 148, "the version record keeps its size");
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFO))
        return false;
    // Saved first because the memset wipes the caller's size field too.
    const std::uint32_t size = info->dwOSVersionInfoSize;
    std::memset(info, 0, sizeof *info);
    info->dwOSVersionInfoSize = size;
    info->dwPlatformId = 2;
    utsname names{};
    if (uname(&names) == 0) {
        unsigned major = 0, minor = 0, build = 0;
        // Parsing stops at the first mismatch and leaves the remaining numbers 0: "6.8-rc1" gives
        // 6, 8, 0.
        std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
        info->dwMajorVersion = major;
        info->dwMinorVersion = minor;
        info->dwBuildNumber = build;
        std::snprintf(info->szCSDVersion, sizeof info->szCSDVersion, "%s", names.release);
    }
    return true;
}

std::string ApplicationName()
{
    std::string path;
    char buffer[4096];
    // readlink adds no terminator, so the path is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
        path.assign(buffer, static_cast<std::size_t>(n));
    } else if (QCoreApplication::instance()) {
        path = detail::FromQ(QCoreApplication::applicationFilePath());
    }
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const std::size_t dot = name.find_last_of('.');
    // Only the last extension goes, so "tool.v2.bin" becomes "tool.v2"; a leading dot is kept, or
    // ".tool" would end up empty.
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

}  // namespace platform
