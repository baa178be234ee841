// Private to platform/: the keys that end a page, and the gate that stops their repeats.
#pragma once

#include <QtCore/qnamespace.h>

#include <array>
#include <cstdint>

class QKeyEvent;

namespace platform::detail {

// The keys that act on a page: Enter (main and keypad) and Esc.
inline bool IsPageKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

// Tells the repeats of a held key from presses of their own, however the window system
// delivers them. A repeat comes marked as auto-repeated, or, on X11 under load, as a
// release and a press that carry the same timestamp and neither mark: the X server
// stamps both halves of a repeat with one time, and Qt marks them only when it finds the
// press already queued behind the release. A person cannot release and press a key again
// within the same millisecond, so such a press is a repeat. Events made inside the
// process carry no time (0) and are taken as they are marked.
class KeyRepeats {
public:
    // Whether e, a press or release of key, is a repeat of a held key. Call for every
    // press and release of the keys it watches, in the order they arrive.
    bool IsRepeat(const QKeyEvent& e);
    // The keys it watches: the page keys, and Space (which clicks a focused button).
    static bool Watches(int key);

private:
    static int Slot(int key);
    // Per watched key, the timestamp of its last release (0: none).
    std::array<std::uint64_t, 4> m_releasedAt{};
};

// Installs, once, the application-wide filter that drops the repeats of page keys (and
// of Space on a button). Harmless without an application object.
void InstallKeyRepeatGate();

}  // namespace platform::detail
