// The page templates and the string table. Rectangles are in dialog units; the page
// frame turns them into pixels from the page font (platform/DialogUnits.h).
#include "res/Resources.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "res/Agreement.h"

namespace res {

namespace {

// Heads all pages but the splash, which has neither a title nor a title bar.
constexpr const char* kTitle = "Ostrand Norvane Rescue Utility";
// The face name the templates carry. The pages draw with PageFontFamily() instead.
constexpr const char* kTemplateFont = "MS Sans Serif";
// Goes with the template face only. What the pages measure and draw with is PageFontPointSize(),
// so a change here does not resize them.
constexpr int kTemplatePoints = 8;

using C = ControlClass;

// The wait notice is the same on the transfer and the restart-wait page.
constexpr const char* kUpdatingNotice =
    "Updating system files.... please wait.\n\n"
    "During the update, do not turn off the power or change any settings.";

// Builds the pages in ascending id order, 101 to 108. AllTemplates() promises that order and
// nothing sorts the result, so a new page has to be pushed at its place. The braces fill
// DialogTemplate and ControlTemplate by position, so the fields of those structs cannot be
// reordered without changing every entry here. Controls sharing IDC_STATIC cannot be told apart by
// id; a text that is to change while the page is up needs an id of its own.
std::vector<DialogTemplate> MakeTemplates() {
    std::vector<DialogTemplate> t;

    // The only template with an image id. kRealSizeImage lets the bitmap decide the picture's
    // size, so the 267 x 193 in its rectangle does not scale it.
    t.push_back({IDD_SPLASH, "", false, 281, 207, kTemplateFont, kTemplatePoints, {
        {IDC_STATIC, C::Picture, "", {7, 6, 267, 193}, kRealSizeImage, IDB_SPLASH},
    }});

    // The text box comes first in the list and so first in tab order, although Agree is the
    // default button. It starts empty: the agreement is kept in pieces under string ids 118 to
    // 164.
    t.push_back({IDD_AGREEMENT, kTitle, true, 309, 199, kTemplateFont, kTemplatePoints, {
        {IDC_EDIT_TEXT, C::Edit, "", {7, 47, 295, 77},
         kMultiLine | kReadOnly | kVScroll | kBorder | kTabStop, 0},
        {IDC_OK, C::Button, "Agree", {197, 178, 50, 14}, kDefault | kTabStop, 0},
        {IDC_CANCEL, C::Button, "Disagree", {252, 178, 50, 14}, kTabStop, 0},
        {IDC_STATIC, C::Static, "Ostrand Inc., License Agreement", {7, 7, 295, 11},
         kCentered | kGroup, 0},
        {IDC_STATIC, C::Static,
         "Do you agree to all the terms of the preceding License Agreement? If you choose "
         "Disagree, the Norvane Rescue Utility will close. To use this product, you must "
         "accept the agreement.",
         {7, 133, 295, 38}, kGroup, 0},
        {IDC_STATIC, C::Static,
         "Please read the following License Agreement. Press the Page Down key to view the "
         "rest of the agreement.",
         {7, 25, 295, 19}, kGroup, 0},
    }});

    // The OK button starts both hidden and disabled, so it has to be shown and enabled before it
    // can be used. Its caption suits an upgrade only; the string table holds "Rescue" and "Next"
    // for a device that needs repair.
    t.push_back({IDD_STATUS, kTitle, true, 200, 108, kTemplateFont, kTemplatePoints, {
        {IDC_OK, C::Button, "Upgrade", {89, 87, 50, 14},
         kDefault | kHidden | kDisabled | kTabStop, 0},
        {IDC_CANCEL, C::Button, "Cancel", {143, 87, 50, 14}, kTabStop, 0},
        {IDC_PROGRESS, C::Progress, "Progress1", {7, 50, 186, 14}, kSmooth | kBorder, 0},
        {IDC_MESSAGE, C::Static, "Checking Norvane status, please wait...", {7, 7, 186, 36},
         kGroup, 0},
    }});

    // The path field is read-only, so a path cannot be typed into it. The two radio buttons must
    // stay next to each other: kGroup on the first opens their group and the second, without it,
    // belongs to the same one. The end-to-end driver finds these radios and Update Now by their
    // captions, so a changed wording has to be changed there too.
    t.push_back({IDD_UPDATE_FILE, kTitle, true, 248, 139, kTemplateFont, kTemplatePoints, {
        {IDC_OK, C::Button, "Update Now", {137, 118, 50, 14}, kDefault | kTabStop, 0},
        {IDC_CANCEL, C::Button, "Cancel", {190, 118, 50, 14}, kTabStop, 0},
        {IDC_STATIC, C::Static,
         "Click Browse to locate and specify the update file that you downloaded. After "
         "specifying the update file, click Update Now to update the Norvane software.\n\n"
         "We recommend you use Norvane default settings.",
         {7, 7, 233, 42}, kGroup, 0},
        {IDC_BROWSE, C::Button, "B&rowse...", {183, 77, 50, 14}, kTabStop, 0},
        {IDC_STATIC, C::GroupBox, "Update file", {7, 64, 233, 35}, 0, 0},
        {IDC_EDIT_TEXT, C::Edit, "", {13, 78, 165, 14}, kReadOnly | kHScroll | kNoBorder, 0},
        {IDC_KEEP_SETTINGS, C::RadioButton, "Keep current Norvane settings", {7, 106, 114, 10},
         kHidden | kDisabled | kGroup | kTabStop, 0},
        {IDC_DEFAULT_SETTINGS, C::RadioButton, "Use Norvane default settings",
         {7, 120, 106, 10}, kHidden | kDisabled, 0},
    }});

    // When the wizard cannot tell which interface leads to the device, the transfer page
    // shows the question in its notice and the PC's interfaces in a list in place of the
    // bar (hidden until then).
    t.push_back({IDD_TRANSFER, kTitle, true, 200, 108, kTemplateFont, kTemplatePoints, {
        {IDC_MESSAGE, C::Static, kUpdatingNotice, {7, 7, 186, 32}, kGroup, 0},
        {IDC_PROGRESS, C::Progress, "Progress1", {7, 50, 186, 14}, kSmooth | kBorder, 0},
        {IDC_INTERFACE_LIST, C::ListBox, "", {7, 42, 186, 59}, kHidden | kBorder | kVScroll | kTabStop, 0},
    }});
    // The restart wait tells below its bar how long it has waited (empty until then).
    t.push_back({IDD_RESTART_WAIT, kTitle, true, 200, 108, kTemplateFont, kTemplatePoints, {
        {IDC_STATIC, C::Static, kUpdatingNotice, {7, 7, 186, 32}, kGroup, 0},
        {IDC_PROGRESS, C::Progress, "Progress1", {7, 50, 186, 14}, kSmooth | kBorder, 0},
        {IDC_MESSAGE, C::Static, "", {7, 68, 186, 33}, kGroup, 0},
    }});

    // The message is a format with a single %s for the new version number, to be filled in before
    // the page is shown.
    t.push_back({IDD_FINISH, kTitle, true, 200, 108, kTemplateFont, kTemplatePoints, {
        {IDC_OK, C::Button, "Finish", {143, 87, 50, 14}, kDefault | kTabStop, 0},
        {IDC_FINISH_NOTICE, C::Static,
         "Norvane software has been updated successfully.\n\n"
         "Your Norvane has restarted with the new software and is ready for use. "
         "Click Finish to close this program.",
         {7, 7, 186, 40}, kGroup, 0},
        {IDC_MESSAGE, C::Static, "Your Norvane software version is now v%s.",
         {7, 50, 186, 16}, kGroup, 0},
    }});

    // Staying is the OK button and leaving is the Cancel button, so Enter continues with the
    // update while Esc exits the program.
    t.push_back({IDD_CONFIRM_EXIT, kTitle, true, 200, 108, kTemplateFont, kTemplatePoints, {
        {IDC_OK, C::Button, "Continue", {85, 87, 50, 14}, kDefault | kTabStop, 0},
        {IDC_CANCEL, C::Button, "Exit", {140, 87, 53, 14}, kTabStop, 0},
        {IDC_STATIC, C::Static,
         "Your Norvane software has not been updated yet. If you close this program, your "
         "Norvane Software will not be updated.\n\n"
         "Click Continue to proceed with updating your Norvane or Exit to close this program.",
         {7, 7, 186, 74}, kGroup, 0},
    }});

    return t;
}

// The view points at a string literal, which lives as long as the program, so an entry owns
// nothing.
struct StringEntry {
    unsigned id;
    std::string_view text;
};

// Entries may stand in any order, since LoadString() scans them and StringIds() sorts. Their ids
// must be unique, as the first match wins, and must lie outside 118 to 164, which LoadString()
// answers from the agreement before it looks here.
constexpr StringEntry kStrings[] = {
    {IDS_SOCKETS_INIT_FAILED, "Windows sockets initialization failed."},
    {IDS_STATUS_UPGRADE,
     "Your current Norvane software version is v%s.\n\n"
     "To upgrade your Norvane software now, click the Upgrade button.\n\n"
     "To end this program, click Cancel."},
    // The space before the first line break belongs to the text.
    {IDS_STATUS_BROKEN,
     "Your Norvane is not working properly. \n\n"
     "To reinstall the Norvane software, click the Rescue button.\n\n"
     "To end this program, click Cancel."},
    {IDS_RESCUE_BUTTON, "Rescue"},
    {IDS_RESCUE_STEP1,
     "Do the following to start repairing your Norvane device.\n\n"
     "Step 1:\n\n"
     "Unplug the power adapter of your Norvane from the power socket.\n\n"
     "Click Next to continue."},
    {IDS_RESCUE_STEP2,
     "Do the following to start repairing your Norvane device.\n\n"
     "Step 2:\n\n"
     "Press the Reset button on Norvane's rear panel. To reach the Reset button, insert the "
     "tip of a pen or a similar object into the opening and push in lightly. Keep the button "
     "pressed.\n\n"
     "Click Next to continue."},
    {IDS_RESCUE_STEP3,
     "Do the following to start repairing your Norvane device.\n\n"
     "Step 3:\n\n"
     "Plug in the power adapter of Norvane into the power socket while keeping the Reset "
     "button pressed.\n\n"
     "Click Next to continue."},
    {IDS_NEXT_BUTTON, "Next"},
    {IDS_TRANSFER_ERROR, "Zembrik error!"},
};

}  // namespace

// The templates are built on the first call and kept, unchanged, until the program ends.
// References and pointers into them therefore stay valid, including those FindTemplate() returns.
const std::vector<DialogTemplate>& AllTemplates() {
    static const std::vector<DialogTemplate> templates = MakeTemplates();
    return templates;
}

// The result points into the shared list; the caller must not delete it.
const DialogTemplate* FindTemplate(unsigned id) {
    for (const DialogTemplate& t : AllTemplates()) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

bool LoadString(unsigned id, std::string& text) {
    if (id >= IDS_AGREEMENT_FIRST && id <= IDS_AGREEMENT_LAST) {
        // The piece number counts from the first agreement id: 118 gives piece 0, 120 piece 2 and
        // 164 piece 46. Widening the id range therefore needs as many more pieces.
        text.assign(AgreementPiece(id - IDS_AGREEMENT_FIRST));
        return true;
    }
    for (const StringEntry& e : kStrings) {
        if (e.id == id) {
            text.assign(e.text);
            return true;
        }
    }
    return false;
}

std::vector<unsigned> StringIds() {
    std::vector<unsigned> ids;
    for (const StringEntry& e : kStrings) ids.push_back(e.id);
    for (unsigned id = IDS_AGREEMENT_FIRST; id <= IDS_AGREEMENT_LAST; ++id) ids.push_back(id);
    // Id 165 comes from the table and is added before the agreement's ids, giving 117, 165, 118
    // and so on until this sort puts it last.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Liberation Sans (Debian package fonts-liberation2) keeps the proportions of the classic
// Windows sans serif faces. At 9 points (12 pixels at 96 dpi) its base units are 7 x 14 and
// every page text, the longest rescue step included, fits its control.
const char* PageFontFamily() { return "Liberation Sans"; }
// This size sets the scale of every page. With base units of 7 x 14, a page of 200 x 108 dialog
// units becomes 200 * 7 / 4 = 350 by 108 * 14 / 8 = 189 pixels. After a change, check that the
// longest texts still fit their controls.
int PageFontPointSize() { return 9; }

}  // namespace res
