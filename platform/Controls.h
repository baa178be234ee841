// Controls of a page beyond the ones every page has (platform/Dialog.h): a list of lines
// to choose one from. UI thread only.
#pragma once

#include <string>

#include "platform/Dialog.h"

namespace platform {

// A list box: lines of plain text, at most one of them selected. The person moves the
// selection with the arrow keys, Home, End, Page Up and Page Down, or with a click; Enter
// on the list, like a double-click on a line, is the page's OK under the page's rule for
// Enter (nothing when the page's OK button exists and is hidden or disabled); Esc stays
// the page's Cancel. Lines are shown as set, never as markup.
class ListCtrl : public virtual Control {
public:
    virtual void ResetContent() = 0;
    // Appends a line; returns its index.
    virtual int AddString(const std::string& text) = 0;
    virtual int GetCount() const = 0;
    // The selected line, or -1 when none is.
    virtual int GetCurSel() const = 0;
    // Selects line index and scrolls it into view; an index outside the list selects none.
    virtual void SetCurSel(int index) = 0;
    // The text of line index; empty for an index outside the list.
    virtual std::string GetText(int index) const = 0;
};

// The list box id of page, or nullptr when the page has none of that id (or no window).
ListCtrl* GetListItem(const Dialog& page, int id);

}  // namespace platform
