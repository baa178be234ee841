// Page 105: backup and upgrade-mode requests, the temporary address, then the upload,
// one worker at a time, each started from the completion of the one before.
#include <algorithm>
#include <limits>

#include "app/RescuePageDlg.h"
#include "app/RescueSession.h"
#include "app/Text.h"
#include "device/RouteAddress.h"
#include "device/Worker.h"
#include "platform/Controls.h"
#include "platform/File.h"
#include "platform/Link.h"
#include "platform/MessageBox.h"
#include "platform/Neighbour.h"
#include "platform/Net.h"
#include "platform/NetCheck.h"
#include "platform/Trace.h"
#include "platform/Udp.h"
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

std::string InterfaceNameOf(std::uint32_t ifIndex)
{
    for (const platform::LinkFacts& link : platform::ListLinks())
        if (link.ifIndex == ifIndex)
            return link.name;
    return std::to_string(ifIndex);
}

// What the helper's check says against adding the address on ifIndex, as the page tells
// it; empty when the helper may add it there. why receives the helper's own words.
std::string AddressHelperProblem(std::uint32_t ifIndex, std::string& why)
{
    switch (platform::CheckAddressHelper(ifIndex, why)) {
    case platform::kNetOk: return std::string();
    case platform::kNetNotPermitted: return res::AddressNotPermittedMessage(platform::AddressHelperInUse());
    case platform::kNetHelperMissing: return res::AddressHelperMissingMessage();
    case platform::kNetNoInterface: return res::InterfaceUnusableMessage(InterfaceNameOf(ifIndex));
    default: return res::AddressCheckFailedMessage(why.empty() ? std::string("the helper failed") : why);
    }
}

// Whether the wizard can change the PC as the update needs, before the device is asked
// to change anything: the interface (name: given with --interface or chosen in the page's
// list; else the route's) exists and
// can take the address, and the helper may add it there. Empty when ready; otherwise
// what failed and what to do. ifIndex receives the interface checked, 0 when none is known
// yet (a rescue without a route: the address worker finds it, and it is checked then).
std::string ReadinessProblem(const std::string& name, std::uint32_t routeIfIndex, std::uint32_t& ifIndex)
{
    ifIndex = routeIfIndex;
    if (!name.empty()) {
        const std::vector<platform::LinkFacts> links = platform::ListLinks();
        const auto named = std::find_if(links.begin(), links.end(),
                                        [&name](const platform::LinkFacts& l) { return l.name == name; });
        if (named == links.end())
            return res::UnknownInterfaceMessage(name);
        if (!named->up || named->kind == platform::LinkKind::Loopback)
            return res::InterfaceUnusableMessage(name);
        ifIndex = named->ifIndex;
    }
    if (ifIndex == 0)
        return std::string();
    std::string why;
    return AddressHelperProblem(ifIndex, why);
}

// One line for the timeline.
std::string OneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

res::ListedLinkKind ListedKind(platform::LinkKind kind)
{
    switch (kind) {
    case platform::LinkKind::Wired: return res::ListedLinkKind::Wired;
    case platform::LinkKind::Wireless: return res::ListedLinkKind::Wireless;
    default: return res::ListedLinkKind::Virtual;
    }
}

// The first name of the worker's comma-separated candidates.
std::string FirstCandidate(const std::string& candidates)
{
    std::string first = candidates.substr(0, candidates.find(','));
    const std::size_t begin = first.find_first_not_of(' ');
    const std::size_t end = first.find_last_not_of(' ');
    return begin == std::string::npos ? std::string() : first.substr(begin, end - begin + 1);
}
}  // namespace

const std::string& CRescuePageDlg::InterfaceNameForWorker() const
{
    // A name given with --interface decides in every case.
    return g_interfaceName.empty() ? m_chosenInterface : g_interfaceName;
}

bool CRescuePageDlg::ShowInterfaceChoice(bool several, const std::string& candidates)
{
    platform::ListCtrl* list = platform::GetListItem(*this, IDC_INTERFACE_LIST);
    if (!list || !m_pMessage)
        return false;
    std::vector<std::string> names;
    list->ResetContent();
    const std::string first = FirstCandidate(candidates);
    int selected = 0;
    for (const platform::LinkFacts& link : platform::ListLinks()) {
        if (link.kind == platform::LinkKind::Loopback)
            continue;
        if (link.name == first)
            selected = static_cast<int>(names.size());
        list->AddString(res::InterfaceListLine(link.name, ListedKind(link.kind), link.up, link.carrier));
        names.push_back(link.name);
    }
    if (names.empty())
        return false;
    m_listedInterfaces = std::move(names);
    if (m_notice.empty())
        m_notice = m_pMessage->GetWindowText();
    m_pMessage->SetWindowText(res::InterfaceChoicePrompt(several, !candidates.empty()));
    if (m_pProgress)
        m_pProgress->ShowWindow(platform::SW_HIDE);
    list->ShowWindow(platform::SW_SHOW);
    list->SetCurSel(selected);
    list->SetFocus();
    platform::Trace("transfer: the person chooses the interface in the page's list");
    return true;
}

bool CRescuePageDlg::TakeInterfaceChoice()
{
    platform::ListCtrl* list = platform::GetListItem(*this, IDC_INTERFACE_LIST);
    const int index = list ? list->GetCurSel() : -1;
    if (index < 0 || static_cast<std::size_t>(index) >= m_listedInterfaces.size())
        return false;
    m_chosenInterface = m_listedInterfaces[static_cast<std::size_t>(index)];
    m_listedInterfaces.clear();
    list->ShowWindow(platform::SW_HIDE);
    list->ResetContent();
    m_pMessage->SetWindowText(m_notice);
    if (m_pProgress)
        m_pProgress->ShowWindow(platform::SW_SHOW);
    platform::Trace("transfer: interface " + m_chosenInterface + " chosen in the page's list");
    return true;
}

bool CRescuePageDlg::TransferHeld(const std::string& what, const std::string& message)
{
    platform::Trace("transfer: " + what + ": " + OneLine(message) + " (the page holds; Enter tries again)");
    platform::MessageBoxText(message, platform::MB_OK | platform::kIconStop, 0);
    return false;
}

std::string CRescuePageDlg::UploadFailureCause() const
{
    const device::TftpUploadJob& job = m_tftpJob;
    using R = device::TftpEndReason;
    if (job.fileChanged)
        return res::UploadFileCause(res::FileChangedMessage(g_strUpdateFilePath));
    switch (job.endReason) {
    case R::FileNotFound:
    case R::FileBadPath:
    case R::FileTooManyOpen:
    case R::FileAccessDenied:
    case R::FileSharingViolation:
    case R::FileTooLarge:
    case R::FileReadFailed:
    case R::FileOther:
    case R::NameTooLong: {
        std::uint64_t length = 0;
        std::string message;
        if (platform::CheckUpdateFile(g_strUpdateFilePath, device::kTftpMaxFileLength, device::kTftpMaxRemoteName,
                                      length, message))
            message = g_strUpdateFilePath + " could not be read.";
        return res::UploadFileCause(message);
    }
    case R::DeviceError:
        return res::UploadRefusedCause(IsolatedDeviceText(job.deviceErrorText));
    case R::NoCarrier:
        return res::UploadLinkGoneCause();
    case R::ShortDatagram:
    case R::WrongOpcode:
    case R::WrongBlock:
    case R::MessageTooLong:
        return res::UploadProtocolCause();
    default:
        break;
    }
    if (!m_addressProblem.empty())
        return res::UploadAddressCause(m_addressProblem);
    // The device is on the link (the kernel knows its hardware address) but nothing of
    // it came back, or a rule of this PC refused our packets on the way out.
    if (platform::IsFirewallSendError(job.sendError)
        || (!job.deviceAnswered && platform::DeviceNeighbourKnown(g_dwIfIndex)))
        return res::UploadFirewallCause();
    return res::UploadNoAnswerCause();
}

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
            // The classic first line, then why and what to do next.
            std::string text;
            LoadString(IDS_TRANSFER_ERROR, text);
            const std::string cause = UploadFailureCause();
            platform::Trace("result: Zembrik error: " + OneLine(cause));
            platform::MessageBoxText(text + "\n\n" + cause, platform::MB_OK, 0);
            g_exitCode = 1;
            // The program ends here: the PC's network is left as it was found.
            RemoveTemporaryAddress();
            BaseCancel();
        } else {
            BaseOk();
        }
        return;
    }
    if (id == device::DONE_ADDRESS) {
        unsigned addressExit = 0;
        if (g_pAddressThread) {
            platform::JoinWorkerThread(g_pAddressThread, 4000);
            addressExit = platform::GetWorkerExitCode(g_pAddressThread);
        }
        ReleaseWorker(g_pAddressThread, m_addressJob.hCancelEvent);
        // The upload waits for carrier on the interface the address went to.
        if (m_addressJob.chosenIfIndex != 0)
            g_dwIfIndex = m_addressJob.chosenIfIndex;
        if (m_addressJob.bDone == 1 && m_addressJob.interfaceChoice != device::kInterfaceChosen) {
            // No interface to use: the page holds as it does for a file error. Where the
            // person can tell (several could lead to the device, or none has a link), the
            // page lists the PC's interfaces and Enter starts the address worker again with
            // the one chosen; otherwise a message says what to do and Enter starts it again
            // as it was. Esc leads to the exit confirmation.
            const std::string& names = m_addressJob.interfaceNames;
            const int choice = m_addressJob.interfaceChoice;
            m_addressJob.m_bAddressJobStarted = 0;
            m_addressJob.bDone = 0;
            const bool askable = choice == device::kInterfaceSeveral || choice == device::kInterfaceNone;
            if (askable && InterfaceNameForWorker().empty()
                && ShowInterfaceChoice(choice == device::kInterfaceSeveral, names))
                return;
            const std::string text = choice == device::kInterfaceSeveral ? res::SeveralInterfacesMessage(names)
                : choice == device::kInterfaceUnknownName                ? res::UnknownInterfaceMessage(names)
                                                                         : res::NoInterfaceMessage();
            platform::MessageBoxText(text, platform::MB_OK | platform::kIconStop, 0);
            return;
        }
        if (m_addressJob.bDone == 1 && m_addressJob.chosenIfIndex != 0 && m_readyIfIndex == 0) {
            // A rescue that found its interface only now: the helper's check on it, before
            // the upload. A refusal holds the page; Enter runs the address worker again.
            std::string why;
            const std::string problem = AddressHelperProblem(m_addressJob.chosenIfIndex, why);
            if (!problem.empty()) {
                RemoveTemporaryAddress();
                m_addressJob.m_bAddressJobStarted = 0;
                m_addressJob.bDone = 0;
                // Enter then asks again, rather than insist on an interface that failed.
                m_chosenInterface.clear();
                TransferHeld("not ready to upload", problem);
                return;
            }
            m_readyIfIndex = m_addressJob.chosenIfIndex;
        }
        m_addressProblem.clear();
        if (m_addressJob.bDone == 1 && addressExit == device::kAddFailedExitCode) {
            // The upload goes on (a 192.168.253.10 set by hand serves as well); should it
            // fail, this is the first thing to tell.
            std::string why;
            if (platform::CheckAddressHelper(m_addressJob.chosenIfIndex, why) != platform::kNetOk)
                m_addressProblem = why.empty() ? std::string("the helper may not add it") : why;
            platform::Trace("the temporary address was not added"
                            + (m_addressProblem.empty() ? std::string() : ": " + m_addressProblem));
        }
        TransferOk();
        return;
    }
    // The page timer's first tick or DONE_CGI.
    m_firstTickSeen = true;
    const bool cgiEnded = g_pCgiThread != nullptr;
    ReleaseWorker(g_pCgiThread, m_cgiJob.hCancelEvent);
    if (cgiEnded && m_cgiJob.m_bBackupRequested == 1 && m_cgiJob.m_bUpgradeModeRequested == 0
        && m_cgiJob.end != device::CgiEnd::Answered) {
        // Without a backup the upgrade would lose the settings the person chose to keep:
        // nothing more goes to the device. Enter asks for the backup again, Esc leaves.
        m_cgiJob.m_bBackupRequested = 0;
        const std::string why = m_cgiJob.end == device::CgiEnd::StatusOther
            ? "it answered with HTTP status " + std::to_string(m_cgiJob.dwResult)
            : m_cgiJob.end == device::CgiEnd::Failed
                ? "it did not answer (" + WithoutBidiControls(m_strBackupReply) + ")"
                : std::string("the request was stopped");
        TransferHeld("backup failed", res::BackupFailedMessage(why));
        return;
    }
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
    // The page lists the interfaces: Enter takes the one selected.
    if (!m_listedInterfaces.empty() && !TakeInterfaceChoice())
        return;

    // Whatever the upload would refuse is found here, before the device is asked for
    // anything: a refusal after the upgrade-mode request leaves a device waiting for a file.
    std::uint64_t length = 0;
    std::string error;
    if (!platform::CheckUpdateFile(g_strUpdateFilePath, device::kTftpMaxFileLength,
                                   device::kTftpMaxRemoteName, length, error, &m_checkedFile)) {
        platform::MessageBoxText(error, platform::MB_OK | platform::kIconStop, 0);
        return;
    }
    // The PC too, before the first request that changes the device (or, on the rescue
    // path, before the address worker): a device left in upgrade mode by a wizard that
    // then cannot add its address waits for a file that never comes.
    const bool beforeDeviceChange = g_bRescueMode != 0
        ? m_addressJob.m_bAddressJobStarted == 0
        : m_cgiJob.m_bBackupRequested == 0 && m_cgiJob.m_bUpgradeModeRequested == 0;
    if (beforeDeviceChange) {
        std::uint32_t ifIndex = 0;
        const std::string problem = ReadinessProblem(InterfaceNameForWorker(), g_dwIfIndex, ifIndex);
        if (!problem.empty()) {
            m_chosenInterface.clear();
            TransferHeld("not ready", problem);
            return;
        }
        m_readyIfIndex = ifIndex;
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
                            m_strRemoteName.c_str());   // sends only the file checked above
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
