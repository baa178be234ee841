// Pages 106 (restart wait) and 107 (finish).
#include "app/RescuePageDlg.h"
#include "device/Worker.h"
#include "app/RescueSession.h"
#include "app/Text.h"
#include "platform/Trace.h"
#include "res/Resources.h"

using namespace res;

void CRescuePageDlg::RestartWaitInit()
{
    m_nTimer = SetTimer(device::TIMER_PAGE, 0);
    if (m_pProgress)
        m_pProgress->SetRange32(0, 512);
}

void CRescuePageDlg::RestartWaitTimer(unsigned)
{
    m_cgiJob.m_bWaiting = 0;
    RestartWaitOk();
}

void CRescuePageDlg::RestartWaitOk()
{
    if (m_cgiJob.m_bWaiting != 0)
        return;   // a request is out; only its completion goes on
    ReleaseWorker(g_pCgiThread, m_cgiJob.hCancelEvent);
    if (m_cgiJob.bReplied == 0) {
        m_cgiJob.m_bWaiting = 1;
        const std::string& host = g_nSettingsChoice != 0 ? g_strDeviceDefaultAddress : g_strDeviceAddress;
        StartCgiRequest(host.c_str(), device::kGetVersionPath, &g_strVersionReply);
        return;
    }
    platform::Trace("restart wait: the device answered again \"" + g_strVersionReply + "\"");
    RemoveTemporaryAddress();
    g_strNewVersion = g_strVersionReply;
    BaseOk();
}

void CRescuePageDlg::FinishInit()
{
    if (m_pMessage)
        m_pMessage->SetWindowText(FormatWithText(m_pMessage->GetWindowText(), g_strNewVersion));
    platform::Trace("result: finished, the device runs \"" + g_strNewVersion + "\"");
    RemoveTemporaryAddress();
}
