// One press of Enter or Esc is one step, wherever the keyboard focus is.
#include "platform/detail/PageKeys.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>

namespace platform::detail {

namespace {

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
