// Text helpers of the pages.
#pragma once

#include <string>

// The format with its "%s" replaced by text; text is an argument, never a format, so a
// '%' in it stays as it is. "%%" in the format gives "%"; other directives stay as written.
std::string FormatWithText(const std::string& format, const std::string& text);

// The part of a path after the last '\\', '/' or ':', at most 255 characters.
std::string FileNameOfPath(const std::string& path);

// Text from the device as the pages show it among their own words: the Unicode bidi
// controls (U+200E/F, U+202A-202E, U+2066-2069, U+061C) dropped from it, and the rest set
// between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, so that no text of the
// device can reorder the wizard's text around it. Empty stays empty.
std::string IsolatedDeviceText(const std::string& text);

// The text without the bidi controls above (for traces and single values).
std::string WithoutBidiControls(const std::string& text);

// True when a reply is a web page (HTML markup), not a version: its first character
// after white space is '<', or it holds "<html" or "<!doctype" in any letter case.
bool LooksLikeWebPage(const std::string& reply);
