// Private to platform/: the program's icon as Qt holds it.
#pragma once

#include <QIcon>

#include "platform/Dialog.h"

namespace platform::detail {

// The side of the icon a page draws when minimised, in pixels.
constexpr int kIconSize = 32;

// The program's icon in its two sizes, made once and kept.
const QIcon& ProgramIcon();

inline const QIcon* AsIcon(IconHandle icon)
{
    return static_cast<const QIcon*>(icon);
}

}  // namespace platform::detail
