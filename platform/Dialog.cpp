// A page's own operations: its controls, timer, data exchange, icon and painting, and
// the handlers every page starts from.
#include "platform/Dialog.h"

#include <QPainter>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/detail/PageWindow.h"
#include "platform/detail/ProgramIcon.h"
#include "res/Resources.h"

namespace platform {

using detail::AsIcon;
using detail::kIconSize;

// ---- Dialog ------------------------------------------------------------------------------

Dialog::Dialog(unsigned templateId) : m_templateId(templateId) {}

// Defined here because the header only forward-declares DialogWindow, and the unique_ptr that owns
// it needs the complete type to delete it.
Dialog::~Dialog() = default;

WindowHandle Dialog::Handle() const
{
    return m_window ? m_window->m_handle : kNoWindow;
}

Control* Dialog::GetDlgItem(int id) const
{
    return m_window ? m_window->Find(id) : nullptr;
}

ProgressCtrl* Dialog::GetProgressItem(int id) const
{
    // The cast also answers for a control of another kind, which gives nullptr just like a missing
    // id. It has to be dynamic_cast, since Control is a virtual base and static_cast cannot go
    // down from one.
    return dynamic_cast<ProgressCtrl*>(GetDlgItem(id));
}

unsigned Dialog::SetTimer(unsigned id, unsigned ms)
{
    if (!m_window || m_window->m_ended)
        return 0;
    // A reference into the map: a new id gets an empty slot, and the assignment below fills that
    // same slot. A known id reuses its timer, so the timeout is connected only once per id.
    QTimer*& timer = m_window->m_timers[id];
    if (!timer) {
        // The widget is both the timer's parent and the connection's context, so Qt deletes the
        // timer and drops the connection along with the widget.
        timer = new QTimer(m_window->m_widget);
        timer->setTimerType(Qt::PreciseTimer);
        DialogWindow* w = m_window.get();
        QObject::connect(timer, &QTimer::timeout, m_window->m_widget, [w, id] { w->Tick(id); });
    }
    timer->stop();
    // Qt takes the interval as an int. Without the cap, 3000000000 ms would turn negative; with
    // it, the interval becomes 2147483647.
    timer->setInterval(static_cast<int>(std::min<unsigned>(ms, INT_MAX)));
    if (m_window->m_shown) {
        timer->start();
    } else {
        // Not before the page has started and is on the screen.
        timer->setProperty("pending", true);
    }
    return id;
}

void Dialog::KillTimer(unsigned id)
{
    if (!m_window)
        return;
    auto it = m_window->m_timers.find(id);
    if (it == m_window->m_timers.end())
        return;
    // The stopped timer stays in the map for a later SetTimer with the same id. Its mark is
    // cleared too, as a timer set before the page is shown is only marked, not running.
    it->second->stop();
    it->second->setProperty("pending", false);
}

void Dialog::SetEnterGuard(unsigned ms)
{
    m_enterGuardMs = ms;
    if (m_window && m_window->m_shown)
        m_window->PageChanged();
}

bool Dialog::UpdateData(bool saveAndValidate)
{
    DataExchange dx(*this, saveAndValidate);
    DoDataExchange(dx);
    return true;
}

void Dialog::SetIcon(IconHandle icon, bool big)
{
    if (!m_window)
        return;
    (big ? m_window->m_bigIcon : m_window->m_smallIcon) = icon;
    m_window->ApplyIcon();
}

IconHandle Dialog::GetIcon(bool big) const
{
    if (!m_window)
        return nullptr;
    return big ? m_window->m_bigIcon : m_window->m_smallIcon;
}

bool Dialog::IsIconic() const
{
    return m_window && m_window->m_widget->isMinimized();
}

Rect Dialog::GetClientRect() const
{
    if (!m_window)
        return Rect{};
    return Rect{0, 0, m_window->m_widget->width(), m_window->m_widget->height()};
}

void Dialog::DrawIcon(int x, int y, IconHandle icon)
{
    // Qt lets a widget be painted only during its paint event, so a call from elsewhere draws
    // nothing.
    if (!m_window || !icon || !m_window->m_widget->InPaint())
        return;
    QPainter painter(m_window->m_widget);
    AsIcon(icon)->paint(&painter, QRect(x, y, kIconSize, kIconSize));
}

void Dialog::DefaultPaint()
{
    if (m_window && m_window->m_widget->InPaint())
        m_window->m_widget->PaintDefault(m_window->m_widget->CurrentPaint());
}

int Dialog::IconWidth()
{
    return kIconSize;
}

int Dialog::IconHeight()
{
    return kIconSize;
}

void* Dialog::NativeWidget() const
{
    // Cast to QWidget* first: the caller turns the void* back into a QWidget*, so it must hold the
    // address of exactly that base.
    return m_window ? static_cast<QWidget*>(m_window->m_widget) : nullptr;
}

bool Dialog::OnInitDialog()
{
    // Loads the variables into the controls. An override that does not call the base has to do
    // this itself, or the controls keep their template state.
    UpdateData(false);
    return true;
}

void Dialog::OnOK()
{
    if (!UpdateData(true))
        return;
    EndDialog(IDOK);
}

void Dialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

// A page that has ended takes no more messages, even while it stays open under a nested
// page until that one returns.
void Dialog::OnPostedTimer(unsigned id)
{
    if (!m_window || !m_window->Live())
        return;
    if (!m_window->m_shown) {
        // Posts that come before the page is shown are kept in order of arrival, up to 1024; later
        // ones are dropped, so the list cannot grow without end.
        if (m_window->m_earlyPosts.size() < 1024)
            m_window->m_earlyPosts.push_back(id);
        return;
    }
    OnTimer(id);
}

// ---- data exchange ---------------------------------------------------------------------

void DataExchange::Radio(int firstId, int& value)
{
    const res::DialogTemplate* t = res::FindTemplate(m_dialog.GetTemplateId());
    if (!t)
        return;
    // The group: firstId and the radio buttons after it in template order, up to the
    // next control that starts a group.
    std::vector<Control*> radios;
    bool inGroup = false;
    for (const res::ControlTemplate& c : t->controls) {
        // The group flag is tested only after the first radio has been found. That radio usually
        // carries the flag itself and would otherwise end its own group at once.
        if (!inGroup) {
            if (c.id == firstId && c.cls == res::ControlClass::RadioButton)
                inGroup = true;
            else
                continue;
        } else if (c.style & res::kGroup) {
            break;
        }
        // Other controls inside the group are passed over and take no index, so value counts radio
        // buttons only.
        if (c.cls != res::ControlClass::RadioButton)
            continue;
        if (Control* control = m_dialog.GetDlgItem(c.id))
            radios.push_back(control);
    }
    if (radios.empty())
        return;
    if (m_saveAndValidate) {
        // Stays -1 when no radio is marked; otherwise the first marked one counts. With the second
        // of three marked, value becomes 1.
        value = -1;
        for (std::size_t i = 0; i < radios.size(); ++i)
            if (radios[i]->GetCheck() == BST_CHECKED) {
                value = static_cast<int>(i);
                break;
            }
    } else {
        // Every radio is set, not just the chosen one, so an old mark cannot remain. A value
        // outside the group, such as -1, clears them all.
        for (std::size_t i = 0; i < radios.size(); ++i)
            radios[i]->SetCheck(static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED);
    }
}

}  // namespace platform
