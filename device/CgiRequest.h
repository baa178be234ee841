// The CGI request worker: one HTTP POST to a script of the device's web server.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Thread.h"
#include "platform/Window.h"

namespace device {

// Script paths; the one "%d" becomes the millisecond tick so no cache answers.
inline constexpr char kGetVersionPath[] = "/cgi-bin/_nv_get_version.cgi?%d";
inline constexpr char kBackupCfgPath[] = "/cgi-bin/_nv_backup_cfg.cgi?%d";
inline constexpr char kUpgradeModePath[] = "/cgi-bin/_nv_upgrade_mode.cgi?%d";

// Why a request ended. The page reads it as a number, dwResult: see CgiResultCode.
enum class CgiEnd {
    Answered,     // a status from 200 to 299
    Stopped,      // the run signal was reset before the request went out or while it ran
    Failed,       // libcurl failed: no connection, or sending, the head or the body failed
    StatusOther,  // a status outside 200 to 299
};

// dwResult for an end: 0 answered, 1 stopped, libcurl's error code when failed, the
// status for any other status. detail is that code or status (ignored otherwise).
std::uint32_t CgiResultCode(CgiEnd end, std::uint32_t detail);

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
    CgiEnd m_end = CgiEnd::Stopped;            // written with dwResult
};

// The request path: format with tick in place of its one "%d", as a signed decimal
// number (negative from 2^31 milliseconds on).
std::string FormatCgiPath(const char* format, std::uint32_t tick);

// The reply text of a body: lines end at LF, CRs are dropped wherever they are, a last
// line without LF is a line, and the lines are joined with "\n". Returns false for a body
// without any line (an empty one); text is then empty.
bool JoinCgiReplyLines(const std::string& body, std::string& text);

// The worker procedure: one request, outputs into the job, DONE_CGI to the page; exits 0.
unsigned CgiRequestWorker(void* job);

// The page's StartCgiRequest: fills job (hPage, hProgress given by the page), makes the
// run signal and starts the worker with reference. Returns 0 always.
int StartCgiRequest(CgiRequestJob& job, platform::WorkerThread*& reference, platform::WindowHandle hPage,
                    platform::WindowHandle hProgress, const char* host, const char* pathFormat, std::string* reply);

}  // namespace device
