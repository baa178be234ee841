// The CGI request worker: one HTTP POST to a script of the device's web server.
#pragma once

#include <cstdint>
#include <string>

#include "device/CgiReply.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace device {

// Script paths; the one "%d" becomes the millisecond tick so no cache answers.
inline constexpr char kGetVersionPath[] = "/cgi-bin/_nv_get_version.cgi?%d";
inline constexpr char kBackupCfgPath[] = "/cgi-bin/_nv_backup_cfg.cgi?%d";
inline constexpr char kUpgradeModePath[] = "/cgi-bin/_nv_upgrade_mode.cgi?%d";

struct CgiRequestJob {
    const char* pszHost = nullptr;
    const char* pszPathFormat = nullptr;
    std::string* pReply = nullptr;
    std::uint32_t dwResult = 0;
    std::int32_t bReplied = 0;
    std::int32_t m_bBackupRequested = 0;       // page only
    std::int32_t m_bUpgradeModeRequested = 0;  // page only
    platform::WindowHandle hProgress = 0;
    std::int32_t m_bWaiting = 0;               // page only
    platform::WindowHandle hPage = 0;
    platform::EventHandle hCancelEvent = nullptr;
    CgiEnd end = CgiEnd::Stopped;            // written with dwResult
};

// The worker procedure: one request, outputs into the job, DONE_CGI to the page; exits 0.
unsigned CgiRequestWorker(void* job);

// The page's StartCgiRequest: fills job (hPage, hProgress given by the page), makes the
// run signal and starts the worker with reference. Returns 0 always.
int StartCgiRequest(CgiRequestJob& job, platform::WorkerThread*& reference, platform::WindowHandle hPage,
                    platform::WindowHandle hProgress, const char* host, const char* pathFormat, std::string* reply);

}  // namespace device
