// What the transfer page tells the person when it cannot choose the interface that leads
// to the device. Kept apart from the string table, whose ids are the classic program's.
#pragma once

#include <string>

namespace res {

// No interface that could lead to the device has carrier, even after the wait.
std::string NoInterfaceMessage();
// names: the candidates, comma-separated; the first one serves as the example.
std::string SeveralInterfacesMessage(const std::string& names);
// name: the name given with --interface that no interface has.
std::string UnknownInterfaceMessage(const std::string& name);

// ---- the choice in the page's list ------------------------------------------------------
// The question above the list. several: more than one interface could lead to the device;
// otherwise none of them has a link (after the wait for a cable).
std::string InterfaceChoicePrompt(bool several, bool linkUp = false);

enum class ListedLinkKind { Wired, Wireless, Virtual };
// One line of the list: the interface's name, then its state in a few words, e.g.
// "eth0 (cable connected)". up: switched on; carrier: its link is up.
std::string InterfaceListLine(const std::string& name, ListedLinkKind kind, bool up, bool carrier);

}  // namespace res

namespace res {

// ---- before the device is asked to change anything (transfer page) --------------------
// The helper may not add the address: no CAP_NET_ADMIN for this user. helperPath: the
// helper the wizard runs (for the setcap line), may be empty.
std::string AddressNotPermittedMessage(const std::string& helperPath);
// No helper was found.
std::string AddressHelperMissingMessage();
// The interface exists but cannot take the address (down, loopback, refused by the helper).
std::string InterfaceUnusableMessage(const std::string& name);
// The helper's check failed otherwise; why: its words.
std::string AddressCheckFailedMessage(const std::string& why);

// ---- a failed backup -------------------------------------------------------------------
// why: "it answered with HTTP status 500", "it did not answer (…)".
std::string BackupFailedMessage(const std::string& why);

// ---- why an upload failed: the line after "Zembrik error!" -----------------------------
std::string UploadNoAnswerCause();
std::string UploadFirewallCause();
// deviceText: the device's own words, already made safe to show.
std::string UploadRefusedCause(const std::string& deviceText);
std::string UploadLinkGoneCause();
// why: the helper's or the system's words.
std::string UploadAddressCause(const std::string& why);
std::string UploadProtocolCause();
// fileMessage: the file's own message ("… was not found.", "… changed after …").
std::string UploadFileCause(const std::string& fileMessage);
// path: the update file, which is no longer the file that was checked.
std::string FileChangedMessage(const std::string& path);

// ---- the restart wait ------------------------------------------------------------------
// How long the wait has lasted; from 5 minutes on with what to check.
std::string RestartWaitedMessage(unsigned seconds);

// ---- the status check ------------------------------------------------------------------
// The default gateway answered with a web page, not a version: not a Norvane.
std::string NotNorvaneMessage(const std::string& gateway);

}  // namespace res
