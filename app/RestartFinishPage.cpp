// Pages 106 (restart wait) and 107 (finish).
#include <algorithm>

#include "app/RescuePageDlg.h"
#include "app/RescueSession.h"
#include "app/Text.h"
#include "device/RouteAddress.h"
#include "device/Worker.h"
#include "platform/Net.h"
#include "platform/Trace.h"
#include "platform/Udp.h"
#include "res/InterfaceMessages.h"
#include "res/Resources.h"

using namespace res;

namespace {
// The wait's own ticker: the line with the time waited, and the end of a pause.
constexpr unsigned kTimerWaitTick = 2;
constexpr unsigned kWaitTickMs = 250;
// After a reply that is not a version (an error status, an empty body: a device that is
// still starting its web server), the next request waits this long.
constexpr std::int64_t kAnswerPauseMicros = 1000000;

void AddHost(std::vector<std::string>& hosts, const std::string& host)
{
    if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end())
        hosts.push_back(host);
}
}  // namespace

void CRescuePageDlg::RestartWaitInit()
{
    m_nTimer = SetTimer(device::TIMER_PAGE, 0);
    if (m_pProgress)
        m_pProgress->SetRange32(0, 512);
    m_waitStartedMicros = platform::MonotonicMicros();
    SetTimer(kTimerWaitTick, kWaitTickMs);
    ShowTimeWaited();
}

void CRescuePageDlg::ShowTimeWaited()
{
    const auto seconds = static_cast<unsigned>((platform::MonotonicMicros() - m_waitStartedMicros) / 1000000);
    if (m_pMessage && seconds != m_secondsShown) {
        m_secondsShown = seconds;
        m_pMessage->SetWindowText(res::RestartWaitedMessage(seconds));
    }
}

std::vector<std::string> CRescuePageDlg::RestartHosts() const
{
    // First where the settings chosen put the device, then, while the temporary address
    // is held (the PC can reach the factory network), the other of the two: a device may
    // come back at either, whatever was chosen.
    // After a rescue the gateway found at the start is the device only when its route ran
    // over the device's link: with Wi-Fi or a second cable holding the default route it is
    // another router, which must not be taken for the device coming back.
    const bool startOnDeviceLink = g_bRescueMode == 0 || g_routeIfIndex == 0 || g_routeIfIndex == g_dwIfIndex;
    const std::string start = startOnDeviceLink ? g_strDeviceAddress : std::string();
    std::vector<std::string> hosts;
    const bool defaults = g_nSettingsChoice != 0;
    AddHost(hosts, defaults ? g_strDeviceDefaultAddress : start);
    if (g_ulNteContext != 0)
        AddHost(hosts, defaults ? start : g_strDeviceDefaultAddress);
    // After a rescue the device may hand out a lease again: a default gateway on the
    // device's link (whatever its metric) is asked too. Never one on another link.
    if (g_bRescueMode != 0 && g_dwIfIndex != 0) {
        std::string gateway;
        std::uint32_t ifIndex = 0;
        if (platform::GetDefaultRoute(gateway, ifIndex, g_dwIfIndex) == 0)
            AddHost(hosts, gateway);
    }
    if (hosts.empty())
        AddHost(hosts, g_strDeviceDefaultAddress);
    return hosts;
}

void CRescuePageDlg::RestartWaitTimer(unsigned id)
{
    if (id == kTimerWaitTick) {
        ShowTimeWaited();
        if (m_pausing && platform::MonotonicMicros() >= m_pauseUntilMicros) {
            m_pausing = false;
            RestartWaitOk();
        }
        return;
    }
    m_cgiJob.m_bWaiting = 0;
    RestartWaitOk();
}

void CRescuePageDlg::RestartWaitOk()
{
    if (m_cgiJob.m_bWaiting != 0 || m_pausing)
        return;   // a request is out, or the pause after an answer runs; only they go on
    const bool asked = g_pCgiThread != nullptr;
    ReleaseWorker(g_pCgiThread, m_cgiJob.hCancelEvent);
    // A web page is another router's answer (or a device still starting), never a version.
    if (m_cgiJob.bReplied != 0 && LooksLikeWebPage(g_strVersionReply))
        m_cgiJob.bReplied = 0;
    if (m_cgiJob.bReplied == 0) {
        // An answer without a version: the device is there but not ready. Asking again at
        // once would flood it; a failed request has had its pause in the worker already.
        if (asked && (m_cgiJob.end == device::CgiEnd::StatusOther || m_cgiJob.end == device::CgiEnd::Answered)) {
            m_pausing = true;
            m_pauseUntilMicros = platform::MonotonicMicros() + kAnswerPauseMicros;
            return;
        }
        const std::vector<std::string> hosts = RestartHosts();
        m_restartHost = hosts[m_restartRequests % hosts.size()];
        ++m_restartRequests;
        if (platform::TraceEnabled() && m_restartRequests <= hosts.size())
            platform::Trace("restart wait: asking " + m_restartHost);
        m_cgiJob.m_bWaiting = 1;
        StartCgiRequest(m_restartHost.c_str(), device::kGetVersionPath, &g_strVersionReply);
        return;
    }
    KillTimer(kTimerWaitTick);
    platform::Trace("restart wait: the device answered again at " + m_restartHost + " \""
                    + WithoutBidiControls(g_strVersionReply) + "\"");
    RemoveTemporaryAddress();
    g_strNewVersion = g_strVersionReply;
    BaseOk();
}

void CRescuePageDlg::FinishInit()
{
    if (m_pMessage)
        m_pMessage->SetWindowText(FormatWithText(m_pMessage->GetWindowText(), IsolatedDeviceText(g_strNewVersion)));
    platform::Trace("result: finished, the device runs \"" + WithoutBidiControls(g_strNewVersion) + "\"");
    RemoveTemporaryAddress();
}
