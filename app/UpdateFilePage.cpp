// Page 104: the update file and the settings choice.
#include "app/RescuePageDlg.h"
#include "app/RescueSession.h"
#include "res/Resources.h"
#include "platform/File.h"
#include "platform/FileDialog.h"

using namespace res;

namespace {
constexpr char kUpdateFilePrefix[] = "NRVA";   // the pattern "NRVA*" (current or download folder)
constexpr char kAllFilesFilter[] = "All Files (*.*)|*.*||";
}  // namespace

void CRescuePageDlg::UpdateFileInit()
{
    std::string found;
    // Only a regular file is offered: a folder, a link or a device node named NRVA... is
    // not an update file. Started from the desktop (in the home folder), the download
    // folder is looked in first.
    if (platform::FindUpdateFile(kUpdateFilePrefix, found))
        g_strUpdateFilePath = found;
    if (m_pEdit)
        m_pEdit->SetWindowText(g_strUpdateFilePath);

    if (g_bRescueMode == 0) {
        platform::Control* keep = GetDlgItem(IDC_KEEP_SETTINGS);
        platform::Control* defaults = GetDlgItem(IDC_DEFAULT_SETTINGS);
        for (platform::Control* radio : {keep, defaults}) {
            if (radio) {
                radio->ShowWindow(platform::SW_SHOW);
                radio->EnableWindow(true);
            }
        }
        if (keep)
            keep->SetCheck(platform::BST_UNCHECKED);
        if (defaults)
            defaults->SetCheck(platform::BST_CHECKED);
    }
}

void CRescuePageDlg::OnBrowse()
{
    std::string chosen;
    if (platform::FileOpenDialog(this, "", g_strUpdateFilePath, true, kAllFilesFilter, chosen))
        g_strUpdateFilePath = chosen;
    if (m_pEdit)
        m_pEdit->SetWindowText(g_strUpdateFilePath);
}

void CRescuePageDlg::UpdateFileOk()
{
    if (g_strUpdateFilePath.empty()) {
        OnBrowse();
        return;
    }
    BaseOk();
}
