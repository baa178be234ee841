// Pages 101 (splash) and 102 (agreement).
#include "app/RescuePageDlg.h"
#include "device/Worker.h"
#include "res/Resources.h"

using namespace res;

void CRescuePageDlg::SplashInit()
{
    m_nTimer = SetTimer(device::TIMER_PAGE, 3000);
}

// The tick after three seconds ends the splash. No request is out on this page; the
// waiting flag is cleared all the same, as on the restart-wait page.
void CRescuePageDlg::SplashTimer(unsigned)
{
    m_cgiJob.m_bWaiting = 0;
    BaseOk();
}

void CRescuePageDlg::AgreementInit()
{
    std::string text;
    for (unsigned id = IDS_AGREEMENT_FIRST; id <= IDS_AGREEMENT_LAST; ++id) {
        std::string piece;
        if (LoadString(id, piece))
            text += piece;
    }
    if (m_pEdit)
        m_pEdit->SetWindowText(text);
    m_nTimer = SetTimer(device::TIMER_PAGE, 0);
}

void CRescuePageDlg::AgreementTimer(unsigned)
{
    // The platform selected the whole text when the edit took the focus.
    if (m_pEdit) {
        m_pEdit->SetSel(0, 0);
        m_pEdit->ScrollCaret();
    }
}
