// The compiled-in images: the icon in two sizes and the splash bitmap, as paths in the
// resource system (":/..."). Asking for a path registers the resource file first.
#pragma once

namespace platform {

const char* IconResourcePath(int size);   // 16 or 32 (16 for any size up to 16, else 32)
const char* SplashResourcePath();         // a BMP file

}  // namespace platform
