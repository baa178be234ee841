// zembrik-gallery: renders the pages offscreen to PNG files, one file per state.
//
//   zembrik-gallery OUTDIR [NAME...]
//
// Each state is a row of kStates: the file name, the template, and what to do to the
// controls once the page is shown (as a page's own handlers would). A new state is one
// more row. With names given, only those states are drawn.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/Dialog.h"
#include "platform/MessageBox.h"
#include "res/Resources.h"

using platform::Control;
using platform::Dialog;

namespace {

// Draws dialog pages and message boxes offscreen and saves each as a PNG named after its state.
// main walks kStates, builds a fresh GalleryPage for each wanted row and runs it modally; the
// page's first timer tick applies the row's adjust function, grabs the widget and ends the dialog.
// The helpers below put controls into the condition a running program would give them. Message
// boxes have no page class, so main catches those with a single-shot timer set before the box
// opens. Failures are counted and the remaining states still drawn.
struct State {
    const char* name;
    unsigned templateId;
    std::function<void(Dialog&)> adjust;   // may be empty
};

std::string Text(unsigned id)
{
    std::string text;
    res::LoadString(id, text);
    return text;
}

// The one "%s" of a page's format, replaced.
std::string Format(std::string format, const std::string& arg)
{
    // Only the first "%s" is replaced, so one inside arg stays as it is: "v%s" with "2.10" finds
    // position 1, swaps two characters and gives "v2.10". A format without a placeholder comes
    // back unchanged.
    const auto at = format.find("%s");
    if (at != std::string::npos)
        format.replace(at, 2, arg);
    return format;
}

void SetText(Dialog& page, int id, const std::string& text)
{
    if (Control* c = page.GetDlgItem(id))
        c->SetWindowText(text);
}

void Offer(Dialog& page, int id, const std::string& label = "")
{
    Control* c = page.GetDlgItem(id);
    if (!c)
        return;
    // An empty label keeps the caption the control already has.
    if (!label.empty())
        c->SetWindowText(label);
    c->ShowWindow(platform::SW_SHOW);
    c->EnableWindow(true);
}

void FillAgreement(Dialog& page)
{
    std::string text;
    // Both ends are included, and the pieces are joined in id order with nothing between them, so
    // the ids must run without gaps in reading order.
    for (unsigned id = res::IDS_AGREEMENT_FIRST; id <= res::IDS_AGREEMENT_LAST; ++id)
        text += Text(id);
    Control* edit = page.GetDlgItem(res::IDC_EDIT_TEXT);
    edit->SetWindowText(text);
    // The caret goes to the start before scrolling to it, so the picture shows the beginning of
    // the text.
    edit->SetSel(0, 0);
    edit->ScrollCaret();
}

void EnlargeMessage(Dialog& page)
{
    Control* message = page.GetDlgItem(res::IDC_MESSAGE);
    platform::Rect r = message->GetWindowPlacement();
    // Doubles the current value, so a second call on the same page would make it four times the
    // original. Each state that uses this calls it once, on its own page.
    r.bottom *= 2;
    message->SetWindowPlacement(r);
}

void StatusRescue(Dialog& page, int step)
{
    page.GetDlgItem(res::IDC_PROGRESS)->ShowWindow(platform::SW_HIDE);
    EnlargeMessage(page);
    // Step 0 is the opening message; steps 1 to 3 map to IDS_RESCUE_STEP1 plus 0 to 2, so those
    // string ids must be consecutive.
    SetText(page, res::IDC_MESSAGE, Text(step == 0 ? res::IDS_STATUS_BROKEN : res::IDS_RESCUE_STEP1 + static_cast<unsigned>(step) - 1));
    Offer(page, platform::IDOK, Text(step == 0 ? res::IDS_RESCUE_BUTTON : res::IDS_NEXT_BUTTON));
    // Comes after Offer, because a hidden or disabled control cannot take the focus.
    page.GetDlgItem(platform::IDOK)->SetFocus();
}

void Progress(Dialog& page, int lower, int upper, int pos)
{
    platform::ProgressCtrl* bar = page.GetProgressItem(res::IDC_PROGRESS);
    // The range is set first so that pos is read against it: 0 to 16416 at 6000 fills about 37
    // percent.
    bar->SetRange32(lower, upper);
    bar->SetPos(pos);
}

// Names serve as file names and as command-line filters, so they must be unique, or a later
// picture overwrites an earlier one.
const std::vector<State> kStates = {
    {"page-101", res::IDD_SPLASH, {}},
    {"page-102", res::IDD_AGREEMENT, FillAgreement},
    {"page-103", res::IDD_STATUS, [](Dialog& p) { Progress(p, 0, 4, 2); }},
    {"page-103-upgrade", res::IDD_STATUS,
     [](Dialog& p) {
         p.GetDlgItem(res::IDC_PROGRESS)->ShowWindow(platform::SW_HIDE);
         EnlargeMessage(p);
         SetText(p, res::IDC_MESSAGE, Format(Text(res::IDS_STATUS_UPGRADE), "2.10"));
         Offer(p, platform::IDOK);
         p.GetDlgItem(platform::IDOK)->SetFocus();
     }},
    {"page-103-rescue", res::IDD_STATUS, [](Dialog& p) { StatusRescue(p, 0); }},
    {"page-103-rescue-step1", res::IDD_STATUS, [](Dialog& p) { StatusRescue(p, 1); }},
    {"page-103-rescue-step2", res::IDD_STATUS, [](Dialog& p) { StatusRescue(p, 2); }},
    {"page-103-rescue-step3", res::IDD_STATUS, [](Dialog& p) { StatusRescue(p, 3); }},
    {"page-104", res::IDD_UPDATE_FILE,
     [](Dialog& p) {
         SetText(p, res::IDC_EDIT_TEXT, "/home/user/Downloads/NRVA-2.20-update.img");
         Offer(p, res::IDC_KEEP_SETTINGS);
         Offer(p, res::IDC_DEFAULT_SETTINGS);
         p.GetDlgItem(res::IDC_DEFAULT_SETTINGS)->SetCheck(platform::BST_CHECKED);
     }},
    {"page-104-rescue", res::IDD_UPDATE_FILE,
     [](Dialog& p) { SetText(p, res::IDC_EDIT_TEXT, "/home/user/Downloads/NRVA-2.20-update.img"); }},
    {"page-105", res::IDD_TRANSFER, [](Dialog& p) { Progress(p, 0, 16384 + 32, 6000); }},
    {"page-106", res::IDD_RESTART_WAIT, [](Dialog& p) { Progress(p, 0, 512, 130); }},
    {"page-107", res::IDD_FINISH,
     [](Dialog& p) {
         // The format is the control's own text from the template, not a separate string.
         SetText(p, res::IDC_MESSAGE, Format(p.GetDlgItem(res::IDC_MESSAGE)->GetWindowText(), "2.20"));
     }},
    {"page-108", res::IDD_CONFIRM_EXIT, {}},
};

// Shows the page, lets the state adjust it at its first tick, then grabs it.
class GalleryPage final : public Dialog {
public:
    GalleryPage(const State& state, QString file) : Dialog(state.templateId), m_state(state), m_file(std::move(file)) {}
    bool m_saved = false;

protected:
    bool OnInitDialog() override
    {
        Dialog::OnInitDialog();
        // The zero-delay tick is handled once the dialog's event loop runs, not inside this call.
        SetTimer(1, 0);
        return true;
    }
    void OnTimer(unsigned) override
    {
        // Stopped first so that adjust and the grab run once; a second tick would enlarge the
        // message again.
        KillTimer(1);
        // Calling an empty std::function throws, and rows such as page-101 have none.
        if (m_state.adjust)
            m_state.adjust(*this);
        auto* widget = static_cast<QWidget*>(NativeWidget());
        // Measured after adjust, since that changes texts, sizes and visibility.
        ReportClippedTexts(widget);
        // False when the file cannot be written. The dialog still ends with IDOK, so main checks
        // this flag as well.
        m_saved = widget->grab().save(m_file, "PNG");
        EndDialog(platform::IDOK);
    }
    // The gallery takes no input.
    void OnOK() override {}
    void OnCancel() override {}

private:
    // A static text that needs more lines than its rectangle holds is cut off.
    void ReportClippedTexts(QWidget* widget) const
    {
        for (QLabel* label : widget->findChildren<QLabel*>()) {
            if (label->isHidden() || !label->pixmap().isNull() || label->text().isEmpty())
                continue;
            // Height the text needs at the label's present width: 48 needed in a label 32 high is
            // reported as 32 of 48. This is a warning and does not count as a failure.
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height())
                std::fprintf(stderr, "zembrik-gallery: %s: text of %s cut off (%d of %d pixels shown)\n",
                             m_state.name, qPrintable(label->objectName()), label->height(), needed);
        }
    }

    // A reference, so the State must outlive the page; main passes elements of the constant
    // kStates.
    const State& m_state;
    QString m_file;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: zembrik-gallery OUTDIR [NAME...]\nStates:");
        for (const State& s : kStates)
            std::fprintf(stderr, " %s", s.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    // Must be set before QApplication is constructed, which picks the platform plugin. A value
    // already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "zembrik-gallery: cannot make %s\n", argv[1]);
        return 1;
    }
    // With only OUTDIR given the range is empty, which means that everything is drawn.
    std::vector<std::string> wanted(argv + 2, argv + argc);
    int failures = 0;
    for (const State& state : kStates) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), state.name) == wanted.end())
            continue;
        const QString file = QDir(outDir).filePath(QString::fromLatin1(state.name) + QStringLiteral(".png"));
        GalleryPage page(state, file);
        if (page.DoModal() != platform::IDOK || !page.m_saved) {
            std::fprintf(stderr, "zembrik-gallery: %s: not drawn\n", state.name);
            ++failures;
            continue;
        }
        std::printf("%s\n", qPrintable(file));
    }

    // The two message boxes a page shows: the failed upload and the file error.
    struct Box {
        const char* name;
        std::function<void()> show;
    };
    const std::vector<Box> boxes = {
        {"messagebox-transfer-error",
         [] { platform::MessageBox(res::IDS_TRANSFER_ERROR, platform::MB_OK, 0); }},
        {"messagebox-file-error",
         [] {
             platform::MessageBoxText("/home/user/Downloads/NRVA-2.20-update.img was not found.",
                                      platform::MB_OK | platform::kIconStop, 0);
         }},
    };
    for (const Box& box : boxes) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), box.name) == wanted.end())
            continue;
        const QString file = QDir(outDir).filePath(QString::fromLatin1(box.name) + QStringLiteral(".png"));
        bool saved = false;
        // Armed before show, which blocks in the box's own event loop where this fires. Accepting
        // the box lets show return, and the captured locals are still alive then. If no message
        // box is active, saved stays false.
        QTimer::singleShot(200, [&] {
            if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                saved = shown->grab().save(file, "PNG");
                shown->accept();
            }
        });
        box.show();
        if (!saved) {
            std::fprintf(stderr, "zembrik-gallery: %s: not drawn\n", box.name);
            ++failures;
            continue;
        }
        std::printf("%s\n", qPrintable(file));
    }
    return failures ? 1 : 0;
}
