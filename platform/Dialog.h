// Modal pages built from the dialog templates in res/, their controls and the page
// timer. UI thread only, except for the window handles (Window.h), which any thread may
// post to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Window.h"


namespace platform {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// How long Enter waits on a page that starts something on the device (SetEnterGuard).
constexpr unsigned kEnterGuardMs = 1000;

// Show commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

// Radio and check states.
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;

// Pixel rectangle in the page's client coordinates; right and bottom are exclusive.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

using IconHandle = const void*;
// The program's icon (the only id is 170); nullptr for an unknown id.
IconHandle LoadIcon(unsigned iconId);

// A control of a page. The page owns it; pointers stay valid while the page's window
// exists. Texts are plain text, never markup: what is set is what is shown.
class Control {
public:
    virtual ~Control() = default;
    virtual int GetDlgCtrlID() const = 0;
    virtual WindowHandle Handle() const = 0;
    virtual void SetWindowText(const std::string& text) = 0;
    virtual std::string GetWindowText() const = 0;
    virtual void ShowWindow(int cmd) = 0;
    virtual bool IsWindowVisible() const = 0;
    virtual void EnableWindow(bool enable) = 0;
    virtual bool IsWindowEnabled() const = 0;
    virtual void SetFocus() = 0;
    // The control's rectangle in the page's client coordinates.
    virtual Rect GetWindowPlacement() const = 0;
    virtual void SetWindowPlacement(const Rect& rect) = 0;
    // Radio buttons: BST_CHECKED or BST_UNCHECKED. Other controls ignore / read 0.
    virtual void SetCheck(int state) = 0;
    virtual int GetCheck() const = 0;
    // Edits: select [start, end) (0, 0 puts the caret before the first character),
    // then scroll the caret into view. Other controls ignore it.
    virtual void SetSel(int start, int end) = 0;
    virtual void ScrollCaret() = 0;
    virtual void GetSel(int& start, int& end) const = 0;
};

// A progress bar. Range 0..100 and step 10 until set. StepIt past the maximum starts
// again from the minimum; SetRange to a range that the position lies above shows full.
class ProgressCtrl : public virtual Control {
public:
    virtual void SetRange(std::uint16_t lower, std::uint16_t upper) = 0;
    virtual void SetRange32(int lower, int upper) = 0;
    virtual void GetRange(int& lower, int& upper) const = 0;
    virtual int SetStep(int step) = 0;   // returns the previous step
    virtual int StepIt() = 0;            // returns the previous position
    virtual int SetPos(int pos) = 0;     // returns the previous position
    virtual int GetPos() const = 0;
};

// The radio exchange of a page's data exchange.
class DataExchange {
public:
    DataExchange(class Dialog& dialog, bool saveAndValidate)
        : m_dialog(dialog), m_saveAndValidate(saveAndValidate) {}
    // Loading marks the radio whose index in the group that starts at firstId equals
    // value and clears the others; saving stores the index of the marked one, or -1.
    void Radio(int firstId, int& value);

private:
    class Dialog& m_dialog;
    bool m_saveAndValidate;
};

class DialogWindow;   // the Qt side, in platform/detail/PageWindow.h

// A page shown modally from a dialog template.
//
// DoModal returns 1 or 2 as the page's handlers end it, or -1 when the template is
// missing or the window cannot be made (then no handler runs). EndDialog may be called
// several times before the running handler returns: the last value wins. A page that
// ends itself while another modal page runs over it is left only when that one returns.
// Enter gives OnOK unless the page's OK button exists and is hidden or disabled; Esc and
// the close box give OnCancel; nothing else ends a page.
class Dialog : public MessageTarget {
public:
    explicit Dialog(unsigned templateId);
    ~Dialog() override;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    int DoModal();
    void EndDialog(int result);

    unsigned GetTemplateId() const { return m_templateId; }
    // The page's handle while its window exists, else kNoWindow.
    WindowHandle Handle() const;
    // nullptr when the template has no such control (or the window does not exist).
    Control* GetDlgItem(int id) const;
    ProgressCtrl* GetProgressItem(int id) const;

    // The page timer: returns id; ticks reach OnTimer(id) every ms milliseconds until
    // killed. A 0 ms timer ticks once the page is shown and idle, and again each time
    // the loop is idle. Setting a running id restarts it.
    unsigned SetTimer(unsigned id, unsigned ms);
    // Harmless for an id that does not run.
    void KillTimer(unsigned id);

    // Enter waits on this page, as on an install prompt: from the moment the page comes
    // on the screen, gets the keyboard back, or changes (a control's text, visibility or
    // enabled state changes: OK may now mean something else), Enter does nothing for ms
    // milliseconds, neither on the page nor on a focused button. A press in that time is
    // spent: it does not act when the wait ends, only a new press does. A call re-arms the
    // wait; 0 (the default) turns it off. Esc, the mouse and other keys never wait, nor
    // do keys that carry no time (made inside the process, not by the window system).
    void SetEnterGuard(unsigned ms);

    // Runs DoDataExchange: true saves controls into variables, false loads them.
    bool UpdateData(bool saveAndValidate = true);

    void SetIcon(IconHandle icon, bool big);
    IconHandle GetIcon(bool big) const;
    void SetHelpId(unsigned helpId) { m_helpId = helpId; }
    bool IsIconic() const;
    Rect GetClientRect() const;
    // Only inside OnPaint: draws icon at (x, y) of the client area / default painting.
    void DrawIcon(int x, int y, IconHandle icon);
    void DefaultPaint();
    static int IconWidth();
    static int IconHeight();

    // The window for tests and drivers (a QWidget*, untyped here).
    void* NativeWidget() const;

protected:
    virtual void DoDataExchange(DataExchange& dx) { (void)dx; }
    // Base: the loading data exchange. Returns true: focus to the first tab stop.
    virtual bool OnInitDialog();
    // Base: the saving data exchange, then EndDialog(IDOK).
    virtual void OnOK();
    // Base: EndDialog(IDCANCEL).
    virtual void OnCancel();
    virtual void OnTimer(unsigned id) { (void)id; }
    // Clicks of buttons other than IDOK and IDCANCEL.
    virtual void OnCommand(int controlId) { (void)controlId; }
    // Paint events; base does the default painting.
    virtual void OnPaint() { DefaultPaint(); }
    virtual IconHandle OnQueryDragIcon() { return GetIcon(true); }

    void OnPostedTimer(unsigned id) override;

private:
    friend class DialogWindow;
    unsigned m_templateId;
    unsigned m_helpId = 0;
    unsigned m_enterGuardMs = 0;
    std::unique_ptr<DialogWindow> m_window;
};

// Processes events until the queue is empty (for tests and drivers).
void ProcessPendingEvents();

}  // namespace platform
