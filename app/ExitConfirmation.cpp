// Cancel: the exit confirmation, and the clean-up of Exit.
#include "app/RescuePageDlg.h"
#include "app/RescueSession.h"
#include "res/Resources.h"

using namespace res;

void CRescuePageDlg::ExitCancel()
{
    CRescuePageDlg confirmation(IDD_CONFIRM_EXIT);
    if (confirmation.DoModal() != platform::IDCANCEL)
        return;   // Continue: the page goes on as it was

    ExitCleanUp();
    EndDialog(platform::IDCANCEL);
}

// Cancel on the finish page and Exit on the confirmation: nothing is left to ask.
void CRescuePageDlg::ExitWithoutConfirmation()
{
    // An address worker still running may be writing the context: then this is the
    // confirmation over a page, and that page removes the address once it has stopped it.
    if (!g_pAddressThread || platform::GetWorkerExitCode(g_pAddressThread) != platform::kStillActive)
        RemoveTemporaryAddress();
    EndDialog(platform::IDCANCEL);
}

void CRescuePageDlg::ExitCleanUp()
{
    // While the address worker runs it may be writing the context; it is read only
    // after that worker has been stopped (the removal at the end).
    if (!g_pAddressThread)
        RemoveTemporaryAddress();
    ReleaseWorker(g_pCgiThread, m_cgiJob.hCancelEvent);
    ReleaseWorker(g_pAddressThread, m_addressJob.hCancelEvent);
    ReleaseWorker(g_pTftpThread, m_tftpJob.hCancelEvent);
    // An upload that had to be abandoned leaves its image; the release frees it once
    // nothing can still use it.
    if (m_branches.ownsUploadImage && m_addressJob.bDone == 1)
        device::ReleaseTftpImage(m_tftpJob);
    // The address worker may have added the address while it was being stopped.
    RemoveTemporaryAddress();
}
