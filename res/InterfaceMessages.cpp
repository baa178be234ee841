/*
 * Builds the texts the program shows about choosing a network interface, adding the temporary
 * address, backing up and uploading to the device. Each function puts its arguments, and where
 * needed the fixed addresses from platform/Addresses.h, into fixed wording and returns a new
 * string. They keep no state and may be called in any order; deciding which text fits the
 * situation is the caller's part. Arguments go in unchanged, so their punctuation has to suit the
 * sentence around them. Lines break with a plain "\n", unlike the CR LF of the agreement.
 */
#include "res/InterfaceMessages.h"

#include "platform/Addresses.h"

namespace res {

namespace {
using platform::kFactoryDeviceAddress;
using platform::kTemporaryAddress;
// Begins with "Then", so it has to follow an instruction that ends in a space. Unlike kEnterOrEsc
// it has the user click OK first.
constexpr char kTryAgain[] = "Then click OK and press Enter to try again, or press Esc to leave.";
}

std::string NoInterfaceMessage()
{
    // The std::string around the first literal is needed: two plain character arrays cannot be
    // added with +.
    return std::string("No network cable seems to be connected: none of this PC's wired network "
                       "interfaces has a link.\n\n"
                       "Connect this PC to your Norvane with a network cable and make sure the "
                       "Norvane is switched on. ")
        + kTryAgain;
}

std::string SeveralInterfacesMessage(const std::string& names)
{
    // Takes the first name for the example command: "eth0, eth1" gives "eth0". Without a comma
    // find returns npos and substr keeps the whole text. The list should therefore hold bare
    // names, as anything before the first comma ends up in the command.
    const std::string first = names.substr(0, names.find(','));
    return "This PC has several network interfaces that could lead to your Norvane: " + names
        + ".\n\nUnplug the ones that do not lead to it and press Enter to try again, or leave "
          "with Esc and start Zembrik with the one to use, for example:\n\nzembrik --interface "
        + first;
}

std::string UnknownInterfaceMessage(const std::string& name)
{
    return "This PC has no network interface called \"" + name
        + "\".\n\nLeave with Esc and start Zembrik again with the name of an interface that "
          "\"ip link\" lists, or without --interface to let Zembrik choose.";
}

std::string InterfaceChoicePrompt(bool several, bool linkUp)
{
    // several is tested first and wins whatever linkUp says. With several false, linkUp separates
    // an interface that has a link but brought no answer from having no link at all.
    if (several)
        return "Several network interfaces of this PC could lead to your Norvane. Choose the one "
               "that is connected to your Norvane, then press Enter (or double-click it).";
    if (linkUp)
        return "Your Norvane did not answer on any network interface of this PC. Check that it is "
               "switched on with its Reset button held, choose the interface its cable is in, then "
               "press Enter (or double-click it).";
    return "None of this PC's network interfaces has a link. Connect your Norvane with a network "
           "cable, choose the interface it is connected to, then press Enter (or double-click it).";
}

std::string InterfaceListLine(const std::string& name, ListedLinkKind kind, bool up, bool carrier)
{
    // The empty start value covers a kind outside the enumeration, which would give "eth0 ()". The
    // switch has no default, so compilers can warn when a new kind is not handled.
    const char* state = "";
    switch (kind) {
    // up is tested before carrier, so the carrier of an interface that is switched off is ignored.
    // A wired "eth0" that is up without carrier gives "eth0 (no cable)"; the other kinds also name
    // themselves.
    case ListedLinkKind::Wired: state = !up ? "switched off" : carrier ? "cable connected" : "no cable"; break;
    case ListedLinkKind::Wireless:
        state = !up ? "wireless, switched off" : carrier ? "wireless, connected" : "wireless, not connected";
        break;
    case ListedLinkKind::Virtual:
        state = !up ? "virtual, switched off" : carrier ? "virtual, link up" : "virtual, no link";
        break;
    }
    return name + " (" + state + ")";
}

}  // namespace res

namespace res {

namespace {
constexpr char kEnterOrEsc[] = "Then press Enter to try again, or Esc to leave.";
// A statement of fact: use it only in messages shown before the first packet goes to the device.
constexpr char kNothingSent[] = "Nothing has been sent to your Norvane yet.";
}  // namespace

std::string AddressNotPermittedMessage(const std::string& helperPath)
{
    // With no path known, the setcap command names the helper alone. "$USER" in the text below
    // stays as it is, for the user's shell to expand.
    const std::string helper = helperPath.empty() ? std::string("zembrik-netaddr") : helperPath;
    return std::string("Zembrik may not add the temporary address ") + kTemporaryAddress
        + " to this PC's network interface, and without it the update cannot reach your Norvane. "
        + kNothingSent
        + "\n\nIf Zembrik was installed from its package, join the group zembrik "
          "(sudo adduser $USER zembrik), then log out and log in again. From a build tree, "
          "give its helper the privilege: sudo setcap cap_net_admin+ep "
        + helper + "\n\n" + kEnterOrEsc;
}

std::string AddressHelperMissingMessage()
{
    return std::string("Zembrik cannot find its helper zembrik-netaddr, which adds the temporary "
                       "address ") + kTemporaryAddress + " to this PC's network interface. "
        + kNothingSent
        + "\n\nInstall Zembrik again from its package, or build zembrik-netaddr beside zembrik. "
        + kEnterOrEsc;
}

std::string InterfaceUnusableMessage(const std::string& name)
{
    // The name appears twice, quoted in the sentence and bare in the command to copy; NAME is
    // literal, for the user to replace.
    return "The network interface \"" + name + "\" cannot take the temporary address: it is down "
        "or not a network card. " + kNothingSent
        + "\n\nSwitch it on (ip link set " + name + " up), or leave with Esc and start Zembrik "
          "with another interface (zembrik --interface NAME; \"ip -br link\" lists them). "
        + kEnterOrEsc;
}

std::string AddressCheckFailedMessage(const std::string& why)
{
    // why stands between a colon and a full stop, so pass a phrase without a stop of its own. The
    // same holds for BackupFailedMessage.
    return std::string("Zembrik could not make sure that it may add the temporary address ")
        + kTemporaryAddress + ": " + why + ". " + kNothingSent + "\n\n" + kEnterOrEsc;
}

std::string BackupFailedMessage(const std::string& why)
{
    return "Your Norvane did not back up its settings: " + why
        + ". Zembrik did not ask it to enter upgrade mode, so it runs as before.\n\n"
          "Check that it is switched on and connected, then press Enter to try the backup "
          "again, or Esc to leave.";
}

std::string UploadNoAnswerCause()
{
    return std::string("Your Norvane did not answer the upload. Check the network cable, that no "
                       "firewall on this PC blocks UDP from ") + kFactoryDeviceAddress
        + ", and that the Norvane is in upgrade mode (or was powered on with its Reset button "
          "held), then start Zembrik again.";
}

std::string UploadFirewallCause()
{
    // Made a std::string once because it is used three times, and so that + works beside the
    // literals. nft insert puts the example rule at the head of the chain, ahead of a rule there
    // that would reject the answers.
    const std::string device = kFactoryDeviceAddress;
    return "This PC's firewall seems to block the upload: your Norvane is on the link, but the "
           "upload or its answers did not get through. Allow UDP to and from " + device
        + " while you upgrade (for example: sudo nft insert rule inet filter input ip saddr "
        + device + " udp accept, and remove any output rule that rejects UDP to " + device
        + "), or stop the firewall for the upgrade, then start Zembrik again.";
}

std::string UploadRefusedCause(const std::string& deviceText)
{
    // Both branches have to be std::string, and the parentheses keep ?: from taking the text on
    // its left into the condition. An answer of "Bad file" gives: refused the update file: "Bad
    // file". An empty one leaves just the full stop.
    return "Your Norvane refused the update file"
        + (deviceText.empty() ? std::string(".") : ": \"" + deviceText + "\".")
        + " Check that the file is an update file for the Norvane, then start Zembrik again.";
}

std::string UploadLinkGoneCause()
{
    // The minute is part of the wording and is not passed in, so it has to change together with
    // the wait it describes.
    return "The network link to your Norvane was gone for longer than a minute. Check the "
           "cable and that the Norvane is switched on, then start Zembrik again.";
}

std::string UploadAddressCause(const std::string& why)
{
    // An empty why drops the colon too, so the sentence still closes properly.
    return std::string("The temporary address ") + kTemporaryAddress
        + " could not be added to this PC's network interface" + (why.empty() ? std::string() : ": " + why)
        + ". See \"Privileges\" in Zembrik's README (join the group zembrik and log in again), "
          "then start Zembrik again.";
}

std::string UploadProtocolCause()
{
    return "Your Norvane's answers to the upload did not follow the TFTP protocol. Power it "
           "off and on again with its Reset button held, then start Zembrik again.";
}

std::string UploadFileCause(const std::string& fileMessage)
{
    // fileMessage has to be a complete sentence with its full stop, such as FileChangedMessage
    // returns.
    return fileMessage + " Nothing of it was sent; start Zembrik again with the file in place.";
}

std::string FileChangedMessage(const std::string& path)
{
    return path + " changed after it was checked.";
}

std::string RestartWaitedMessage(unsigned seconds)
{
    // 59 gives "59 s.", 60 gives "1 min 0 s." and 125 gives "2 min 5 s."; hours are not split off,
    // so 3600 gives "60 min 0 s."
    const unsigned minutes = seconds / 60;
    std::string text = "Waiting for your Norvane to restart: ";
    text += minutes > 0 ? std::to_string(minutes) + " min " + std::to_string(seconds % 60) + " s."
                        : std::to_string(seconds) + " s.";
    // The hint starts at exactly 300, together with "5 min 0 s."
    if (seconds >= 300)
        text += "\nThis is taking long: check that your Norvane is switched on and that its "
                "network cable is connected.";
    return text;
}

std::string NotNorvaneMessage(const std::string& gateway)
{
    // Says that the gateway answered with a web page, so it does not suit a gateway that gave no
    // answer.
    return "The default gateway " + gateway + " answered with a web page, not with a Norvane "
           "software version: it does not seem to be a Norvane. \n\n"
           "To reinstall the Norvane software on a Norvane connected to this PC, click the "
           "Rescue button.\n\nTo end this program, click Cancel.";
}

}  // namespace res
