// Text helpers of the pages.
#pragma once

#include <string>

// The format with its "%s" replaced by text; text is an argument, never a format, so a
// '%' in it stays as it is. "%%" in the format gives "%"; other directives stay as written.
std::string FormatWithText(const std::string& format, const std::string& text);

// The part of a path after the last '\\', '/' or ':', at most 255 characters.
std::string FileNameOfPath(const std::string& path);
