#include "app/RescuePageDlg.h"

#include "app/RescueSession.h"
#include "device/Worker.h"
#include "platform/Application.h"
#include "res/Resources.h"

using namespace res;

CRescuePageDlg::CRescuePageDlg(unsigned templateId)
    : platform::Dialog(templateId), m_nPageId(templateId)
{
    m_hIcon = platform::LoadIcon(IDI_RESCUE);
    m_dwTftpExitCode = 0;
    // Pages of the sequence start with no workers of their own; the exit confirmation
    // leaves everything as it is so that Exit still reaches the workers beneath it.
    if (templateId >= IDD_SPLASH && templateId <= IDD_FINISH) {
        g_strVersionReply.clear();
        g_pCgiThread = nullptr;
        g_pTftpThread = nullptr;
        g_pAddressThread = nullptr;
    }
}

CRescuePageDlg* CRescuePageDlg::s_pActivePage = nullptr;

CRescuePageDlg::~CRescuePageDlg()
{
    if (s_pActivePage == this)
        s_pActivePage = nullptr;
}

void CRescuePageDlg::OnTerminationSignal(int signo)
{
    if (s_pActivePage)
        s_pActivePage->ExitCleanUp();
    else
        RemoveTemporaryAddress();
    platform::QuickExit(128 + signo);
}

int CRescuePageDlg::FindDefaultRoute(std::string& address, std::uint32_t& ifIndex)
{
    return device::FindDefaultRoute(address, ifIndex);
}

void CRescuePageDlg::DoDataExchange(platform::DataExchange& dx)
{
    if (m_nPageId == IDD_UPDATE_FILE)
        dx.Radio(IDC_KEEP_SETTINGS, g_nSettingsChoice);
}

bool CRescuePageDlg::OnInitDialog()
{
    platform::Dialog::OnInitDialog();
    if (m_nPageId != IDD_CONFIRM_EXIT)
        s_pActivePage = this;
    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);
    SetHelpId(0);

    m_pEdit = GetDlgItem(IDC_EDIT_TEXT);
    m_pOkButton = GetDlgItem(platform::IDOK);
    m_pMessage = GetDlgItem(IDC_MESSAGE);
    m_pProgress = GetProgressItem(IDC_PROGRESS);

    m_osvi.dwOSVersionInfoSize = sizeof(platform::OSVERSIONINFO);
    platform::GetVersionEx(&m_osvi);

    switch (m_nPageId) {
    case IDD_SPLASH: SplashInit(); break;
    case IDD_AGREEMENT: AgreementInit(); break;
    case IDD_STATUS: StatusInit(); break;
    case IDD_UPDATE_FILE: UpdateFileInit(); break;
    case IDD_TRANSFER: TransferInit(); break;
    case IDD_RESTART_WAIT: RestartWaitInit(); break;
    case IDD_FINISH: FinishInit(); break;
    default: break;
    }
    return true;
}

void CRescuePageDlg::OnTimer(unsigned id)
{
    // Every timer event, a completion as well, ends the page timer first.
    KillTimer(m_nTimer);

    switch (m_nPageId) {
    case IDD_SPLASH:
    case IDD_RESTART_WAIT:
        RestartWaitTimer();   // m_bWaiting := 0, then the OK handler
        break;
    case IDD_AGREEMENT: AgreementTimer(); break;
    case IDD_STATUS: StatusTimer(); break;
    case IDD_TRANSFER: TransferTimer(id); break;
    default: break;
    }
}

void CRescuePageDlg::OnOK()
{
    // The transfer page has no buttons; an Enter there must not start a worker on a job
    // that is still in use, nor cut into the page's own sequence of steps.
    if (m_nPageId == IDD_TRANSFER && !TransferTakesKeyboardOk())
        return;
    PageOk();
}

void CRescuePageDlg::PageOk()
{
    switch (m_nPageId) {
    case IDD_STATUS: StatusOk(); break;
    case IDD_UPDATE_FILE: UpdateFileOk(); break;
    case IDD_TRANSFER: TransferOk(); break;
    case IDD_RESTART_WAIT: RestartWaitOk(); break;
    default: BaseOk(); break;   // 101, 102, 107, 108
    }
}

void CRescuePageDlg::OnCancel()
{
    ExitCancel();
}

void CRescuePageDlg::OnCommand(int controlId)
{
    if (controlId == IDC_BROWSE && m_nPageId == IDD_UPDATE_FILE)
        OnBrowse();
}

void CRescuePageDlg::OnPaint()
{
    if (!IsIconic()) {
        DefaultPaint();
        return;
    }
    const platform::Rect rect = GetClientRect();
    const int cxIcon = IconWidth();
    const int cyIcon = IconHeight();
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    DrawIcon(x, y, m_hIcon);
}

platform::IconHandle CRescuePageDlg::OnQueryDragIcon()
{
    return m_hIcon;
}

platform::WindowHandle CRescuePageDlg::ProgressHandle() const
{
    return m_pProgress ? m_pProgress->GetSafeHwnd() : platform::kNoWindow;
}

int CRescuePageDlg::StartCgiRequest(const char* host, const char* pathFormat, std::string* reply)
{
    return device::StartCgiRequest(m_cgiJob, g_pCgiThread, GetSafeHwnd(), ProgressHandle(), host,
                                   pathFormat, reply);
}

int CRescuePageDlg::StartTftpUpload(const char* filePath, const char* deviceAddress,
                                    const char* remoteName)
{
    return device::StartTftpUpload(m_tftpJob, g_pTftpThread, GetSafeHwnd(), ProgressHandle(),
                                   m_addressJob.bAdded, filePath, deviceAddress, remoteName, g_dwIfIndex);
}

void CRescuePageDlg::StartAddressWorker()
{
    m_addressJob.hPage = GetSafeHwnd();
    m_addressJob.bRescue = g_bRescueMode;
    m_addressJob.pOsvi = &m_osvi;
    m_addressJob.pNteContext = &g_ulNteContext;
    m_addressJob.pNteInstance = &g_ulNteInstance;
    m_addressJob.m_bAddressJobStarted = 1;
    m_addressJob.dwIfIndex = g_dwIfIndex;
    m_addressJob.hProgress = ProgressHandle();
    m_addressJob.hCancelEvent = platform::CreateRunSignal();
    m_addressJob.m_interfaceName = &g_strInterfaceName;
    device::StartWorker(device::AddressWorker, &m_addressJob, g_pAddressThread);
}

void CRescuePageDlg::ReleaseWorker(platform::WorkerThread*& reference, platform::EventHandle& event)
{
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
}
