// zembrik-driver: runs the real wizard in this process and works through its pages as a
// user would, with the keyboard and the mouse, following a plan given on the command
// line. The end-to-end tests and the headless demo run it inside the lab's PC namespace.
// It can save a screenshot of each page state it passes.
//
// Standard output carries two kinds of lines. For people, one line per page state and
// per action, seconds first:
//     12.3 s  page 103 status: checking the device at 192.168.1.1
// For programs, one state line per state change and per action, in this fixed form:
//   state t=SECONDS event=NAME [KEY=VALUE]...
// t is the time since the driver started, in seconds with three decimals, on the same
// clock as the people's lines. Keys are lowercase ASCII; a key that does not apply is
// left out, and a value may be empty. In values every byte up to the space, '%', '\'
// and DEL is written as %XX (two upper-case hex digits), so that a value holds no space
// and decodes exactly; all other bytes, UTF-8 included, stand as they are. Where a
// state or action has a people's line too, that comes just before. Events and keys:
//   page          the wizard shows a page or a page state: page=ID [phase=NAME], and
//                 on 103 and 107 text=(the message; not in 103's start and waiting),
//                 on 103's waiting device=ADDRESS, on 104 file=(the path in its field).
//                 Phases: 103 start|waiting|upgrade|rescue0..rescue3 (the rescue's
//                 broken-device message and its three steps), 105 start|backup|
//                 upgrade-mode|address|upload|choose, 106 polling. 108 is the exit
//                 confirmation. 105's choose (the page lists the PC's interfaces to choose
//                 from) has text=(the question) lines=(the list's lines, one per line)
//                 selected=(the line selected).
//   progress      page=105 percent=N: the transfer bar reached N, in steps of 10
//   messagebox    text=: a message box, answered with Enter
//   esc           page= [phase=] then=exit|continue: Esc pressed on that page state
//   answer        button=exit|continue: the exit confirmation answered
//   hold          page= [phase=] seconds=S: Enter pressed and held for S seconds
//   release       ms=N repeats=N: the held Enter released, after N auto-repeats
//   remove-file   file=: the update file removed before the transfer
//   update-now    settings=keep|default|hidden: Update Now clicked (hidden: rescue)
//   choose        interface=NAME by=keys|mouse: on 105's choose, NAME's line chosen with
//                 the arrow keys and Enter, or with a double-click; found=no when the list
//                 has no line for NAME (nothing is chosen then)
//   finish        version=: Finish clicked; the new version the finish page names
//   timeout       page= [phase=]: no state change within --timeout; the wizard is ended
//                 as by SIGALRM (exit status 142)
//   signal        signo=N: a termination signal reached the wizard, which ends with
//                 exit status 128+N after its clean-up
//   end           exit=N: the wizard ended, with the program's exit status N (0 finished or
//                 left by the person, 1 an error ended the run); the driver exits with N
// tests/e2e/driver-states.sh reads these lines.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

#include "app/RescueApp.h"
#include "app/RescuePageDlg.h"
#include "app/RescueSession.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Trace.h"
#include "res/Resources.h"

namespace {

struct Plan {
    std::string settings = "default";   // keep | default
    std::string exitOn;                 // page[:state] at which Esc, then Exit, is pressed
    std::string continueOn;             // page[:state] at which Esc, then Continue, is pressed
    std::string shots;                  // screenshot folder
    std::string tag;                    // names this run in the process list
    std::string updateAfterFile;        // page 104: Update Now only once this file exists
    std::string awaitDir;               // rescue steps: Next only once DIR/103-rescueN exists
    bool removeFileBeforeTransfer = false;
    double holdEnterSeconds = 0;        // page 102: hold Enter this long instead of Agree
    std::string chooseInterface;        // page 105's list: the interface to choose
    std::string chooseBy = "keys";      // keys | mouse
    int timeoutSeconds = 180;
};

Plan g_plan;
std::string g_lastState;
int g_shot = 0;
int g_lastPercent = -1;   // the transfer bar's last reported step
bool g_continueDone = false;
bool g_exitPressed = false;
bool g_confirmationSeen = false;
bool g_settingsChosen = false;   // page 104: the settings radio clicked
bool g_chosen = false;   // the interface was chosen in page 105's list (once per list)
QElapsedTimer g_sinceState;

QElapsedTimer g_sinceStart;

// The time on the driver's clock, in seconds.
double Seconds()
{
    return static_cast<double>(g_sinceStart.elapsed()) / 1000.0;
}

// A value of a state line: the bytes up to the space, '%', '\' and DEL as %XX.
std::string Encoded(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '%' || c == '\\') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

struct Field {
    std::string_view key;
    std::string value;
};
using Fields = std::vector<Field>;

Fields operator+(Fields first, const Fields& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// One state line (the form is at the top of this file).
void State(std::string_view event, const Fields& fields = {})
{
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", Seconds());
    std::string line = std::string("state t=") + time + " event=" + std::string(event);
    for (const Field& field : fields) {
        line += ' ';
        line += field.key;
        line += '=';
        line += Encoded(field.value);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// page=ID and, when the state names one, phase=NAME, from a state such as "103:waiting".
Fields PageFields(const std::string& state)
{
    const std::size_t colon = state.find(':');
    Fields fields{{"page", state.substr(0, colon)}};
    if (colon != std::string::npos)
        fields.push_back({"phase", state.substr(colon + 1)});
    return fields;
}

void Say(const std::string& line)
{
    std::printf("%6.1f s  %s\n", Seconds(), line.c_str());
    std::fflush(stdout);
}

std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

std::string Text(CRescuePageDlg* page, int id)
{
    platform::Control* control = page->GetDlgItem(id);
    return control ? control->GetWindowText() : std::string();
}

bool Usable(CRescuePageDlg* page, int id)
{
    platform::Control* control = page->GetDlgItem(id);
    return control && control->IsWindowVisible() && control->IsWindowEnabled();
}

void Shot(QWidget* window, const std::string& name)
{
    if (g_plan.shots.empty() || !window)
        return;
    QDir().mkpath(QString::fromStdString(g_plan.shots));
    char file[512];
    std::snprintf(file, sizeof file, "%s/%02d-%s.png", g_plan.shots.c_str(), ++g_shot, name.c_str());
    window->grab().save(QString::fromUtf8(file));
}

// A held Enter as the window system delivers it: the press, then after the repeat delay
// a release and a press marked as auto-repeated at the repeat rate, then the release,
// each to the window that has the keyboard at that moment (the pages change under the
// held key). Every event is sent from a timer of its own, set before the event is sent,
// so that a page that opens a modal loop while taking a key does not stop the key.
struct HeldKey {
    bool active = false;
    bool done = false;
    QElapsedTimer since;
    int repeats = 0;
    std::string pressedOn;
};
HeldKey g_held;
constexpr int kRepeatDelayMs = 500;
constexpr int kRepeatIntervalMs = 40;

void SendKey(QEvent::Type type, bool autoRepeat)
{
    QWidget* modal = QApplication::activeModalWidget();
    QWindow* window = modal ? modal->windowHandle() : QGuiApplication::focusWindow();
    if (window)
        qt_handleKeyEvent(window, type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), autoRepeat);
}

void HoldStep()
{
    const qint64 held = g_held.since.elapsed();
    if (held >= static_cast<qint64>(g_plan.holdEnterSeconds * 1000)) {
        g_held.active = false;
        g_held.done = true;
        Say("driver: released Enter after " + std::to_string(held) + " ms and " + std::to_string(g_held.repeats)
            + " repeats");
        State("release", {{"ms", std::to_string(held)}, {"repeats", std::to_string(g_held.repeats)}});
        SendKey(QEvent::KeyRelease, false);
        return;
    }
    QTimer::singleShot(kRepeatIntervalMs, qApp, HoldStep);
    ++g_held.repeats;
    SendKey(QEvent::KeyRelease, true);
    SendKey(QEvent::KeyPress, true);
}

void HoldEnter(const std::string& state)
{
    g_held.active = true;
    g_held.pressedOn = state;
    g_held.since.start();
    Say("driver: Enter down on " + state + ", held for " + std::to_string(g_plan.holdEnterSeconds) + " s");
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", g_plan.holdEnterSeconds);
    State("hold", PageFields(state) + Fields{{"seconds", seconds}});
    QTimer::singleShot(kRepeatDelayMs, qApp, HoldStep);
    QTimer::singleShot(0, qApp, [] { SendKey(QEvent::KeyPress, false); });
}

// Input is given after the tick returns: a key that opens a modal page runs that page's
// loop, and the ticks must go on inside it.
void Later(std::function<void()> action)
{
    QTimer::singleShot(0, qApp, std::move(action));
}

void Key(QWidget* window, Qt::Key key)
{
    if (!window)
        return;
    QPointer<QWidget> target(window);
    Later([target, key] {
        if (target)
            QTest::keyClick(target, key);
    });
}

bool ClickButton(QWidget* window, const QString& label)
{
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        QString text = button->text();
        text.remove('&');
        if (text == label && button->isVisible() && button->isEnabled()) {
            QPointer<QAbstractButton> target(button);
            Later([target] {
                if (target)
                    QTest::mouseClick(target, Qt::LeftButton);
            });
            return true;
        }
    }
    return false;
}

// Page 105's list of interfaces while the page shows it, else null.
platform::ListCtrl* InterfaceList(CRescuePageDlg* page)
{
    platform::ListCtrl* list = platform::GetListItem(*page, res::IDC_INTERFACE_LIST);
    return list && list->IsWindowVisible() ? list : nullptr;
}

std::string ListLines(platform::ListCtrl* list)
{
    std::string lines;
    for (int i = 0; i < list->GetCount(); ++i)
        lines += (i ? "\n" : "") + list->GetText(i);
    return lines;
}

// Chooses the line of interface name in page 105's list as a person does: the arrow keys
// to it, then Enter; or a double-click on it.
void ChooseInterface(CRescuePageDlg* page, platform::ListCtrl* list, const std::string& name, bool mouse)
{
    int row = 0;
    while (row < list->GetCount() && list->GetText(row).rfind(name + " (", 0) != 0)
        ++row;
    if (row == list->GetCount()) {
        Say("driver: no line for " + name + " in the list");
        State("choose", {{"interface", name}, {"by", mouse ? "mouse" : "keys"}, {"found", "no"}});
        return;
    }
    Say("driver: choosing " + name + (mouse ? " with a double-click" : " with the arrow keys and Enter"));
    State("choose", {{"interface", name}, {"by", mouse ? "mouse" : "keys"}});
    auto* window = static_cast<QWidget*>(page->NativeWidget());
    QPointer<QListWidget> view =
        window->findChild<QListWidget*>(QStringLiteral("zembrik-ctl-%1").arg(res::IDC_INTERFACE_LIST));
    if (!view)
        return;
    QPointer<QWidget> target(window);
    Later([target, view, list, row, mouse] {
        if (!target || !view)
            return;
        if (mouse) {
            const QPoint at = view->viewport()->mapTo(target, view->visualItemRect(view->item(row)).center());
            QTest::mouseDClick(target->windowHandle(), Qt::LeftButton, {}, at);
            return;
        }
        // The keys go where the keyboard is: the page puts it on the list.
        QWidget* focus = target->focusWidget() ? target->focusWidget() : target.data();
        for (int guard = 0; guard < 1000 && list->GetCurSel() != row; ++guard)
            QTest::keyClick(focus, list->GetCurSel() < row ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(focus, Qt::Key_Return);
    });
}

// The page and its state as a short name, e.g. "103:waiting".
std::string StateOf(CRescuePageDlg* page)
{
    const unsigned id = page->PageId();
    std::string state;
    switch (id) {
    case res::IDD_STATUS:
        if (!Usable(page, platform::IDOK))
            state = g_pCgiThread ? "waiting" : "start";  // "start": before the first tick
        else if (g_bRescueMode == 0)
            state = "upgrade";
        else
            state = "rescue" + std::to_string(g_nRescueStep);
        break;
    case res::IDD_TRANSFER:
        if (InterfaceList(page))
            state = "choose";
        else if (page->TftpJob().bStarted.load())
            state = "upload";
        else if (g_pAddressThread)
            state = "address";
        else if (g_pCgiThread)
            state = page->CgiJob().m_bUpgradeModeRequested ? "upgrade-mode" : "backup";
        else
            state = "start";
        break;
    case res::IDD_RESTART_WAIT:
        state = "polling";
        break;
    default:
        break;
    }
    return state.empty() ? std::to_string(id) : std::to_string(id) + ":" + state;
}

std::string ShotName(const std::string& state)
{
    std::string name = "page-" + state;
    for (char& c : name)
        if (c == ':')
            c = '-';
    return name;
}

// On a rescue step with --await DIR: whether the person at the device has done what the
// step says, told by the file DIR/103-rescueN.
bool StepDone(const std::string& state)
{
    if (g_plan.awaitDir.empty() || state.rfind("103:rescue", 0) != 0 || state == "103:rescue0")
        return true;
    return ::access((g_plan.awaitDir + "/" + ShotName(state).substr(5)).c_str(), F_OK) == 0;
}

bool Matches(const std::string& spec, const std::string& state)
{
    return !spec.empty() && (spec == state || spec == state.substr(0, state.find(':')));
}

std::string Describe(CRescuePageDlg* page, const std::string& state)
{
    const unsigned id = page->PageId();
    switch (id) {
    case res::IDD_SPLASH: return "page 101 splash";
    case res::IDD_AGREEMENT: return "page 102 agreement";
    case res::IDD_STATUS:
        if (state == "103:start")
            return "page 103 status: looking for the default route";
        if (state == "103:waiting")
            return "page 103 status: checking the device at " + g_strDeviceAddress;
        if (state == "103:upgrade")
            return "page 103 status: device answered: " + OneLine(Text(page, res::IDC_MESSAGE));
        return "page 103 status: " + OneLine(Text(page, res::IDC_MESSAGE));
    case res::IDD_UPDATE_FILE: return "page 104 update file: " + Text(page, res::IDC_EDIT_TEXT);
    case res::IDD_TRANSFER:
        if (platform::ListCtrl* list = InterfaceList(page))
            return "page 105 transfer: choose the interface: " + OneLine(Text(page, res::IDC_MESSAGE)) + " ["
                + OneLine(ListLines(list)) + "]";
        return "page 105 transfer: " + state.substr(4);
    case res::IDD_RESTART_WAIT: return "page 106 restart wait: polling the device";
    case res::IDD_FINISH: return "page 107 finish: " + OneLine(Text(page, res::IDC_MESSAGE));
    default: return "page " + std::to_string(id);
    }
}

// The page state's line for programs: its page and phase, and what the page shows.
Fields Details(CRescuePageDlg* page, const std::string& state)
{
    Fields fields = PageFields(state);
    switch (page->PageId()) {
    case res::IDD_STATUS:
        if (state == "103:waiting")
            fields.push_back({"device", g_strDeviceAddress});
        else if (state != "103:start")
            fields.push_back({"text", Text(page, res::IDC_MESSAGE)});
        break;
    case res::IDD_UPDATE_FILE: fields.push_back({"file", Text(page, res::IDC_EDIT_TEXT)}); break;
    case res::IDD_FINISH: fields.push_back({"text", Text(page, res::IDC_MESSAGE)}); break;
    case res::IDD_TRANSFER:
        if (platform::ListCtrl* list = InterfaceList(page)) {
            fields.push_back({"text", Text(page, res::IDC_MESSAGE)});
            fields.push_back({"lines", ListLines(list)});
            fields.push_back({"selected", list->GetText(list->GetCurSel())});
        }
        break;
    default: break;
    }
    return fields;
}

void Tell(CRescuePageDlg* page, const std::string& state)
{
    Say(Describe(page, state));
    State("page", Details(page, state));
}

// The transfer bar's position in steps of 10 %, each step once.
void TellProgress(CRescuePageDlg* page)
{
    if (page->PageId() != res::IDD_TRANSFER) {
        g_lastPercent = -1;
        return;
    }
    const auto* bar = dynamic_cast<platform::ProgressCtrl*>(page->GetDlgItem(res::IDC_PROGRESS));
    if (!bar)
        return;
    int lower = 0, upper = 0;
    bar->GetRange(lower, upper);
    if (upper <= lower)
        return;
    const long long done = std::clamp(bar->GetPos(), lower, upper) - lower;
    const int percent = static_cast<int>(done * 10 / (upper - lower)) * 10;
    if (percent <= g_lastPercent)
        return;
    g_lastPercent = percent;
    State("progress", {{"page", std::to_string(res::IDD_TRANSFER)}, {"percent", std::to_string(percent)}});
}

void Tick()
{
    if (g_sinceState.elapsed() > g_plan.timeoutSeconds * 1000LL) {
        Say("driver: timed out in state " + g_lastState);
        State("timeout", PageFields(g_lastState));
        CRescuePageDlg::OnTerminationSignal(14 /* as SIGALRM */);
    }
    QWidget* modal = QApplication::activeModalWidget();
    CRescuePageDlg* page = CRescuePageDlg::ActivePage();
    if (!modal || !page)
        return;

    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        Say("messagebox: " + OneLine(box->text().toStdString()));
        State("messagebox", {{"text", box->text().toStdString()}});
        Shot(box, "messagebox");
        Key(box, Qt::Key_Return);
        if (g_plan.exitOn == "messagebox")
            g_plan.exitOn = "after-messagebox";
        return;
    }
    if (modal != static_cast<QWidget*>(page->NativeWidget())) {
        // The exit confirmation over the page.
        if (!g_confirmationSeen) {
            g_confirmationSeen = true;
            Say("page 108 exit confirmation");
            State("page", {{"page", std::to_string(res::IDD_CONFIRM_EXIT)}});
            Shot(modal, "page-108");
        }
        if (g_exitPressed) {
            Say("driver: Exit");
            State("answer", {{"button", "exit"}});
            ClickButton(modal, "Exit") || (Key(modal, Qt::Key_Escape), true);
        } else {
            Say("driver: Continue");
            State("answer", {{"button", "continue"}});
            ClickButton(modal, "Continue") || (Key(modal, Qt::Key_Return), true);
        }
        return;
    }
    g_confirmationSeen = false;

    const std::string state = StateOf(page);
    if (g_held.active) {
        // Only the held key acts meanwhile; the pages it passes are still told.
        if (state != g_lastState) {
            g_lastState = state;
            g_sinceState.restart();
            Tell(page, state);
        }
        return;
    }
    QWidget* window = modal;
    if (state != g_lastState) {
        g_lastState = state;
        g_sinceState.restart();
        Tell(page, state);
        // Page 104 of an upgrade is shown once its settings are chosen (below).
        if (page->PageId() != res::IDD_UPDATE_FILE || g_bRescueMode != 0)
            Shot(window, ShotName(state));
    }
    TellProgress(page);

    if (g_plan.exitOn == "after-messagebox")
        g_plan.exitOn = state;
    if (!g_exitPressed && Matches(g_plan.exitOn, state)) {
        g_exitPressed = true;
        Say("driver: Esc on " + state);
        State("esc", PageFields(state) + Fields{{"then", "exit"}});
        Key(window, Qt::Key_Escape);
        return;
    }
    if (!g_continueDone && Matches(g_plan.continueOn, state)) {
        g_continueDone = true;
        Say("driver: Esc on " + state + ", then Continue");
        State("esc", PageFields(state) + Fields{{"then", "continue"}});
        Key(window, Qt::Key_Escape);
        return;
    }

    switch (page->PageId()) {
    case res::IDD_SPLASH:
        break;   // ends by itself after its three seconds
    case res::IDD_AGREEMENT:
        if (g_plan.holdEnterSeconds > 0 && !g_held.done)
            HoldEnter(state);
        else
            ClickButton(window, "Agree");
        break;
    case res::IDD_STATUS:
        if (Usable(page, platform::IDOK) && g_sinceState.elapsed() > 300 && StepDone(state))
            Key(window, Qt::Key_Return);
        break;
    case res::IDD_UPDATE_FILE:
        if (g_sinceState.elapsed() < 300)
            break;
        if (!g_plan.updateAfterFile.empty() && ::access(g_plan.updateAfterFile.c_str(), F_OK) != 0)
            break;
        if (g_plan.removeFileBeforeTransfer && !g_strUpdateFilePath.empty()) {
            Say("driver: removing " + g_strUpdateFilePath);
            State("remove-file", {{"file", g_strUpdateFilePath}});
            ::unlink(g_strUpdateFilePath.c_str());
            g_plan.removeFileBeforeTransfer = false;
        }
        if (g_bRescueMode == 0) {
            // The choice first; the page's picture and Update Now on a later tick, once
            // the radio shows it.
            const int chosen = g_plan.settings == "keep" ? res::IDC_KEEP_SETTINGS : res::IDC_DEFAULT_SETTINGS;
            if (!g_settingsChosen) {
                g_settingsChosen = true;
                ClickButton(window, g_plan.settings == "keep" ? "Keep current Norvane settings"
                                                              : "Use Norvane default settings");
                break;
            }
            platform::Control* radio = page->GetDlgItem(chosen);
            if (radio && radio->GetCheck() != platform::BST_CHECKED)
                break;
            Shot(window, ShotName(state) + "-" + g_plan.settings);
        }
        Say(std::string("driver: Update Now, settings ") + (g_bRescueMode ? "hidden (rescue)" : g_plan.settings));
        State("update-now", {{"settings", g_bRescueMode ? std::string("hidden") : g_plan.settings}});
        ClickButton(window, "Update Now");
        g_sinceState.restart();
        break;
    case res::IDD_FINISH:
        if (g_sinceState.elapsed() > 300) {
            Say("result: finished, new version \"" + g_strNewVersion + "\"");
            State("finish", {{"version", g_strNewVersion}});
            ClickButton(window, "Finish");
        }
        break;
    case res::IDD_TRANSFER:
        // The page goes on by itself, but for its list of interfaces.
        if (state != "105:choose") {
            g_chosen = false;
        } else if (!g_chosen && !g_plan.chooseInterface.empty() && g_sinceState.elapsed() > 300) {
            g_chosen = true;
            ChooseInterface(page, InterfaceList(page), g_plan.chooseInterface, g_plan.chooseBy == "mouse");
        }
        break;
    default:
        break;   // 106 goes on by itself
    }
}

// A termination signal, on the UI thread: told, then the wizard's own clean-up and end.
void OnSignal(int signo)
{
    Say("driver: signal " + std::to_string(signo));
    State("signal", {{"signo", std::to_string(signo)}});
    CRescuePageDlg::OnTerminationSignal(signo);
}

int Usage()
{
    std::fputs("usage: zembrik-driver [--settings keep|default] [--exit-on PAGE[:STATE]]\n"
               "       [--continue-on PAGE[:STATE]] [--remove-file-before-transfer]\n"
               "       [--screenshots DIR] [--timeout SECONDS] [--tag NAME] [--hold-enter SECONDS]\n"
               "       [--verbose] [--interface NAME] [--update-after FILE] [--await DIR]\n"
               "       [--choose-interface NAME] [--choose-by keys|mouse]\n"
               "PAGE may be 'messagebox': Exit right after the first message box.\n"
               "--hold-enter: on the agreement page, hold Enter down (auto-repeating) that long.\n"
               "--verbose: the wizard's timeline (zembrik --verbose) on standard error.\n"
               "--interface: as zembrik --interface. --update-after: on page 104, click Update Now\n"
               "only once FILE exists.\n"
               "--await: on each rescue step press Next only once DIR/103-rescueN exists (the\n"
               "person at the device did what the step says).\n"
               "--choose-interface: where page 105 lists the interfaces, choose NAME's line with the\n"
               "arrow keys and Enter (--choose-by keys, the default) or a double-click (mouse).\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string number;
        if (!std::strcmp(argv[i], "--settings")) { if (!value(g_plan.settings)) return Usage(); }
        else if (!std::strcmp(argv[i], "--exit-on")) { if (!value(g_plan.exitOn)) return Usage(); }
        else if (!std::strcmp(argv[i], "--continue-on")) { if (!value(g_plan.continueOn)) return Usage(); }
        else if (!std::strcmp(argv[i], "--screenshots")) { if (!value(g_plan.shots)) return Usage(); }
        else if (!std::strcmp(argv[i], "--tag")) { if (!value(g_plan.tag)) return Usage(); }
        else if (!std::strcmp(argv[i], "--update-after")) { if (!value(g_plan.updateAfterFile)) return Usage(); }
        else if (!std::strcmp(argv[i], "--interface")) { if (!value(g_interfaceName)) return Usage(); }
        else if (!std::strcmp(argv[i], "--await")) { if (!value(g_plan.awaitDir)) return Usage(); }
        else if (!std::strcmp(argv[i], "--choose-interface")) { if (!value(g_plan.chooseInterface)) return Usage(); }
        else if (!std::strcmp(argv[i], "--choose-by")) {
            if (!value(g_plan.chooseBy) || (g_plan.chooseBy != "keys" && g_plan.chooseBy != "mouse")) return Usage();
        }
        else if (!std::strcmp(argv[i], "--remove-file-before-transfer")) g_plan.removeFileBeforeTransfer = true;
        else if (!std::strcmp(argv[i], "--verbose")) platform::SetTraceEnabled(true);
        else if (!std::strcmp(argv[i], "--hold-enter")) { if (!value(number)) return Usage(); g_plan.holdEnterSeconds = std::atof(number.c_str()); }
        else if (!std::strcmp(argv[i], "--timeout")) { if (!value(number)) return Usage(); g_plan.timeoutSeconds = std::atoi(number.c_str()); }
        else return Usage();
    }

    int qtArgc = 1;
    platform::Application application(qtArgc, argv);
    application.OnTerminationSignal(OnSignal);

    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, Tick);
    ticker.start(50);
    g_sinceState.start();
    g_sinceStart.start();

    CRescueApp theApp;
    theApp.InitInstance();
    Say("driver: the wizard ended");
    State("end", {{"exit", std::to_string(g_exitCode)}});
    if (platform::AbandonedWorkerCount() != 0)
        platform::QuickExit(g_exitCode);
    return g_exitCode;
}
