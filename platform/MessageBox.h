// Modal message boxes: a text, an icon and an OK button.
#pragma once

#include <string>

namespace platform {

// Message box types: OK only, with an icon. Exclamation is the default icon.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned kIconStop = 0x10;
constexpr unsigned kIconExclamation = 0x30;

// A modal message box, OK only, with the text of string stringId (or text), the icon
// type names (exclamation unless kIconStop), captioned with the program's name.
// helpId is kept with the box. Returns IDOK when dismissed. Without a GUI application
// the text goes to standard error and 0 is returned.
int MessageBox(unsigned stringId, unsigned type, unsigned helpId);
int MessageBoxText(const std::string& text, unsigned type, unsigned helpId);

}  // namespace platform
