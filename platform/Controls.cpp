// The controls of a page: one class and one factory per control kind.
//
// Every control is a direct child of the page, placed in pixels converted from dialog
// units with the page font, so a group box is only drawn behind the controls it frames.
#include "platform/detail/Controls.h"

#include "platform/Controls.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>

#include "platform/ResourceFiles.h"
#include "platform/detail/QtText.h"

namespace platform::detail {

namespace {

class ButtonControl final : public ControlBase {
public:
    ButtonControl(const res::ControlTemplate& t, QPushButton* button) : ControlBase(t, button), m_button(button)
    {
        m_isPushButton = true;
        ShowText();
    }

protected:
    // "&" marks the access key: Alt with the letter after it clicks the button.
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

class ListControl final : public ControlBase, public ListCtrl {
public:
    ListControl(const res::ControlTemplate& t, QListWidget* list) : ControlBase(t, list), m_list(list)
    {
        m_isList = true;
    }

    void ResetContent() override { m_list->clear(); }
    int AddString(const std::string& text) override
    {
        // One line each, shown as set: a list item is never markup.
        QString line = ToQ(text);
        line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        m_list->addItem(line);
        return m_list->count() - 1;
    }
    int GetCount() const override { return m_list->count(); }
    int GetCurSel() const override
    {
        const QList<QListWidgetItem*> selected = m_list->selectedItems();
        return selected.isEmpty() ? -1 : m_list->row(selected.front());
    }
    void SetCurSel(int index) override
    {
        if (index < 0 || index >= m_list->count()) {
            m_list->clearSelection();
            return;
        }
        m_list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollToItem(m_list->item(index));
    }
    std::string GetText(int index) const override
    {
        const QListWidgetItem* item = index >= 0 ? m_list->item(index) : nullptr;
        return item ? FromQ(item->text()) : std::string();
    }

private:
    QListWidget* m_list;
};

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

// Enter on a focused push button clicks it, under the page's rule for a press.
class ButtonKeyFilter final : public QObject {
public:
    ButtonKeyFilter(std::function<bool(const QKeyEvent*)> pressActs, QObject* parent)
        : QObject(parent), m_pressActs(std::move(pressActs))
    {
    }
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(e);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !m_pressActs(key)) {
                key->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<bool(const QKeyEvent*)> m_pressActs;
};

// ---- one factory per control kind --------------------------------------------------------

std::unique_ptr<ControlBase> MakeButton(const res::ControlTemplate& t, ControlSite& site)
{
    auto* button = new QPushButton(site.page);
    button->setAutoDefault(true);
    if (t.style & res::kDefault)
        button->setDefault(true);
    const int id = t.id;
    QObject::connect(button, &QPushButton::clicked, site.page, [clicked = site.clicked, id] { clicked(id); });
    button->installEventFilter(new ButtonKeyFilter(site.keyPressActs, button));
    return std::make_unique<ButtonControl>(t, button);
}

// Radio buttons join the group of the radio buttons before them, up to the next control
// that starts a group.
std::unique_ptr<ControlBase> MakeRadio(const res::ControlTemplate& t, ControlSite& site)
{
    auto* radio = new QRadioButton(site.page);
    radio->setAutoExclusive(false);
    if (!site.radioGroup) {
        site.radioGroup = new QButtonGroup(site.page);
        site.radioGroup->setExclusive(true);
    }
    site.radioGroup->addButton(radio);
    return std::make_unique<RadioControl>(t, radio);
}

std::unique_ptr<ControlBase> MakeMultiLineEdit(const res::ControlTemplate& t, ControlSite& site)
{
    auto* edit = new QPlainTextEdit(site.page);
    edit->setReadOnly(t.style & res::kReadOnly);
    edit->setTabChangesFocus(true);
    edit->setVerticalScrollBarPolicy((t.style & res::kVScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab characters align to stops every 32 dialog units.
    edit->setTabStopDistance(DialogXToPixels(32, site.units));
    if (t.style & res::kNoBorder)
        edit->setFrameShape(QFrame::NoFrame);
    auto control = std::make_unique<MultiLineEditControl>(t, edit);
    edit->installEventFilter(new TabSelectFilter(control.get(), edit));
    return control;
}

std::unique_ptr<ControlBase> MakeLineEdit(const res::ControlTemplate& t, ControlSite& site)
{
    auto* edit = new QLineEdit(site.page);
    edit->setReadOnly(t.style & res::kReadOnly);
    edit->setFrame(!(t.style & res::kNoBorder));
    if (t.style & res::kReadOnly) {
        // A read-only edit sits on the page's colour, not on the colour of an edit that
        // takes input.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
    }
    if (t.style & res::kNoBorder)
        edit->setTextMargins(0, 0, 0, 0);
    auto control = std::make_unique<LineEditControl>(t, edit);
    edit->installEventFilter(new TabSelectFilter(control.get(), edit));
    return control;
}

std::unique_ptr<ControlBase> MakeStatic(const res::ControlTemplate& t, ControlSite& site)
{
    auto* label = new QLabel(site.page);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAlignment(((t.style & res::kCentered) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    label->setContentsMargins(0, 0, 0, 0);
    label->setIndent(0);
    label->setMargin(0);
    return std::make_unique<StaticControl>(t, label);
}

std::unique_ptr<ControlBase> MakePicture(const res::ControlTemplate& t, ControlSite& site)
{
    auto* label = new QLabel(site.page);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (t.imageId == res::IDB_SPLASH) {
        const QPixmap picture(QString::fromLatin1(SplashResourcePath()));
        label->setPixmap(picture);
    }
    return std::make_unique<PictureControl>(t, label);
}

std::unique_ptr<ControlBase> MakeGroupBox(const res::ControlTemplate& t, ControlSite& site)
{
    auto* box = new QGroupBox(site.page);
    // A group box only frames: clicks go through to the controls inside it.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    return std::make_unique<GroupBoxControl>(t, box);
}

std::unique_ptr<ControlBase> MakeProgress(const res::ControlTemplate& t, ControlSite& site)
{
    auto* bar = new QProgressBar(site.page);
    return std::make_unique<ProgressControl>(t, bar);
}

// A press of Enter on the list is not the list's: the view leaves it to the page, which
// applies its rule for Enter. A double-click on a line does what Enter does, under the same
// rule: nothing while the page's OK button exists and is hidden or disabled.
std::unique_ptr<ControlBase> MakeListBox(const res::ControlTemplate& t, ControlSite& site)
{
    auto* list = new QListWidget(site.page);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setDragEnabled(false);
    list->setUniformItemSizes(true);
    list->setWordWrap(false);
    list->setTextElideMode(Qt::ElideRight);
    list->setVerticalScrollBarPolicy((t.style & res::kVScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (!(t.style & res::kBorder))
        list->setFrameShape(QFrame::NoFrame);
    QWidget* page = site.page;
    QObject::connect(list, &QListWidget::itemDoubleClicked, page, [clicked = site.clicked, page](QListWidgetItem*) {
        const auto* ok = page->findChild<QPushButton*>(QStringLiteral("zembrik-ctl-%1").arg(IDOK),
                                                       Qt::FindDirectChildrenOnly);
        if (ok && (ok->isHidden() || !ok->isEnabled()))
            return;
        clicked(IDOK);
    });
    return std::make_unique<ListControl>(t, list);
}

std::unique_ptr<ControlBase> MakeOfKind(const res::ControlTemplate& t, ControlSite& site)
{
    switch (t.cls) {
    case res::ControlClass::Button: return MakeButton(t, site);
    case res::ControlClass::RadioButton: return MakeRadio(t, site);
    case res::ControlClass::Edit:
        return (t.style & res::kMultiLine) ? MakeMultiLineEdit(t, site) : MakeLineEdit(t, site);
    case res::ControlClass::Static: return MakeStatic(t, site);
    case res::ControlClass::Picture: return MakePicture(t, site);
    case res::ControlClass::GroupBox: return MakeGroupBox(t, site);
    case res::ControlClass::Progress: return MakeProgress(t, site);
    case res::ControlClass::ListBox: return MakeListBox(t, site);
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<ControlBase> MakeControl(const res::ControlTemplate& t, ControlSite& site)
{
    if (t.cls != res::ControlClass::RadioButton || (t.style & res::kGroup))
        site.radioGroup = nullptr;
    std::unique_ptr<ControlBase> control = MakeOfKind(t, site);
    QWidget* w = control->Widget();
    // Push buttons, radio buttons, edits and lists take the focus; the others never do.
    const bool takesFocus = control->IsPushButton() || control->IsRadio() || control->IsEdit() || control->IsList();

    w->setObjectName(t.id == res::IDC_STATIC ? QStringLiteral("zembrik-static-%1").arg(site.serial)
                                             : QStringLiteral("zembrik-ctl-%1").arg(t.id));
    w->setProperty("controlId", t.id);
    ++site.serial;
    const PixelRect r = DialogRectToPixels(t.rect, site.units);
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
    if (takesFocus)
        w->setFocusPolicy((t.style & res::kTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
    else
        w->setFocusPolicy(Qt::NoFocus);
    if (t.style & res::kHidden)
        w->hide();
    if (t.style & res::kDisabled)
        w->setEnabled(false);
    if (takesFocus) {
        if (site.previousTab)
            QWidget::setTabOrder(site.previousTab, w);
        site.previousTab = w;
    }
    return control;
}

}  // namespace platform::detail

namespace platform {

ListCtrl* GetListItem(const Dialog& page, int id)
{
    return dynamic_cast<ListCtrl*>(page.GetDlgItem(id));
}

}  // namespace platform
