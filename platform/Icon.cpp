// The program's icon, from the compiled-in images.
#include "platform/detail/ProgramIcon.h"

#include "platform/ResourceFiles.h"
#include "res/Resources.h"

namespace platform {

namespace detail {

const QIcon& ProgramIcon()
{
    // Built once, on the first call, and not deleted, so no QIcon destructor runs at process exit
    // after the application object is gone.
    static const QIcon* icon = [] {
        auto* made = new QIcon;
        made->addFile(QString::fromLatin1(IconResourcePath(16)), QSize(16, 16));
        made->addFile(QString::fromLatin1(IconResourcePath(32)), QSize(32, 32));
        return made;
    }();
    return *icon;
}

}  // namespace detail

IconHandle LoadIcon(unsigned iconId)
{
    if (iconId != res::IDI_RESCUE)
        return nullptr;
    // The handle points at the one shared icon, so callers must not free it.
    return &detail::ProgramIcon();
}

}  // namespace platform
