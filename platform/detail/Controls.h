// Private to platform/: the controls of a page, each a Qt widget behind the Control
// interface, made from the template's control records.
#pragma once

#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Dialog.h"
#include "platform/DialogUnits.h"
#include "res/Resources.h"

class QButtonGroup;
class QKeyEvent;

namespace platform::detail {

// What every control shares: its widget, id, style and handle. The handle's target
// takes the posted progress steps (only a progress bar acts on them).
class ControlBase : public virtual Control, public MessageTarget {
public:
    ControlBase(const res::ControlTemplate& t, QWidget* widget)
        : m_id(t.id), m_style(t.style), m_widget(widget), m_text(t.text ? t.text : "")
    {
        m_handle = RegisterWindow(this);
    }
    ~ControlBase() override { UnregisterWindow(m_handle); }

    int GetDlgCtrlID() const override { return m_id; }
    WindowHandle Handle() const override { return m_handle; }
    void SetWindowText(const std::string& text) override
    {
        const bool changed = text != m_text;
        m_text = text;
        ShowText();
        if (changed)
            Changed();
    }
    std::string GetWindowText() const override { return m_text; }
    void ShowWindow(int cmd) override
    {
        const bool show = cmd != SW_HIDE;
        const bool changed = show == m_widget->isHidden();
        m_widget->setVisible(show);
        if (changed)
            Changed();
    }
    // The control's own visibility, whether or not its page is on the screen yet.
    bool IsWindowVisible() const override { return !m_widget->isHidden(); }
    void EnableWindow(bool enable) override
    {
        const bool changed = enable == m_widget->testAttribute(Qt::WA_Disabled);
        m_widget->setEnabled(enable);
        if (changed)
            Changed();
    }
    bool IsWindowEnabled() const override { return m_widget->isEnabled(); }
    void SetFocus() override { m_widget->setFocus(Qt::OtherFocusReason); }
    Rect GetWindowPlacement() const override
    {
        const QRect g = m_widget->geometry();
        return Rect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
    }
    void SetWindowPlacement(const Rect& rect) override
    {
        m_widget->setGeometry(rect.left, rect.top, std::max(0, rect.right - rect.left),
                              std::max(0, rect.bottom - rect.top));
    }
    void SetCheck(int) override {}
    int GetCheck() const override { return BST_UNCHECKED; }
    void SetSel(int, int) override {}
    void ScrollCaret() override {}
    void GetSel(int& start, int& end) const override { start = end = 0; }

    QWidget* Widget() const { return m_widget; }
    std::uint32_t Style() const { return m_style; }
    bool IsEdit() const { return m_isEdit; }
    bool IsRadio() const { return m_isRadio; }
    bool IsPushButton() const { return m_isPushButton; }
    bool IsList() const { return m_isList; }
    // Selects the whole text, as an edit does when the dialog moves the focus to it.
    virtual void SelectAllOnFocus() {}
    // Called after the program changes the control's text, visibility or enabled state.
    void OnChange(std::function<void()> changed) { m_changed = std::move(changed); }

protected:
    // Puts m_text on the screen in the widget's own way.
    virtual void ShowText() {}
    void Changed()
    {
        if (m_changed)
            m_changed();
    }

    int m_id;
    std::uint32_t m_style;
    QWidget* m_widget;
    std::string m_text;
    WindowHandle m_handle = kNoWindow;
    bool m_isEdit = false;
    bool m_isRadio = false;
    bool m_isPushButton = false;
    std::function<void()> m_changed;
    bool m_isList = false;
};

// What the control factories need from the page they build for, and what they carry from
// one control of the template to the next.
struct ControlSite {
    QWidget* page = nullptr;   // the parent of every control
    BaseUnits units;           // of the page font
    // A push button was clicked (by the mouse, Space, or Enter on it).
    std::function<void(int id)> clicked;
    // Whether a press of Enter on a focused push button counts, under the page's rule.
    std::function<bool(const QKeyEvent* key)> keyPressActs;

    QButtonGroup* radioGroup = nullptr;   // the group the next radio button joins
    QWidget* previousTab = nullptr;       // the last control in the tab order so far
    int serial = 0;                       // controls made so far
};

// The control of template t, placed on the page in pixels, in the tab order after the
// controls made before it.
std::unique_ptr<ControlBase> MakeControl(const res::ControlTemplate& t, ControlSite& site);

}  // namespace platform::detail
