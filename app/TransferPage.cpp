// Page 105: backup and upgrade-mode requests, the temporary address, then the upload,
// one worker at a time, each started from the completion of the one before.
#include <algorithm>
#include <limits>

#include "app/RescuePageDlg.h"
#include "app/RescueSession.h"
#include "app/Text.h"
#include "device/Worker.h"
#include "platform/File.h"
#include "platform/MessageBox.h"
#include "res/InterfaceMessages.h"
#include "res/Resources.h"

using namespace res;

namespace {
// Top of the bar's range for a file of length bytes: one unit per block plus room for
// the address worker's steps.
int TransferRangeTop(std::uint32_t length)
{
    return static_cast<int>(length / 512 + 3400);
}
}  // namespace

void CRescuePageDlg::TransferInit()
{
    m_nTimer = SetTimer(device::TIMER_PAGE, 0);
}

void CRescuePageDlg::TransferTimer(unsigned id)
{
    if (id == device::DONE_TFTP) {
        // The worker ends right after it posts; its exit code is the upload's result.
        m_dwTftpExitCode = platform::kExitAbandoned;
        if (g_pTftpThread) {
            platform::JoinWorkerThread(g_pTftpThread, 4000);
            m_dwTftpExitCode = platform::GetWorkerExitCode(g_pTftpThread);
        }
        ReleaseWorker(g_pTftpThread, m_tftpJob.hCancelEvent);
        if (m_dwTftpExitCode != 0) {
            platform::MessageBox(IDS_TRANSFER_ERROR, platform::MB_OK, 0);
            // The program ends here: the PC's network is left as it was found.
            RemoveTemporaryAddress();
            BaseCancel();
        } else {
            BaseOk();
        }
        return;
    }
    if (id == device::DONE_ADDRESS) {
        ReleaseWorker(g_pAddressThread, m_addressJob.hCancelEvent);
        // The upload waits for carrier on the interface the address went to.
        if (m_addressJob.m_chosenIfIndex != 0)
            g_dwIfIndex = m_addressJob.m_chosenIfIndex;
        if (m_addressJob.bDone == 1 && m_addressJob.m_interfaceChoice != device::kInterfaceChosen) {
            // No interface to use: the page holds as it does for a file error. Enter starts
            // the address worker again, Esc leads to the exit confirmation.
            const std::string& names = m_addressJob.m_interfaceNames;
            const std::string text = m_addressJob.m_interfaceChoice == device::kInterfaceSeveral
                ? res::SeveralInterfacesMessage(names)
                : m_addressJob.m_interfaceChoice == device::kInterfaceUnknownName ? res::UnknownInterfaceMessage(names)
                                                                                 : res::NoInterfaceMessage();
            m_addressJob.m_bAddressJobStarted = 0;
            m_addressJob.bDone = 0;
            platform::MessageBoxText(text, platform::MB_OK | platform::MB_ICONSTOP, 0);
            return;
        }
        TransferOk();
        return;
    }
    // The page timer's first tick or DONE_CGI.
    m_firstTickSeen = true;
    ReleaseWorker(g_pCgiThread, m_cgiJob.hCancelEvent);
    TransferOk();
}

bool CRescuePageDlg::TransferTakesKeyboardOk() const
{
    // Only the page's own events move it on while it starts or while a worker runs; an
    // Enter on a held page (the file could not be opened) tries the file again.
    return m_firstTickSeen && !g_pCgiThread && !g_pAddressThread && !g_pTftpThread
        && m_tftpJob.bStarted.load() == 0;
}

void CRescuePageDlg::TransferOk()
{
    if (m_tftpJob.bStarted.load() == 1)
        return;

    // Whatever the upload would refuse is found here, before the device is asked for
    // anything: a refusal after the upgrade-mode request leaves a device waiting for a file.
    std::uint64_t length = 0;
    std::string error;
    if (!platform::CheckUpdateFile(g_strUpdateFilePath, device::kTftpMaxFileLength,
                                   device::kTftpMaxRemoteName, length, error)) {
        platform::MessageBoxText(error, platform::MB_OK | platform::MB_ICONSTOP, 0);
        return;
    }
    m_strRemoteName = FileNameOfPath(g_strUpdateFilePath);
    const auto length32 = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(length, std::numeric_limits<std::uint32_t>::max()));

    if (m_pProgress) {
        m_pProgress->SetRange32(0, TransferRangeTop(length32));
        m_pProgress->SetStep(1);
    }

    if (g_bRescueMode != 0 || m_cgiJob.m_bUpgradeModeRequested == 1) {
        if (m_addressJob.m_bAddressJobStarted == 0)
            StartAddressWorker();
        if (m_addressJob.bDone == 1)
            StartTftpUpload(g_strUpdateFilePath.c_str(), g_strDeviceDefaultAddress.c_str(),
                            m_strRemoteName.c_str());
        return;
    }

    if (m_pProgress) {
        int lower = 0, upper = 0;
        m_pProgress->GetRange(lower, upper);
        m_pProgress->SetRange32(lower, upper + 2000);
    }
    if (g_nSettingsChoice == 0 && m_cgiJob.m_bBackupRequested == 0) {
        StartCgiRequest(g_strDeviceAddress.c_str(), device::kBackupCfgPath, &m_strBackupReply);
        m_cgiJob.m_bBackupRequested = 1;
    } else {
        StartCgiRequest(g_strDeviceAddress.c_str(), device::kUpgradeModePath, &m_strUpgradeModeReply);
        m_cgiJob.m_bUpgradeModeRequested = 1;
        if (m_pProgress)
            m_pProgress->StepIt();
    }
}
