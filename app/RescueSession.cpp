/*
 * Defines the state shared by pages and workers, starting with the device at its factory address,
 * normal mode, no temporary address and no workers.
 */
#include "app/RescueSession.h"

#include "platform/Addresses.h"

const std::string g_strDeviceDefaultAddress = platform::kFactoryDeviceAddress;
std::string g_strDeviceAddress = platform::kFactoryDeviceAddress;
std::string g_strVersionReply;
std::string g_strNewVersion;
std::string g_strUpdateFilePath;
std::int32_t g_nSettingsChoice = 0;
std::int32_t g_bRescueMode = 0;
std::int32_t g_nRescueStep = 0;
std::uint32_t g_dwIfIndex = 0;
// Zero means no route was found; RestartHosts then still accepts g_strDeviceAddress.
std::uint32_t g_routeIfIndex = 0;
platform::NetManagerSnapshot g_netManager;
std::string g_interfaceName;
std::uint32_t g_ulNteContext = 0;
std::uint32_t g_ulNteInstance = 0;
std::int32_t g_exitCode = 0;

platform::WorkerThread* g_pCgiThread = nullptr;
platform::WorkerThread* g_pTftpThread = nullptr;
platform::WorkerThread* g_pAddressThread = nullptr;
