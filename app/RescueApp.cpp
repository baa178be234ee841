#include "app/RescueApp.h"

#include <memory>

#include "app/RescuePageDlg.h"
#include "platform/Dialog.h"
#include "platform/MessageBox.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "res/Resources.h"

bool CRescueApp::InitInstance()
{
    if (!platform::SocketInit()) {
        platform::MessageBox(res::IDS_SOCKETS_INIT_FAILED, platform::MB_OK, res::IDS_SOCKETS_INIT_FAILED);
        return false;
    }

    for (unsigned id = res::IDD_SPLASH; id <= res::IDD_FINISH; ++id) {
        auto page = std::make_unique<CRescuePageDlg>(id);
        const int result = page->DoModal();
        // A worker that had to be abandoned may still reach into the page's job
        // records: such a page is kept for the rest of the run.
        if (platform::AbandonedWorkerCount() != 0)
            (void)page.release();
        if (result == platform::IDCANCEL)
            break;
    }
    return false;
}
