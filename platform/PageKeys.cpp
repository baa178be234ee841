// One press of Enter or Esc is one step, wherever the keyboard focus is.
#include "platform/detail/PageKeys.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>

namespace platform::detail {

int KeyRepeats::Slot(int key)
{
    switch (key) {
    case Qt::Key_Return: return 0;
    case Qt::Key_Enter: return 1;
    case Qt::Key_Escape: return 2;
    case Qt::Key_Space: return 3;
    default: return -1;
    }
}

bool KeyRepeats::Watches(int key)
{
    return Slot(key) >= 0;
}

bool KeyRepeats::IsRepeat(const QKeyEvent& e)
{
    const int slot = Slot(e.key());
    if (slot < 0)
        return false;
    const std::uint64_t time = e.timestamp();
    if (e.type() == QEvent::KeyRelease) {
        m_releasedAt[static_cast<std::size_t>(slot)] = time;
        return e.isAutoRepeat();
    }
    if (e.isAutoRepeat())
        return true;
    return time != 0 && m_releasedAt[static_cast<std::size_t>(slot)] == time;
}

namespace {

// A held key repeats: the window system sends its press again and again (on X11 each
// repeat as a release and a press). A repeated Enter or Esc acts nowhere in the program,
// neither on a page nor in a message box or the file dialog: one press is one step,
// however long the key is held. A held Space clicks a focused button at most once. The
// gate is installed on the application, so it sees every event before the widget it is
// for (and again for each parent an ignored key goes on to, which changes nothing: the
// same release stamps the same time).
class KeyRepeatGate final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            auto* key = static_cast<QKeyEvent*>(e);
            if (KeyRepeats::Watches(key->key()) && m_repeats.IsRepeat(*key) && Drops(watched, *key)) {
                key->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, e);
    }

private:
    // A repeat of a page key goes nowhere. Of Space only the press is dropped, and only on
    // a button: a text field types held spaces, and a button that never went down does
    // not click on the release.
    static bool Drops(QObject* watched, const QKeyEvent& key)
    {
        if (IsPageKey(key.key()))
            return true;
        return key.type() == QEvent::KeyPress && qobject_cast<QAbstractButton*>(watched);
    }

    KeyRepeats m_repeats;
};

}  // namespace

void InstallKeyRepeatGate()
{
    static KeyRepeatGate* gate = nullptr;
    if (gate || !QCoreApplication::instance())
        return;
    gate = new KeyRepeatGate;
    QCoreApplication::instance()->installEventFilter(gate);
}

}  // namespace platform::detail
