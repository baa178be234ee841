// The file-open dialog.
#pragma once

#include <string>

namespace platform {

class Dialog;

// A file-open dialog: initialName preselects that file (and opens in its folder; without
// one it opens in the first of UpdateFileFolders, where the file was looked for first);
// filter in the form "All Files (*.*)|*.*||" ("*.*" matches names without a dot too).
// mustExist: only an existing file can be taken. true and the full path on OK.
bool FileOpenDialog(Dialog* parent, const std::string& defaultExt,
                    const std::string& initialName, bool mustExist,
                    const std::string& filter, std::string& path);

}  // namespace platform
