// Private to platform/: the window of a page and its modal loop.
//
// A page is a QDialog built from its template. The page runs its own QEventLoop; a
// nested page runs its loop inside a handler of the page beneath, and Qt leaves an
// outer loop that was told to exit only once control comes back to it, which is what
// keeps a page that ended itself under a nested page open until that page returns.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <map>
#include <memory>
#include <vector>

#include "platform/Dialog.h"
#include "platform/detail/Controls.h"
#include "res/Resources.h"

class QCloseEvent;
class QEvent;
class QEventLoop;
class QPaintEvent;
class QTimer;

namespace platform {

class DialogWindow;

namespace detail {

// The QDialog of a page: hands keys, the close box and painting to the page's handlers.
class PageWidget final : public QDialog {
public:
    PageWidget(DialogWindow* owner, Qt::WindowFlags flags) : QDialog(nullptr, flags), m_owner(owner) {}

    bool InPaint() const { return m_inPaint; }
    void PaintDefault(QPaintEvent* e) { QDialog::paintEvent(e); }
    QPaintEvent* CurrentPaint() const { return m_paint; }

    // Nothing but the page's own handlers ends it.
    void done(int) override {}
    void accept() override {}
    void reject() override {}

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    DialogWindow* m_owner;
    bool m_inPaint = false;
    QPaintEvent* m_paint = nullptr;
};

}  // namespace detail

// The Qt side of a Dialog while it runs: its window, controls and timers, and the state
// of its modal loop.
class DialogWindow {
public:
    DialogWindow(Dialog& page, const res::DialogTemplate& t);
    ~DialogWindow();

    Dialog& m_page;
    const res::DialogTemplate& m_template;
    detail::PageWidget* m_widget = nullptr;
    std::vector<std::unique_ptr<detail::ControlBase>> m_controls;
    std::map<unsigned, QTimer*> m_timers;
    WindowHandle m_handle = kNoWindow;
    QEventLoop* m_loop = nullptr;
    bool m_shown = false;     // OnInitDialog has returned and the window is on the screen
    bool m_ended = false;     // EndDialog was called
    int m_result = -1;
    IconHandle m_bigIcon = nullptr;
    IconHandle m_smallIcon = nullptr;
    // Posted timer messages that came due while the page was still starting (its start
    // handled events itself); they are the page's first messages once it is shown.
    std::vector<unsigned> m_earlyPosts;
    // The page keys (bit per key) whose press this page has taken and whose release it
    // has not seen yet.
    unsigned m_keysDown = 0;
    // Since the page last came on the screen, got the keyboard back or changed; what the
    // Enter guard (Dialog::SetEnterGuard) counts from. Not valid before the page is shown.
    QElapsedTimer m_changedAt;

    detail::ControlBase* Find(int id) const
    {
        for (const auto& c : m_controls)
            if (c->GetDlgCtrlID() == id)
                return c.get();
        return nullptr;
    }
    bool Live() const { return !m_ended; }
    bool IsTopPage() const;

    void Build();
    void Tick(unsigned id)
    {
        if (Live())
            m_page.OnTimer(id);
    }
    void Clicked(int id)
    {
        if (!Live())
            return;
        if (id == IDOK)
            m_page.OnOK();
        else if (id == IDCANCEL)
            m_page.OnCancel();
        else
            m_page.OnCommand(id);
    }
    // A press of Enter or Esc acts only when it is a press of its own on this page: not
    // an auto-repeat, and not a key that this page already holds down (a repeat that
    // came without its mark). A key that went down before the page was shown, on the
    // page before it, therefore never acts here: its repeats are marked, and its release
    // is not a press.
    // A press of Enter while the page's Enter guard waits is taken and spent. The guard
    // is for a person's keys, which the window system stamps with their time; a key the
    // program makes itself (a test, a driver) carries none and is not held back.
    bool KeyPressActs(const QKeyEvent* e)
    {
        if (e->isAutoRepeat())
            return false;
        const unsigned bit = KeyBit(e->key());
        if (m_keysDown & bit)
            return false;
        m_keysDown |= bit;
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->timestamp() != 0 && EnterWaits())
            return false;
        return true;
    }
    void PageChanged() { m_changedAt.start(); }
    bool EnterWaits() const
    {
        const unsigned ms = m_page.m_enterGuardMs;
        return ms != 0 && (!m_changedAt.isValid() || m_changedAt.elapsed() < static_cast<qint64>(ms));
    }
    void KeyReleased(const QKeyEvent* e)
    {
        if (!e->isAutoRepeat())
            m_keysDown &= ~KeyBit(e->key());
    }
    // While another window has the keyboard the page sees no releases.
    void ForgetKeys() { m_keysDown = 0; }
    static unsigned KeyBit(int key)
    {
        switch (key) {
        case Qt::Key_Return: return 1;
        case Qt::Key_Enter: return 2;
        case Qt::Key_Escape: return 4;
        default: return 0;
        }
    }

    void Enter()
    {
        if (!Live())
            return;
        detail::ControlBase* ok = Find(IDOK);
        if (ok && ok->IsPushButton() && (ok->Widget()->isHidden() || !ok->Widget()->isEnabled()))
            return;
        m_page.OnOK();
    }
    void Cancel()
    {
        if (Live())
            m_page.OnCancel();
    }
    void Paint() { m_page.OnPaint(); }
    void FocusFirstTabStop();
    void Place();
    void ApplyIcon();
};

}  // namespace platform
