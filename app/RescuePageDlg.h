// The one page class of the wizard: every page, and the exit confirmation, is an
// instance of it for one template id. The frame runs the steps all pages share and hands
// each event to the page's branch, as the page's row of the dispatch table names it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/CgiRequest.h"
#include "device/RouteAddress.h"
#include "device/TftpUpload.h"
#include "platform/Dialog.h"
#include "platform/File.h"
#include "platform/System.h"

class CRescuePageDlg : public platform::Dialog {
public:
    explicit CRescuePageDlg(unsigned templateId);
    ~CRescuePageDlg() override;

    // SIGINT, SIGTERM or SIGHUP: the clean-up of Exit on the page being shown, then the
    // end of the program.
    static void OnTerminationSignal(int signalNumber);

    // The page of the sequence being shown (beneath the exit confirmation while that
    // is open), or null; for drivers and tests.
    static CRescuePageDlg* ActivePage() { return s_activePage; }

    // The main table's IPv4 default route with the lowest metric. Found: writes its next
    // hop as dotted text into address and its interface into ifIndex, returns 0.
    // Otherwise returns 1 and writes neither. Uses no page state.
    static int FindDefaultRoute(std::string& address, std::uint32_t& ifIndex);

    // Read-only views for tests and drivers.
    unsigned PageId() const { return m_nPageId; }
    const device::CgiRequestJob& CgiJob() const { return m_cgiJob; }
    const device::TftpUploadJob& TftpJob() const { return m_tftpJob; }
    const device::AddressJob& AddressJobRecord() const { return m_addressJob; }

protected:
    void DoDataExchange(platform::DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;        // the OK event of the platform: button or Enter
    void OnCancel() override;    // Cancel button, Esc, close box
    void OnTimer(unsigned id) override;
    void OnCommand(int controlId) override;
    void OnPaint() override;
    platform::IconHandle OnQueryDragIcon() override;

private:
    // One row of the dispatch table: what each event runs on one page. A null handler
    // takes the default given with it.
    struct PageBranches {
        unsigned templateId = 0;
        void (CRescuePageDlg::*init)() = nullptr;                  // null: nothing
        void (CRescuePageDlg::*timer)(unsigned id) = nullptr;      // null: nothing
        void (CRescuePageDlg::*ok)() = nullptr;                    // null: BaseOk
        void (CRescuePageDlg::*cancel)() = nullptr;                // null: ExitCancel
        bool (CRescuePageDlg::*takesKeyboardOk)() const = nullptr; // null: every OK event
        bool inSequence = false;          // one of the wizard's pages, not the confirmation
        bool exchangesSettings = false;   // data exchange of the settings radios
        bool browses = false;             // IDC_BROWSE opens the file-open dialog
        bool ownsUploadImage = false;     // Exit frees the image of an abandoned upload
    };
    // The row of a template id; a row of defaults for an id the table lacks.
    static const PageBranches& BranchesOf(unsigned templateId);

    void BaseOk() { platform::Dialog::OnOK(); }
    void BaseCancel() { platform::Dialog::OnCancel(); }

    void OnBrowse();
    int StartCgiRequest(const char* host, const char* pathFormat, std::string* reply);
    int StartTftpUpload(const char* filePath, const char* deviceAddress, const char* remoteName);
    void StartAddressWorker();
    // The completion convention's release of a finished worker.
    static void ReleaseWorker(platform::WorkerThread*& reference, platform::EventHandle& event);
    platform::WindowHandle ProgressHandle() const;

    // Page branches, in the source file of their page.
    void SplashInit();
    void SplashTimer(unsigned id);
    void AgreementInit();
    void AgreementTimer(unsigned id);
    void StatusInit();
    void StatusTimer(unsigned id);
    void StatusOk();
    void SetOkLabel(unsigned stringId);
    void UpdateFileInit();
    void UpdateFileOk();
    void TransferInit();
    void TransferTimer(unsigned id);
    void TransferOk();
    bool TransferTakesKeyboardOk() const;
    // The page holds with a stop box saying what failed and what to do; returns false.
    bool TransferHeld(const std::string& what, const std::string& message);
    // The line after "Zembrik error!": why the upload failed and what to do next.
    std::string UploadFailureCause() const;
    // The address worker could not choose the interface (several could lead to the device,
    // or none has a link): the page asks the person in its list. False when the PC has no
    // interface to list.
    bool ShowInterfaceChoice(bool several, const std::string& candidates);
    // Takes the list's choice (false when no line is selected) and puts the page back.
    bool TakeInterfaceChoice();
    // The name the address worker goes by: --interface, else the one chosen in the list;
    // empty: the worker finds the interface.
    const std::string& InterfaceNameForWorker() const;
    void RestartWaitInit();
    void RestartWaitTimer(unsigned id);
    void RestartWaitOk();
    void ShowTimeWaited();
    // The addresses the restart wait asks in turn.
    std::vector<std::string> RestartHosts() const;
    void FinishInit();
    void ExitCancel();
    void ExitWithoutConfirmation();
    void ExitCleanUp();

    static CRescuePageDlg* s_activePage;   // the page of the sequence being shown

    std::uint32_t m_nTimer = 0;
    std::string m_strUpgradeModeReply;
    std::string m_strBackupReply;
    platform::IconHandle m_hIcon = nullptr;
    std::uint32_t m_nPageId;
    const PageBranches& m_branches;   // the row of m_nPageId
    platform::Control* m_pEdit = nullptr;
    platform::Control* m_pMessage = nullptr;
    platform::Control* m_pOkButton = nullptr;
    platform::OSVERSIONINFO m_osvi{};
    device::CgiRequestJob m_cgiJob;
    device::TftpUploadJob m_tftpJob;
    device::AddressJob m_addressJob;
    platform::ProgressCtrl* m_pProgress = nullptr;
    std::uint32_t m_dwTftpExitCode = 0;
    std::string m_strRemoteName;
    bool m_firstTickSeen = false;   // page 105: keyboard OK waits for the page's own start
    platform::FileIdentity m_checkedFile;   // page 105: the update file as checked; the upload sends only it
    std::uint32_t m_readyIfIndex = 0;       // page 105: the interface the helper's check passed on, 0 none yet
    std::string m_addressProblem;           // page 105: why the temporary address was not added, or empty
    std::vector<std::string> m_listedInterfaces;   // page 105: the names of the list's lines, empty while no list is shown
    std::string m_chosenInterface;          // page 105: the interface chosen in the list, or empty
    std::string m_notice;                   // page 105: the wait notice, shown again after the choice
    std::int64_t m_waitStartedMicros = 0;   // page 106: when the wait began (monotonic clock)
    unsigned m_secondsShown = ~0u;          // page 106: the seconds the page shows
    bool m_pausing = false;                 // page 106: the pause after an answer without a version
    std::int64_t m_pauseUntilMicros = 0;
    std::size_t m_restartRequests = 0;      // page 106: requests started
    std::string m_restartHost;              // page 106: host of the request out (its text must outlive it)
};

// Takes the temporary address off the interface again, if one was added.
void RemoveTemporaryAddress();
