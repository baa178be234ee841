// Facts about the system the wizard runs on: whether it can make sockets, its version,
// the program's own name.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The socket layer: true when a UDP socket can be made.
bool SocketInit();

// The operating-system version record. dwPlatformId 1 would name a system that cannot
// add addresses; this platform reports 2.
struct OSVERSIONINFO {
    std::uint32_t dwOSVersionInfoSize;
    std::uint32_t dwMajorVersion;
    std::uint32_t dwMinorVersion;
    std::uint32_t dwBuildNumber;
    std::uint32_t dwPlatformId;
    char szCSDVersion[128];
};
constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
// Fills the record from the running kernel's release ("6.8.0-..." gives 6, 8, 0 and the
// whole release as szCSDVersion). Requires dwOSVersionInfoSize == 148.
bool GetVersionEx(OSVERSIONINFO* info);

// The program's name: the executable's file name without its extension.
std::string ApplicationName();

}  // namespace platform
