/*
 * Runs every wizard page and the exit confirmation through one class: the constructor looks up the
 * row for its template id, and the event handlers call that row's member pointers or fall back to
 * a default. The start methods hand the page's job records and the program-wide worker references
 * to the device layer. ReleaseWorker and RemoveTemporaryAddress undo this, whether a page
 * finishes, the person exits or a signal arrives.
 */
#include "app/RescuePageDlg.h"

#include "app/RescueSession.h"
#include "device/Worker.h"
#include "platform/Application.h"
#include "platform/Net.h"
#include "platform/Trace.h"
#include "res/Resources.h"

using namespace res;

const CRescuePageDlg::PageBranches& CRescuePageDlg::BranchesOf(unsigned templateId)
{
    using P = CRescuePageDlg;
    static constexpr PageBranches kPages[] = {
        {.templateId = IDD_SPLASH, .init = &P::SplashInit, .timer = &P::SplashTimer,
         .inSequence = true},
        {.templateId = IDD_AGREEMENT, .init = &P::AgreementInit, .timer = &P::AgreementTimer,
         .inSequence = true},
        {.templateId = IDD_STATUS, .init = &P::StatusInit, .timer = &P::StatusTimer, .ok = &P::StatusOk,
         .inSequence = true},
        {.templateId = IDD_UPDATE_FILE, .init = &P::UpdateFileInit, .ok = &P::UpdateFileOk,
         .inSequence = true, .exchangesSettings = true, .browses = true},
        // The transfer page has no buttons; an Enter there must not start a worker on a
        // job that is still in use, nor cut into the page's own sequence of steps.
        {.templateId = IDD_TRANSFER, .init = &P::TransferInit, .timer = &P::TransferTimer, .ok = &P::TransferOk,
         .takesKeyboardOk = &P::TransferTakesKeyboardOk, .inSequence = true, .ownsUploadImage = true},
        {.templateId = IDD_RESTART_WAIT, .init = &P::RestartWaitInit, .timer = &P::RestartWaitTimer,
         .ok = &P::RestartWaitOk, .inSequence = true},
        {.templateId = IDD_FINISH, .init = &P::FinishInit, .cancel = &P::ExitWithoutConfirmation,
         .inSequence = true},
        {.templateId = IDD_CONFIRM_EXIT, .cancel = &P::ExitWithoutConfirmation},
    };
    static constexpr PageBranches kUnknownPage{};
    for (const PageBranches& page : kPages) {
        if (page.templateId == templateId)
            return page;
    }
    // An unlisted id gets only null handlers: OK closes through BaseOk, Cancel asks through
    // ExitCancel, and the constructor leaves the shared worker references alone.
    return kUnknownPage;
}

CRescuePageDlg::CRescuePageDlg(unsigned templateId)
    : platform::Dialog(templateId), m_nPageId(templateId), m_branches(BranchesOf(templateId))
{
    m_hIcon = platform::LoadIcon(IDI_RESCUE);
    m_dwTftpExitCode = 0;
    // Pages of the sequence start with no workers of their own; the exit confirmation
    // leaves everything as it is so that Exit still reaches the workers beneath it.
    if (m_branches.inSequence) {
        // The references are only forgotten here, not stopped, so the page before must have
        // released its workers. RestartWaitOk copies the reply to g_strNewVersion before the
        // finish page empties it.
        g_strVersionReply.clear();
        g_pCgiThread = nullptr;
        g_pTftpThread = nullptr;
        g_pAddressThread = nullptr;
    }
}

CRescuePageDlg* CRescuePageDlg::s_activePage = nullptr;

CRescuePageDlg::~CRescuePageDlg()
{
    // The confirmation is never recorded here, so closing it must leave the pointer to the page
    // beneath intact.
    if (s_activePage == this)
        s_activePage = nullptr;
}

// While the confirmation is open, this still cleans up the page beneath it, whose job records
// belong to the workers. SIGINT, number 2, ends the program with status 130.
void CRescuePageDlg::OnTerminationSignal(int signalNumber)
{
    if (s_activePage)
        s_activePage->ExitCleanUp();
    else
        RemoveTemporaryAddress();
    platform::QuickExit(128 + signalNumber);
}

// Folds each failure into 1. StatusTimer calls the device function itself because it tells 2, no
// such interface, apart.
int CRescuePageDlg::FindDefaultRoute(std::string& address, std::uint32_t& ifIndex)
{
    return device::FindDefaultRouteOn(g_interfaceName, address, ifIndex) == 0 ? 0 : 1;
}

void CRescuePageDlg::DoDataExchange(platform::DataExchange& dx)
{
    if (m_branches.exchangesSettings)
        dx.Radio(IDC_KEEP_SETTINGS, g_nSettingsChoice);
}

bool CRescuePageDlg::OnInitDialog()
{
    platform::Dialog::OnInitDialog();
    if (m_branches.inSequence)
        s_activePage = this;
    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);
    SetHelpId(0);

    m_pEdit = GetDlgItem(IDC_EDIT_TEXT);
    m_pOkButton = GetDlgItem(platform::IDOK);
    m_pMessage = GetDlgItem(IDC_MESSAGE);
    m_pProgress = GetProgressItem(IDC_PROGRESS);

    m_osvi.dwOSVersionInfoSize = sizeof(platform::OSVERSIONINFO);
    platform::GetVersionEx(&m_osvi);

    if (m_nPageId == IDD_STATUS || m_nPageId == IDD_UPDATE_FILE || m_nPageId == IDD_TRANSFER)
        SetEnterGuard(platform::kEnterGuardMs);   // their OK starts something on the device
    // Comes last, since init branches use the control pointers set above.
    if (m_branches.init)
        (this->*m_branches.init)();
    return true;
}

void CRescuePageDlg::OnTimer(unsigned id)
{
    // Every timer event, a completion as well, ends the page timer first.
    KillTimer(m_nTimer);
    // A timer the branch stores in m_nTimer survives, as the kill came first. The restart wait's
    // ticker is not kept there and runs until RestartWaitOk ends it.
    if (m_branches.timer)
        (this->*m_branches.timer)(id);
}

void CRescuePageDlg::OnOK()
{
    // Gates only OK events from the platform; RestartWaitTimer, for one, calls its page's OK
    // branch directly.
    if (m_branches.takesKeyboardOk && !(this->*m_branches.takesKeyboardOk)())
        return;
    if (m_branches.ok)
        (this->*m_branches.ok)();
    else
        BaseOk();
}

void CRescuePageDlg::OnCancel()
{
    // The confirmation's row names ExitWithoutConfirmation, so cancelling it does not open another
    // confirmation.
    if (m_branches.cancel)
        (this->*m_branches.cancel)();
    else
        ExitCancel();
}

void CRescuePageDlg::OnCommand(int controlId)
{
    if (controlId == IDC_BROWSE && m_branches.browses)
        OnBrowse();
}

void CRescuePageDlg::OnPaint()
{
    if (!IsIconic()) {
        DefaultPaint();
        return;
    }
    const platform::Rect rect = GetClientRect();
    const int iconWidth = IconWidth();
    const int iconHeight = IconHeight();
    // The added 1 rounds an odd gap up: width 201 with a 32 wide icon gives 170 / 2 = 85.
    const int x = (rect.right - rect.left - iconWidth + 1) / 2;
    const int y = (rect.bottom - rect.top - iconHeight + 1) / 2;
    DrawIcon(x, y, m_hIcon);
}

platform::IconHandle CRescuePageDlg::OnQueryDragIcon()
{
    return m_hIcon;
}

platform::WindowHandle CRescuePageDlg::ProgressHandle() const
{
    return m_pProgress ? m_pProgress->Handle() : platform::kNoWindow;
}

int CRescuePageDlg::StartCgiRequest(const char* host, const char* pathFormat, std::string* reply)
{
    // Host and reply go on as pointers and must outlive the request, hence session strings or
    // m_restartHost.
    return device::StartCgiRequest(m_cgiJob, g_pCgiThread, Handle(), ProgressHandle(), host,
                                   pathFormat, reply);
}

int CRescuePageDlg::StartTftpUpload(const char* filePath, const char* deviceAddress,
                                    const char* remoteName)
{
    return device::StartTftpUpload(m_tftpJob, g_pTftpThread, Handle(), ProgressHandle(),
                                   m_addressJob.bAdded, filePath, deviceAddress, remoteName, g_dwIfIndex,
                                   &m_checkedFile);
}

void CRescuePageDlg::StartAddressWorker()
{
    // The worker gets pointers to the session's context and snapshot, so other code should leave
    // them alone until it has stopped.
    device::StartAddressWorker(m_addressJob, g_pAddressThread, Handle(), ProgressHandle(), g_bRescueMode,
                               g_dwIfIndex, &m_osvi, &g_ulNteContext, &g_ulNteInstance, &g_netManager,
                               &InterfaceNameForWorker());
}

void CRescuePageDlg::ReleaseWorker(platform::WorkerThread*& reference, platform::EventHandle& event)
{
    // Stop first, close second: the worker may still be using the event until then. RestartWaitOk
    // also calls this with no worker referenced.
    device::StopWorker(reference, event, 4);
    if (event) {
        platform::CloseRunSignal(event);
        event = nullptr;
    }
    reference = nullptr;
}

void RemoveTemporaryAddress()
{
    device::RemoveTemporaryAddress(g_ulNteContext);
    // With our address gone, NetworkManager gets back the profile it had, should it have
    // taken the device for an outside configuration meanwhile. Once is enough.
    if (g_netManager.savedProfile) {
        std::string what;
        platform::RestoreNetManager(g_netManager, what);
        if (!what.empty())
            platform::Trace(what);
        // RestartWaitOk and then FinishInit both come through here; the fresh snapshot keeps the
        // second call from restoring again.
        g_netManager = platform::NetManagerSnapshot();
    }
}
