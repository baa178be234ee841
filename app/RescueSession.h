// The program-wide state that pages and workers hand to each other. A page object lives
// only while its page is shown; whatever must outlive it lives here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/NetManager.h"
#include "platform/Thread.h"

extern const std::string g_strDeviceDefaultAddress;   // the device's factory address
extern std::string g_strDeviceAddress;         // the device's web server as the PC reaches it
extern std::string g_strVersionReply;          // text of the last get_version reply
extern std::string g_strNewVersion;            // version shown on the finish page
extern std::string g_strUpdateFilePath;        // full path of the update file
extern std::int32_t g_nSettingsChoice;         // 0 keep current settings, 1 default settings
extern std::int32_t g_bRescueMode;             // nonzero: the device is treated as not working
extern std::int32_t g_nRescueStep;             // next rescue instruction, 0 to 3
extern std::uint32_t g_dwIfIndex;              // interface of the default route
extern std::uint32_t g_routeIfIndex;           // the status check's route interface, kept
extern std::string g_interfaceName;         // --interface NAME: the interface chosen by the person; empty: found
extern std::uint32_t g_ulNteContext;           // nonzero: the temporary address must be removed
extern std::uint32_t g_ulNteInstance;          // written with the context, never read
extern platform::NetManagerSnapshot g_netManager;  // NetworkManager's profile of that interface
extern std::int32_t g_exitCode;               // the program's exit status: 1 once an error ended the run

// Worker references: the thread object of the running worker of each kind, or null.
extern platform::WorkerThread* g_pCgiThread;
extern platform::WorkerThread* g_pTftpThread;
extern platform::WorkerThread* g_pAddressThread;
