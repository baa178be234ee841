// Paths of the compiled-in images. The resource file lives in a static library, where
// nothing else refers to its registration, so the linker would drop it; asking for a
// path registers it first.
#include "platform/ResourceFiles.h"

#include <QtGlobal>

// At global scope: the macro declares the registration function of rcc's output, which
// is not in any namespace.
static void RegisterResourceFile()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

void EnsureRegistered()
{
    static const bool registered = (RegisterResourceFile(), true);
    (void)registered;
}

}  // namespace

namespace platform {

const char* IconResourcePath(int size)
{
    EnsureRegistered();
    return size > 16 ? ":/res/icons/zembrik-32.png" : ":/res/icons/zembrik-16.png";
}

const char* SplashResourcePath()
{
    EnsureRegistered();
    return ":/res/splash.bmp";
}

}  // namespace platform
