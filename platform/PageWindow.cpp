// The window of a page and its modal loop: keys, the close box and painting go to the
// page's handlers; the page is placed over the page beneath it, or in the middle of the
// screen, and runs until one of its handlers ends it.
#include "platform/detail/PageWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "platform/DialogUnits.h"
#include "platform/detail/PageFont.h"
#include "platform/detail/PageKeys.h"
#include "platform/detail/ProgramIcon.h"
#include "platform/detail/QtText.h"

namespace platform {

using detail::IsPageKey;
using detail::PageWidget;
using detail::ToQ;

namespace {

// The pages whose loops run, innermost last.
std::vector<DialogWindow*>& RunningPages()
{
    static auto* pages = new std::vector<DialogWindow*>;
    return *pages;
}

}  // namespace

bool DialogWindow::IsTopPage() const
{
    return !RunningPages().empty() && RunningPages().back() == this;
}

namespace detail {

void PageWidget::keyPressEvent(QKeyEvent* e)
{
    // A push button that has the focus takes Enter itself: it clicks (the buttons are
    // auto-default; ButtonKeyFilter in Controls.cpp applies the rule for a press). What
    // reaches the page is the page's.
    if (IsPageKey(e->key())) {
        e->accept();
        if (!m_owner->KeyPressActs(e))
            return;
    }
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_owner->Enter();
        return;
    case Qt::Key_Escape:
        m_owner->Cancel();
        return;
    default:
        QDialog::keyPressEvent(e);
    }
}

void PageWidget::keyReleaseEvent(QKeyEvent* e)
{
    if (IsPageKey(e->key())) {
        e->accept();
        m_owner->KeyReleased(e);
        return;
    }
    QDialog::keyReleaseEvent(e);
}

bool PageWidget::event(QEvent* e)
{
    if (e->type() == QEvent::WindowDeactivate)
        m_owner->ForgetKeys();
    else if (e->type() == QEvent::WindowActivate)
        m_owner->PageChanged();
    return QDialog::event(e);
}

void PageWidget::closeEvent(QCloseEvent* e)
{
    // The close box is Cancel. A page under a nested page takes no input, close included.
    e->ignore();
    if (m_owner->IsTopPage())
        m_owner->Cancel();
}

void PageWidget::paintEvent(QPaintEvent* e)
{
    m_inPaint = true;
    m_paint = e;
    m_owner->Paint();
    m_paint = nullptr;
    m_inPaint = false;
}

}  // namespace detail

DialogWindow::DialogWindow(Dialog& page, const res::DialogTemplate& t) : m_page(page), m_template(t)
{
    Qt::WindowFlags flags = Qt::Dialog;
    if (t.hasTitleBar)
        flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint;
    else
        flags |= Qt::FramelessWindowHint;
    m_widget = new PageWidget(this, flags);
    m_widget->setObjectName(QStringLiteral("zembrik-page-%1").arg(t.id));
    m_widget->setWindowModality(Qt::ApplicationModal);
    m_widget->setWindowTitle(ToQ(t.title ? t.title : ""));
    m_widget->setFont(PageFont());
    Build();
}

DialogWindow::~DialogWindow()
{
    for (auto& [id, timer] : m_timers)
        timer->stop();
    UnregisterWindow(m_handle);
    // The controls unregister their handles before their widgets go with the page.
    m_controls.clear();
    delete m_widget;
}

void DialogWindow::Build()
{
    detail::ControlSite site;
    site.page = m_widget;
    site.units = BaseUnitsOf(m_widget->font());
    site.clicked = [this](int id) { Clicked(id); };
    site.keyPressActs = [this](const QKeyEvent* key) { return KeyPressActs(key); };
    const PixelSize size = TemplateSizeToPixels(m_template, site.units);
    m_widget->setFixedSize(size.width, size.height);

    for (const res::ControlTemplate& t : m_template.controls) {
        m_controls.push_back(detail::MakeControl(t, site));
        m_controls.back()->OnChange([this] { PageChanged(); });
    }
    // Group boxes lie behind everything they frame.
    for (const auto& c : m_controls)
        if (qobject_cast<QGroupBox*>(c->Widget()))
            c->Widget()->lower();
}

void DialogWindow::FocusFirstTabStop()
{
    for (const auto& c : m_controls) {
        if (!(c->Style() & res::kTabStop) || c->Widget()->isHidden() || !c->Widget()->isEnabled())
            continue;
        c->Widget()->setFocus(Qt::TabFocusReason);
        c->SelectAllOnFocus();
        return;
    }
}

void DialogWindow::Place()
{
    QRect area;
    const auto& running = RunningPages();
    // The page beneath is the innermost running page other than this one.
    for (auto it = running.rbegin(); it != running.rend(); ++it) {
        if (*it != this) {
            area = (*it)->m_widget->frameGeometry();
            break;
        }
    }
    if (area.isEmpty()) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
    }
    const QSize size = m_widget->size();
    m_widget->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

void DialogWindow::ApplyIcon()
{
    IconHandle icon = m_bigIcon ? m_bigIcon : m_smallIcon;
    if (icon)
        m_widget->setWindowIcon(*detail::AsIcon(icon));
}

int Dialog::DoModal()
{
    const res::DialogTemplate* t = res::FindTemplate(m_templateId);
    if (!t || m_window || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return -1;
    detail::InstallKeyRepeatGate();
    m_window = std::make_unique<DialogWindow>(*this, *t);
    DialogWindow& w = *m_window;
    w.m_handle = RegisterWindow(this);
    w.m_bigIcon = w.m_smallIcon = LoadIcon(res::IDI_RESCUE);
    w.ApplyIcon();
    RunningPages().push_back(&w);

    const bool focusFirst = OnInitDialog();
    // A page that ended in its start is never shown.
    if (!w.m_ended) {
        if (focusFirst)
            w.FocusFirstTabStop();
        w.Place();
        w.m_widget->show();
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            w.m_widget->raise();
        w.m_widget->activateWindow();
        if (focusFirst)
            w.FocusFirstTabStop();
        // Timers set while the page started run from now on.
        w.m_shown = true;
        w.PageChanged();
        for (auto& [id, timer] : w.m_timers)
            if (timer->property("pending").toBool()) {
                timer->setProperty("pending", false);
                timer->start();
            }
        const std::vector<unsigned> early = std::move(w.m_earlyPosts);
        for (unsigned id : early)
            OnPostedTimer(id);
    }

    QEventLoop loop;
    w.m_loop = &loop;
    // Only EndDialog ends the page. Should Qt leave the loop otherwise (an application
    // that quits leaves every loop, and from then on exec() returns at once), the page
    // goes on handling events without it.
    while (!w.m_ended) {
        loop.exec();
        while (!w.m_ended)
            loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    w.m_loop = nullptr;

    auto& running = RunningPages();
    running.erase(std::remove(running.begin(), running.end(), &w), running.end());
    const int result = w.m_result;
    m_window.reset();
    return result;
}

void Dialog::EndDialog(int result)
{
    if (!m_window)
        return;
    m_window->m_result = result;
    m_window->m_ended = true;
    for (auto& [id, timer] : m_window->m_timers)
        timer->stop();
    if (m_window->m_loop) {
        m_window->m_loop->exit();
        m_window->m_loop->wakeUp();
    }
}

void ProcessPendingEvents()
{
    if (!QCoreApplication::instance())
        return;
    // Bounded: a running 0 ms timer keeps a loop busy for ever.
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    for (int round = 0; round < 1000 && clock.elapsed() < 2000; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!loop.processEvents(QEventLoop::AllEvents))
            break;
    }
}

}  // namespace platform
