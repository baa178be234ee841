// Private to platform/: the keys that end a page, and the gate that stops their repeats.
#pragma once

#include <QtCore/qnamespace.h>

namespace platform::detail {

// The keys that act on a page: Enter (main and keypad) and Esc.
inline bool IsPageKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

// Installs, once, the application-wide filter that drops auto-repeated page keys.
// Harmless without an application object.
void InstallKeyRepeatGate();

}  // namespace platform::detail
