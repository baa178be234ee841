// Page 103: finds the device through the default route, asks for its version, and offers
// the upgrade or walks the user through the three rescue steps.
#include "app/RescuePageDlg.h"
#include "app/RescueSession.h"
#include "app/Text.h"
#include "device/RouteAddress.h"
#include "device/Worker.h"
#include "platform/Trace.h"
#include "res/InterfaceMessages.h"
#include "res/Resources.h"

using namespace res;

void CRescuePageDlg::SetOkLabel(unsigned stringId)
{
    std::string label;
    if (m_pOkButton && LoadString(stringId, label))
        m_pOkButton->SetWindowText(label);
}

void CRescuePageDlg::StatusInit()
{
    if (m_pProgress) {
        m_pProgress->SetRange(0, 4);
        m_pProgress->SetStep(1);
    }
    m_nTimer = SetTimer(device::TIMER_PAGE, 0);
}

void CRescuePageDlg::StatusTimer(unsigned)
{
    bool webPage = false;   // the gateway answered with markup: not a Norvane
    if (m_cgiJob.m_bWaiting == 0) {
        // With --interface, only a default route through that interface leads to the device.
        const int found = device::FindDefaultRouteOn(g_interfaceName, g_strDeviceAddress, g_dwIfIndex);
        g_routeIfIndex = found == 0 ? g_dwIfIndex : 0;
        if (found == 0) {
            platform::Trace("default route: via " + g_strDeviceAddress + ", interface index "
                            + std::to_string(g_dwIfIndex) + "; asking the device for its version");
            StartCgiRequest(g_strDeviceAddress.c_str(), device::kGetVersionPath, &g_strVersionReply);
            m_cgiJob.m_bWaiting = 1;
            // NetworkManager's profile of the link, while the device has not been touched:
            // its reboots may have NetworkManager deactivate the link before the address
            // goes on. Bounded to about a second; nothing without NetworkManager.
            g_netManager = platform::TakeNetManagerSnapshot(g_dwIfIndex);
            if (!g_netManager.what.empty())
                platform::Trace(g_netManager.what);
            // A system that cannot add the temporary address reaches only a device at its
            // factory address. GetVersionEx never reports such a system here.
            if (m_osvi.dwPlatformId == platform::VER_PLATFORM_WIN32_WINDOWS
                && g_strDeviceAddress != g_strDeviceDefaultAddress)
                g_bRescueMode = 1;
            return;
        }
        platform::Trace(found == 2 ? "no interface called \"" + g_interfaceName + "\": the device cannot be asked; rescue"
                        : !g_interfaceName.empty()
                            ? "no default route through " + g_interfaceName + ": the device cannot be asked; rescue"
                            : std::string("no default route: the device cannot be asked; rescue"));
        g_bRescueMode = 1;
        m_cgiJob.m_bWaiting = 1;
    } else {
        webPage = m_cgiJob.bReplied != 0 && LooksLikeWebPage(g_strVersionReply);
        g_bRescueMode = m_cgiJob.bReplied == 0 || webPage ? 1 : 0;
        ReleaseWorker(g_pCgiThread, m_cgiJob.hCancelEvent);
        platform::Trace(webPage ? "status: " + g_strDeviceAddress + " answered with a web page, not a version: not a Norvane; rescue"
                        : g_bRescueMode != 0 ? "status: no answer from the device; rescue"
                                             : "status: the device answered \"" + WithoutBidiControls(g_strVersionReply) + "\"; upgrade");
    }

    // The outcome.
    if (m_pProgress)
        m_pProgress->ShowWindow(platform::SW_HIDE);
    // The message grows over the hidden bar to twice its bottom edge. The version text
    // needs that room as much as the rescue texts do: its last paragraph would be cut.
    if (m_pMessage) {
        platform::Rect rect = m_pMessage->GetWindowPlacement();
        rect.bottom *= 2;
        m_pMessage->SetWindowPlacement(rect);
    }
    std::string message;
    if (webPage) {
        // Its markup is never shown: not as a version, not anywhere.
        message = res::NotNorvaneMessage(g_strDeviceAddress);
        SetOkLabel(IDS_RESCUE_BUTTON);
    } else if (g_bRescueMode == 1) {
        LoadString(IDS_STATUS_BROKEN, message);
        SetOkLabel(IDS_RESCUE_BUTTON);
    } else {
        std::string format;
        LoadString(IDS_STATUS_UPGRADE, format);
        // The device's words stay apart: none of them can reorder the sentence around them.
        message = FormatWithText(format, IsolatedDeviceText(g_strVersionReply));
    }
    if (m_pMessage)
        m_pMessage->SetWindowText(message);
    if (m_pOkButton) {
        m_pOkButton->ShowWindow(platform::SW_SHOW);
        m_pOkButton->EnableWindow(true);
        m_pOkButton->SetFocus();
    }
    g_strVersionReply.clear();
}

void CRescuePageDlg::StatusOk()
{
    if (g_bRescueMode == 0 || g_nRescueStep >= 3) {
        BaseOk();
        return;
    }
    if (g_nRescueStep < 1)
        SetOkLabel(IDS_NEXT_BUTTON);
    std::string step;
    LoadString(IDS_RESCUE_STEP1 + static_cast<unsigned>(g_nRescueStep), step);
    if (m_pMessage)
        m_pMessage->SetWindowText(step);
    ++g_nRescueStep;
}
