// Modal pages on Qt Widgets.
//
// A page is a QDialog built from its template: every control is a direct child of the
// page, placed in pixels converted from dialog units with the page font, so a group box
// is only drawn behind the controls it frames. The page runs its own QEventLoop; a
// nested page runs its loop inside a handler of the page beneath, and Qt leaves an
// outer loop that was told to exit only once control comes back to it, which is what
// keeps a page that ended itself under a nested page open until that page returns.
#include "platform/Dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QTextBlock>
#include <QTimer>

#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "platform/DialogUnits.h"
#include "res/Resources.h"

namespace platform {

namespace {

QString ToQ(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQ(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Texts written for Windows controls break lines with "\r\n"; Qt wants "\n" alone.
QString ForDisplay(const std::string& text)
{
    QString shown = ToQ(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

constexpr int kIconSize = 32;

const QIcon& ProgramIcon()
{
    static const QIcon* icon = [] {
        auto* made = new QIcon;
        made->addFile(QString::fromLatin1(res::IconResourcePath(16)), QSize(16, 16));
        made->addFile(QString::fromLatin1(res::IconResourcePath(32)), QSize(32, 32));
        return made;
    }();
    return *icon;
}

const QIcon* AsIcon(IconHandle icon)
{
    return static_cast<const QIcon*>(icon);
}

}  // namespace

IconHandle LoadIcon(unsigned iconId)
{
    if (iconId != res::IDI_RESCUE)
        return nullptr;
    return &ProgramIcon();
}

// ---- controls --------------------------------------------------------------------------

namespace {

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
    WindowHandle GetSafeHwnd() const override { return m_handle; }
    void SetWindowText(const std::string& text) override
    {
        m_text = text;
        ShowText();
    }
    std::string GetWindowText() const override { return m_text; }
    void ShowWindow(int cmd) override { m_widget->setVisible(cmd != SW_HIDE); }
    // The control's own visibility, whether or not its page is on the screen yet.
    bool IsWindowVisible() const override { return !m_widget->isHidden(); }
    void EnableWindow(bool enable) override { m_widget->setEnabled(enable); }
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
    // Selects the whole text, as an edit does when the dialog moves the focus to it.
    virtual void SelectAllOnFocus() {}

protected:
    // Puts m_text on the screen in the widget's own way.
    virtual void ShowText() {}

    int m_id;
    std::uint32_t m_style;
    QWidget* m_widget;
    std::string m_text;
    WindowHandle m_handle = kNoWindow;
    bool m_isEdit = false;
    bool m_isRadio = false;
    bool m_isPushButton = false;
};

class ButtonControl final : public ControlBase {
public:
    ButtonControl(const res::ControlTemplate& t, QPushButton* button) : ControlBase(t, button), m_button(button)
    {
        m_isPushButton = true;
        ShowText();
    }

protected:
    // "&" marks the access key, as on the original platform.
    void ShowText() override { m_button->setText(ToQ(m_text)); }

private:
    QPushButton* m_button;
};

class RadioControl final : public ControlBase {
public:
    RadioControl(const res::ControlTemplate& t, QRadioButton* radio) : ControlBase(t, radio), m_radio(radio)
    {
        m_isRadio = true;
        ShowText();
    }
    void SetCheck(int state) override
    {
        const bool checked = state == BST_CHECKED;
        QButtonGroup* group = m_radio->group();
        // An exclusive group refuses to clear its marked button; a program may clear it.
        if (!checked && group && group->exclusive()) {
            group->setExclusive(false);
            m_radio->setChecked(false);
            group->setExclusive(true);
        } else {
            m_radio->setChecked(checked);
        }
    }
    int GetCheck() const override { return m_radio->isChecked() ? BST_CHECKED : BST_UNCHECKED; }

protected:
    void ShowText() override { m_radio->setText(ToQ(m_text)); }

private:
    QRadioButton* m_radio;
};

class StaticControl final : public ControlBase {
public:
    StaticControl(const res::ControlTemplate& t, QLabel* label) : ControlBase(t, label), m_label(label)
    {
        ShowText();
    }

protected:
    // Plain text always: a text from the device is shown as it came.
    void ShowText() override { m_label->setText(ForDisplay(m_text)); }

private:
    QLabel* m_label;
};

class GroupBoxControl final : public ControlBase {
public:
    GroupBoxControl(const res::ControlTemplate& t, QGroupBox* box) : ControlBase(t, box), m_box(box)
    {
        ShowText();
    }

protected:
    void ShowText() override { m_box->setTitle(ToQ(m_text)); }

private:
    QGroupBox* m_box;
};

// A picture keeps whatever text it is given; it shows only its bitmap.
class PictureControl final : public ControlBase {
public:
    using ControlBase::ControlBase;
};

// Character positions count the text as it was set, "\r\n" being two characters; the
// widget holds "\n" alone, so positions are mapped over the line breaks.
int ToWidgetPosition(const std::string& text, int pos)
{
    const QString full = ToQ(text);
    const int limit = static_cast<int>(std::min<qsizetype>(full.size(), pos));
    int crs = 0;
    for (int i = 0; i < limit; ++i)
        if (full[i] == QLatin1Char('\r') && i + 1 < full.size() && full[i + 1] == QLatin1Char('\n'))
            ++crs;
    return limit - crs;
}

int FromWidgetPosition(const std::string& text, int pos)
{
    const QString full = ToQ(text);
    int shown = 0;
    int i = 0;
    for (; i < full.size() && shown < pos; ++i) {
        if (full[i] == QLatin1Char('\r') && i + 1 < full.size() && full[i + 1] == QLatin1Char('\n'))
            continue;
        ++shown;
    }
    return i;
}

class MultiLineEditControl final : public ControlBase {
public:
    MultiLineEditControl(const res::ControlTemplate& t, QPlainTextEdit* edit) : ControlBase(t, edit), m_edit(edit)
    {
        m_isEdit = true;
        ShowText();
    }
    // start -1 removes the selection; end -1 selects to the end of the text.
    void SetSel(int start, int end) override
    {
        QTextCursor cursor = m_edit->textCursor();
        const int length = static_cast<int>(ForDisplay(m_text).size());
        if (start < 0) {
            cursor.clearSelection();
        } else {
            const int a = std::min(ToWidgetPosition(m_text, start), length);
            const int b = end < 0 ? length : std::min(ToWidgetPosition(m_text, end), length);
            cursor.setPosition(a);
            cursor.setPosition(b, QTextCursor::KeepAnchor);
        }
        m_edit->setTextCursor(cursor);
    }
    void ScrollCaret() override { m_edit->ensureCursorVisible(); }
    void GetSel(int& start, int& end) const override
    {
        const QTextCursor cursor = m_edit->textCursor();
        start = FromWidgetPosition(m_text, cursor.selectionStart());
        end = FromWidgetPosition(m_text, cursor.selectionEnd());
    }
    void SelectAllOnFocus() override { SetSel(0, -1); }

protected:
    void ShowText() override { m_edit->setPlainText(ForDisplay(m_text)); }

private:
    QPlainTextEdit* m_edit;
};

class LineEditControl final : public ControlBase {
public:
    LineEditControl(const res::ControlTemplate& t, QLineEdit* edit) : ControlBase(t, edit), m_edit(edit)
    {
        m_isEdit = true;
        ShowText();
    }
    void SetSel(int start, int end) override
    {
        const int length = static_cast<int>(m_edit->text().size());
        if (start < 0) {
            m_edit->deselect();
            return;
        }
        const int a = std::min(start, length);
        const int b = end < 0 ? length : std::min(end, length);
        m_edit->setSelection(a, b - a);
    }
    void ScrollCaret() override { m_edit->setCursorPosition(m_edit->cursorPosition()); }
    void GetSel(int& start, int& end) const override
    {
        if (m_edit->hasSelectedText()) {
            start = static_cast<int>(m_edit->selectionStart());
            end = static_cast<int>(m_edit->selectionEnd());
        } else {
            start = end = m_edit->cursorPosition();
        }
    }
    void SelectAllOnFocus() override { m_edit->selectAll(); }

protected:
    void ShowText() override
    {
        m_edit->setText(ToQ(m_text));
        m_edit->setCursorPosition(0);
    }

private:
    QLineEdit* m_edit;
};

// The bar is drawn on a fixed scale of its own, so any 32-bit range shows correctly and
// Qt's busy indicator (an empty range) never appears.
constexpr int kBarScale = 10000;

class ProgressControl final : public ControlBase, public ProgressCtrl {
public:
    ProgressControl(const res::ControlTemplate& t, QProgressBar* bar) : ControlBase(t, bar), m_bar(bar)
    {
        m_bar->setRange(0, kBarScale);
        m_bar->setTextVisible(false);
        Redraw();
    }

    void SetRange(std::uint16_t lower, std::uint16_t upper) override { SetRange32(lower, upper); }
    void SetRange32(int lower, int upper) override
    {
        m_min = lower;
        m_max = upper;
        m_pos = Coerce(m_pos);
        Redraw();
    }
    void GetRange(int& lower, int& upper) const override
    {
        lower = m_min;
        upper = m_max;
    }
    int SetStep(int step) override
    {
        const int old = m_step;
        m_step = step;
        return old;
    }
    // Past the maximum the bar starts again from the minimum; a negative step that goes
    // below the minimum starts again from the maximum.
    int StepIt() override
    {
        const int old = m_pos;
        const long long next = static_cast<long long>(m_pos) + m_step;
        if (next > m_max)
            m_pos = m_min;
        else if (next < m_min)
            m_pos = m_max;
        else
            m_pos = static_cast<int>(next);
        Redraw();
        return old;
    }
    int SetPos(int pos) override
    {
        const int old = m_pos;
        m_pos = Coerce(pos);
        Redraw();
        return old;
    }
    int GetPos() const override { return m_pos; }

    void OnPostedStepIt() override { StepIt(); }
    void OnPostedSetRange32(int lower, int upper) override { SetRange32(lower, upper); }

private:
    // The position always lies in the range: a range that the position lies above
    // leaves it at the new maximum, which shows the bar full.
    int Coerce(int pos) const
    {
        if (m_max < m_min)
            return pos;
        return std::clamp(pos, m_min, m_max);
    }
    void Redraw()
    {
        long long shown = 0;
        if (m_max > m_min) {
            const long long span = static_cast<long long>(m_max) - m_min;
            const long long done = std::clamp(static_cast<long long>(m_pos) - m_min, 0LL, span);
            shown = (done * kBarScale + span / 2) / span;
        }
        m_bar->setValue(static_cast<int>(shown));
    }

    QProgressBar* m_bar;
    int m_min = 0;
    int m_max = 100;
    int m_pos = 0;
    int m_step = 10;
};

// ---- the page window ---------------------------------------------------------------------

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

// The keys that act on a page: Enter (main and keypad) and Esc.
bool IsPageKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

// A held key repeats: the window system sends its press again and again (on X11 each
// repeat as a release and a press, both marked as auto-repeated). A repeated Enter or Esc
// acts nowhere in the program, neither on a page nor in a message box or the file dialog:
// one press is one step, however long the key is held. Installed on the application, so
// it sees every event before the widget it is for.
class KeyRepeatGate final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            auto* key = static_cast<QKeyEvent*>(e);
            if (key->isAutoRepeat() && IsPageKey(key->key())) {
                key->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, e);
    }
};

void InstallKeyRepeatGate()
{
    static KeyRepeatGate* gate = nullptr;
    if (gate || !QCoreApplication::instance())
        return;
    gate = new KeyRepeatGate;
    QCoreApplication::instance()->installEventFilter(gate);
}

// Selects the whole text of an edit that gets the focus by Tab, as a dialog does.
class TabSelectFilter final : public QObject {
public:
    explicit TabSelectFilter(ControlBase* control, QObject* parent) : QObject(parent), m_control(control) {}
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::FocusIn) {
            const auto reason = static_cast<QFocusEvent*>(e)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
                m_control->SelectAllOnFocus();
        }
        return QObject::eventFilter(watched, e);
    }

private:
    ControlBase* m_control;
};

}  // namespace

class DialogWindow {
public:
    DialogWindow(Dialog& page, const res::DialogTemplate& t);
    ~DialogWindow();

    Dialog& m_page;
    const res::DialogTemplate& m_template;
    PageWidget* m_widget = nullptr;
    std::vector<std::unique_ptr<ControlBase>> m_controls;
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

    ControlBase* Find(int id) const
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
    bool KeyPressActs(const QKeyEvent* e)
    {
        if (e->isAutoRepeat())
            return false;
        const unsigned bit = KeyBit(e->key());
        if (m_keysDown & bit)
            return false;
        m_keysDown |= bit;
        return true;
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
        ControlBase* ok = Find(IDOK);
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

void PageWidget::keyPressEvent(QKeyEvent* e)
{
    // A push button that has the focus takes Enter itself (Qt's auto-default buttons
    // click on Enter, as Windows buttons do, ButtonKeyFilter); what reaches the page is
    // the page's.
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
    return QDialog::event(e);
}

namespace {

// Enter on a focused push button clicks it, under the page's rule for a press.
class ButtonKeyFilter final : public QObject {
public:
    ButtonKeyFilter(DialogWindow* owner, QObject* parent) : QObject(parent), m_owner(owner) {}
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(e);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !m_owner->KeyPressActs(key)) {
                key->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, e);
    }

private:
    DialogWindow* m_owner;
};

}  // namespace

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
    const BaseUnits units = BaseUnitsOf(m_widget->font());
    const PixelSize size = TemplateSizeToPixels(m_template, units);
    m_widget->setFixedSize(size.width, size.height);

    QButtonGroup* radioGroup = nullptr;
    QWidget* previousTab = nullptr;
    int serial = 0;
    for (const res::ControlTemplate& t : m_template.controls) {
        const PixelRect r = DialogRectToPixels(t.rect, units);
        std::unique_ptr<ControlBase> control;
        QWidget* w = nullptr;
        Qt::FocusPolicy focus = Qt::NoFocus;
        if (t.cls != res::ControlClass::RadioButton || (t.style & res::kGroup))
            radioGroup = nullptr;

        switch (t.cls) {
        case res::ControlClass::Button: {
            auto* button = new QPushButton(m_widget);
            button->setAutoDefault(true);
            if (t.style & res::kDefault)
                button->setDefault(true);
            const int id = t.id;
            QObject::connect(button, &QPushButton::clicked, m_widget, [this, id] { Clicked(id); });
            button->installEventFilter(new ButtonKeyFilter(this, button));
            control = std::make_unique<ButtonControl>(t, button);
            w = button;
            focus = Qt::StrongFocus;
            break;
        }
        case res::ControlClass::RadioButton: {
            auto* radio = new QRadioButton(m_widget);
            radio->setAutoExclusive(false);
            if (!radioGroup) {
                radioGroup = new QButtonGroup(m_widget);
                radioGroup->setExclusive(true);
            }
            radioGroup->addButton(radio);
            control = std::make_unique<RadioControl>(t, radio);
            w = radio;
            focus = Qt::StrongFocus;
            break;
        }
        case res::ControlClass::Edit:
            if (t.style & res::kMultiLine) {
                auto* edit = new QPlainTextEdit(m_widget);
                edit->setReadOnly(t.style & res::kReadOnly);
                edit->setTabChangesFocus(true);
                edit->setVerticalScrollBarPolicy((t.style & res::kVScroll) ? Qt::ScrollBarAlwaysOn
                                                                           : Qt::ScrollBarAlwaysOff);
                edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
                // Tab stops every 32 dialog units, as in an edit of the original platform.
                edit->setTabStopDistance(DialogXToPixels(32, units));
                if (t.style & res::kNoBorder)
                    edit->setFrameShape(QFrame::NoFrame);
                control = std::make_unique<MultiLineEditControl>(t, edit);
                w = edit;
            } else {
                auto* edit = new QLineEdit(m_widget);
                edit->setReadOnly(t.style & res::kReadOnly);
                edit->setFrame(!(t.style & res::kNoBorder));
                if (t.style & res::kReadOnly) {
                    // A read-only edit sits on the page's colour, as on the original platform.
                    QPalette palette = edit->palette();
                    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
                    edit->setPalette(palette);
                }
                if (t.style & res::kNoBorder)
                    edit->setTextMargins(0, 0, 0, 0);
                control = std::make_unique<LineEditControl>(t, edit);
                w = edit;
            }
            focus = Qt::StrongFocus;
            w->installEventFilter(new TabSelectFilter(control.get(), w));
            break;
        case res::ControlClass::Static: {
            auto* label = new QLabel(m_widget);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setTextInteractionFlags(Qt::NoTextInteraction);
            label->setAlignment(((t.style & res::kCentered) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
            label->setContentsMargins(0, 0, 0, 0);
            label->setIndent(0);
            label->setMargin(0);
            control = std::make_unique<StaticControl>(t, label);
            w = label;
            break;
        }
        case res::ControlClass::Picture: {
            auto* label = new QLabel(m_widget);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            if (t.imageId == res::IDB_SPLASH) {
                const QPixmap picture(QString::fromLatin1(res::SplashResourcePath()));
                label->setPixmap(picture);
            }
            control = std::make_unique<PictureControl>(t, label);
            w = label;
            break;
        }
        case res::ControlClass::GroupBox: {
            auto* box = new QGroupBox(m_widget);
            // A group box only frames: clicks go through to the controls inside it.
            box->setAttribute(Qt::WA_TransparentForMouseEvents);
            control = std::make_unique<GroupBoxControl>(t, box);
            w = box;
            break;
        }
        case res::ControlClass::Progress: {
            auto* bar = new QProgressBar(m_widget);
            control = std::make_unique<ProgressControl>(t, bar);
            w = bar;
            break;
        }
        }

        w->setObjectName(t.id == res::IDC_STATIC ? QStringLiteral("zembrik-static-%1").arg(serial)
                                                 : QStringLiteral("zembrik-ctl-%1").arg(t.id));
        w->setProperty("controlId", t.id);
        ++serial;
        w->setGeometry(r.x, r.y, r.width, r.height);
        if (t.cls == res::ControlClass::Picture && !static_cast<QLabel*>(w)->pixmap().isNull()) {
            // The picture takes the size of its bitmap. The page font makes the template's
            // rectangle larger than the bitmap was drawn for, so the bitmap sits in the
            // middle of that rectangle rather than in its corner.
            const QSize bitmap = static_cast<QLabel*>(w)->pixmap().deviceIndependentSize().toSize();
            const int x = r.x + std::max(0, (r.width - bitmap.width()) / 2);
            const int y = r.y + std::max(0, (r.height - bitmap.height()) / 2);
            w->setGeometry(x, y, bitmap.width(), bitmap.height());
        }
        if (focus != Qt::NoFocus)
            w->setFocusPolicy((t.style & res::kTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
        else
            w->setFocusPolicy(Qt::NoFocus);
        if (t.style & res::kHidden)
            w->hide();
        if (t.style & res::kDisabled)
            w->setEnabled(false);
        if (focus != Qt::NoFocus) {
            if (previousTab)
                QWidget::setTabOrder(previousTab, w);
            previousTab = w;
        }
        m_controls.push_back(std::move(control));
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
        m_widget->setWindowIcon(*AsIcon(icon));
}

// ---- Dialog ------------------------------------------------------------------------------

Dialog::Dialog(unsigned templateId) : m_nTemplateId(templateId) {}

Dialog::~Dialog() = default;

int Dialog::DoModal()
{
    const res::DialogTemplate* t = res::FindTemplate(m_nTemplateId);
    if (!t || m_window || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return -1;
    InstallKeyRepeatGate();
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

WindowHandle Dialog::GetSafeHwnd() const
{
    return m_window ? m_window->m_handle : kNoWindow;
}

Control* Dialog::GetDlgItem(int id) const
{
    return m_window ? m_window->Find(id) : nullptr;
}

ProgressCtrl* Dialog::GetProgressItem(int id) const
{
    return dynamic_cast<ProgressCtrl*>(GetDlgItem(id));
}

unsigned Dialog::SetTimer(unsigned id, unsigned ms)
{
    if (!m_window || m_window->m_ended)
        return 0;
    QTimer*& timer = m_window->m_timers[id];
    if (!timer) {
        timer = new QTimer(m_window->m_widget);
        timer->setTimerType(Qt::PreciseTimer);
        DialogWindow* w = m_window.get();
        QObject::connect(timer, &QTimer::timeout, m_window->m_widget, [w, id] { w->Tick(id); });
    }
    timer->stop();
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
    it->second->stop();
    it->second->setProperty("pending", false);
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
    return m_window ? static_cast<QWidget*>(m_window->m_widget) : nullptr;
}

bool Dialog::OnInitDialog()
{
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

// A page that has ended takes no more messages, as its modal loop on the original
// platform would not dispatch them.
void Dialog::OnPostedTimer(unsigned id)
{
    if (!m_window || !m_window->Live())
        return;
    if (!m_window->m_shown) {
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
        if (!inGroup) {
            if (c.id == firstId && c.cls == res::ControlClass::RadioButton)
                inGroup = true;
            else
                continue;
        } else if (c.style & res::kGroup) {
            break;
        }
        if (c.cls != res::ControlClass::RadioButton)
            continue;
        if (Control* control = m_dialog.GetDlgItem(c.id))
            radios.push_back(control);
    }
    if (radios.empty())
        return;
    if (m_bSaveAndValidate) {
        value = -1;
        for (std::size_t i = 0; i < radios.size(); ++i)
            if (radios[i]->GetCheck() == BST_CHECKED) {
                value = static_cast<int>(i);
                break;
            }
    } else {
        for (std::size_t i = 0; i < radios.size(); ++i)
            radios[i]->SetCheck(static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED);
    }
}

// ---- message boxes -----------------------------------------------------------------------

std::string ApplicationName()
{
    std::string path;
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
        path.assign(buffer, static_cast<std::size_t>(n));
    } else if (QCoreApplication::instance()) {
        path = FromQ(QCoreApplication::applicationFilePath());
    }
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

int MessageBoxText(const std::string& text, unsigned type, unsigned helpId)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", ApplicationName().c_str(), text.c_str());
        return 0;
    }
    InstallKeyRepeatGate();
    QMessageBox box;
    box.setObjectName(QStringLiteral("zembrik-messagebox"));
    box.setWindowTitle(ToQ(ApplicationName()));
    box.setTextFormat(Qt::PlainText);
    box.setText(ForDisplay(text));
    switch (type & 0xF0u) {
    case MB_ICONSTOP:
        box.setIcon(QMessageBox::Critical);
        break;
    case 0x20u:
        box.setIcon(QMessageBox::Question);
        break;
    case 0x40u:
        box.setIcon(QMessageBox::Information);
        break;
    default:   // exclamation, and the icon given when none is named
        box.setIcon(QMessageBox::Warning);
        break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.setProperty("helpId", helpId);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowIcon(ProgramIcon());
    box.exec();
    return IDOK;
}

int MessageBox(unsigned stringId, unsigned type, unsigned helpId)
{
    std::string text;
    res::LoadString(stringId, text);
    return MessageBoxText(text, type, helpId);
}

// ---- file dialog and file search -----------------------------------------------------------

namespace {

// "All Files (*.*)|*.*||" → "All Files (*)". Qt reads the patterns from the parentheses,
// and there "*.*" would take only names with a dot, where the original platform's "*.*"
// takes every name.
QStringList ConvertFilter(const std::string& filter)
{
    QStringList result;
    const QStringList parts = ToQ(filter).split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        if (description.isEmpty())
            break;
        const qsizetype paren = description.lastIndexOf(QLatin1Char('('));
        if (paren > 0 && description.endsWith(QLatin1Char(')')))
            description = description.left(paren).trimmed();
        QStringList patterns;
        for (QString p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            p = p.trimmed();
            if (p == QLatin1String("*.*"))
                p = QStringLiteral("*");
            patterns << p;
        }
        if (patterns.isEmpty())
            patterns << QStringLiteral("*");
        result << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
    }
    if (result.isEmpty())
        result << QStringLiteral("All Files (*)");
    return result;
}

// Qt's file dialog reads and writes its history, last folder and view through QSettings
// ("QtProject" in the user's configuration folder) whatever its options say, and the
// program keeps no state between runs. Every QSettings store of the process is therefore
// moved to a place where no file can be: under a device node, which is not a folder. There
// every read finds nothing and every write fails before any folder or file is made.
void KeepNoSettings()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString nowhere = QStringLiteral("/dev/null");
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
}

}  // namespace

bool FileOpenDialog(Dialog* parent, const std::string& defaultExt, const std::string& initialName, bool mustExist,
                    const std::string& filter, std::string& path)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    InstallKeyRepeatGate();
    KeepNoSettings();
    QWidget* owner = parent ? static_cast<QWidget*>(parent->NativeWidget()) : nullptr;
    QFileDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("zembrik-filedialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilters(ConvertFilter(filter));
    dialog.setWindowModality(Qt::ApplicationModal);
    QString ext = ToQ(defaultExt);
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    if (!ext.isEmpty())
        dialog.setDefaultSuffix(ext);
    if (!initialName.empty()) {
        const QFileInfo initial(ToQ(initialName));
        if (initial.isDir()) {
            dialog.setDirectory(initial.absoluteFilePath());
        } else {
            if (initial.absoluteDir().exists())
                dialog.setDirectory(initial.absolutePath());
            dialog.selectFile(initial.fileName());
        }
    } else {
        dialog.setDirectory(QDir::currentPath());
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    path = QFile::encodeName(QFileInfo(chosen.first()).absoluteFilePath()).toStdString();
    return true;
}

namespace {

unsigned char FoldAscii(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Orders names as a Windows folder lists them: by their upper-cased form (ASCII only),
// then by their bytes.
bool NameBefore(const std::string& a, const std::string& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char fa = FoldAscii(static_cast<unsigned char>(a[i]));
        const unsigned char fb = FoldAscii(static_cast<unsigned char>(b[i]));
        if (fa != fb)
            return fa < fb;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

bool HasPrefixIgnoringCase(const char* name, const std::string& prefix)
{
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (name[i] == '\0')
            return false;
        if (FoldAscii(static_cast<unsigned char>(name[i])) != FoldAscii(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// The entry itself, not what a symbolic link points to. Some file systems leave the type
// out of the folder listing; then the entry is looked at.
bool IsRegularFileEntry(DIR* dir, const dirent* entry)
{
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_REG;
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return S_ISREG(st.st_mode);
}

}  // namespace

// A folder on Windows (NTFS) lists its entries by their upper-cased names and matches a
// pattern without regard to case, so the entry found here is the one a Windows user
// would have been offered for the same folder.
bool FindFirstEntry(const std::string& prefix, std::string& path, EntryKinds kinds)
{
    DIR* dir = opendir(".");
    if (!dir)
        return false;
    std::string best;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (!HasPrefixIgnoringCase(name, prefix))
            continue;
        if (kinds == EntryKinds::RegularFiles && !IsRegularFileEntry(dir, entry))
            continue;
        const std::string candidate(name);
        if (!found || NameBefore(candidate, best)) {
            best = candidate;
            found = true;
        }
    }
    closedir(dir);
    if (!found)
        return false;
    std::string cwd;
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
    cwd = buffer.data();
    path = cwd == "/" ? "/" + best : cwd + "/" + best;
    return true;
}

// ---- system ------------------------------------------------------------------------------

bool SocketInit()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool GetVersionEx(OSVERSIONINFO* info)
{
    static_assert(sizeof(OSVERSIONINFO) == 148, "the version record keeps its size");
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFO))
        return false;
    const std::uint32_t size = info->dwOSVersionInfoSize;
    std::memset(info, 0, sizeof *info);
    info->dwOSVersionInfoSize = size;
    info->dwPlatformId = 2;
    utsname names{};
    if (uname(&names) == 0) {
        unsigned major = 0, minor = 0, build = 0;
        std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
        info->dwMajorVersion = major;
        info->dwMinorVersion = minor;
        info->dwBuildNumber = build;
        std::snprintf(info->szCSDVersion, sizeof info->szCSDVersion, "%s", names.release);
    }
    return true;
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
