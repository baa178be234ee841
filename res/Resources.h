// The program's resources: the eight page templates (in dialog units), the string table
// with the agreement text, and the ids of the icon and the splash picture (their images
// are compiled in from res/resources.qrc; platform/ResourceFiles.h names them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace res {

// Template ids.
constexpr unsigned IDD_SPLASH = 101;
constexpr unsigned IDD_AGREEMENT = 102;
constexpr unsigned IDD_STATUS = 103;
constexpr unsigned IDD_UPDATE_FILE = 104;
constexpr unsigned IDD_TRANSFER = 105;
constexpr unsigned IDD_RESTART_WAIT = 106;
constexpr unsigned IDD_FINISH = 107;
constexpr unsigned IDD_CONFIRM_EXIT = 108;

// Control ids.
constexpr int IDC_STATIC = -1;
constexpr int IDC_OK = 1;       // IDOK
constexpr int IDC_CANCEL = 2;   // IDCANCEL
constexpr int IDC_EDIT_TEXT = 1000;
constexpr int IDC_PROGRESS = 1001;
constexpr int IDC_BROWSE = 1002;
constexpr int IDC_KEEP_SETTINGS = 1003;
constexpr int IDC_DEFAULT_SETTINGS = 1004;
constexpr int IDC_MESSAGE = 1005;
constexpr int IDC_FINISH_NOTICE = 1007;
constexpr int IDC_INTERFACE_LIST = 1008;   // page 105: the PC's interfaces to choose from

// String ids.
constexpr unsigned IDS_SOCKETS_INIT_FAILED = 110;
constexpr unsigned IDS_STATUS_UPGRADE = 111;
constexpr unsigned IDS_STATUS_BROKEN = 112;
constexpr unsigned IDS_RESCUE_BUTTON = 113;
constexpr unsigned IDS_RESCUE_STEP1 = 114;
constexpr unsigned IDS_RESCUE_STEP2 = 115;
constexpr unsigned IDS_RESCUE_STEP3 = 116;
constexpr unsigned IDS_NEXT_BUTTON = 117;
constexpr unsigned IDS_AGREEMENT_FIRST = 118;
constexpr unsigned IDS_AGREEMENT_LAST = 164;
constexpr unsigned IDS_TRANSFER_ERROR = 165;

constexpr unsigned IDI_RESCUE = 170;
constexpr unsigned IDB_SPLASH = 171;

enum class ControlClass { Button, Edit, Static, Picture, GroupBox, RadioButton, Progress, ListBox };

// Control style bits.
enum Style : std::uint32_t {
    kDefault = 1u << 0,      // default push button
    kHidden = 1u << 1,       // created without the visible style
    kDisabled = 1u << 2,
    kGroup = 1u << 3,
    kTabStop = 1u << 4,
    kReadOnly = 1u << 5,
    kMultiLine = 1u << 6,
    kVScroll = 1u << 7,
    kHScroll = 1u << 8,      // edit scrolls horizontally (auto)
    kBorder = 1u << 9,
    kNoBorder = 1u << 10,
    kCentered = 1u << 11,    // static text centred
    kSmooth = 1u << 12,      // progress bar
    kRealSizeImage = 1u << 13,   // picture takes the size of its bitmap
};

struct DlgRect {
    int x, y, cx, cy;   // dialog units
};

struct ControlTemplate {
    int id;
    ControlClass cls;
    const char* text;   // for a picture: empty; imageId names the bitmap
    DlgRect rect;
    std::uint32_t style;
    unsigned imageId;   // 0 unless a picture
};

struct DialogTemplate {
    unsigned id;
    const char* title;      // "" for none
    bool hasTitleBar;       // title bar and system menu with a close box
    int cx, cy;             // dialog units
    const char* fontName;   // the template's face name
    int pointSize;
    std::vector<ControlTemplate> controls;   // in tab (creation) order
};

// nullptr for an unknown id.
const DialogTemplate* FindTemplate(unsigned id);
// Every template, in id order.
const std::vector<DialogTemplate>& AllTemplates();

// The string of that id; false (and text unchanged) for an id without one.
bool LoadString(unsigned id, std::string& text);
// Every string id the table holds, in order.
std::vector<unsigned> StringIds();

// The font the pages are drawn with (installed by the setup) and its size in points.
const char* PageFontFamily();
int PageFontPointSize();

}  // namespace res
