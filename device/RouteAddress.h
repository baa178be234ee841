// The default route (where the device is) and the temporary address 192.168.253.10/24
// that puts the PC on the device's factory network.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Link.h"
#include "platform/NetManager.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace device {

// The default route as the status check uses it. interfaceName empty: the main table's
// IPv4 default route with the lowest metric (FindDefaultRoute). Otherwise (zembrik
// --interface NAME) only a default route whose next hop is on that interface, never one
// through another. 0: found, address holds the next hop as dotted text and ifIndex its
// interface; 1: no such route; 2: no interface of that name. Nothing is written unless 0.
int FindDefaultRouteOn(const std::string& interfaceName, std::string& address, std::uint32_t& ifIndex);

// How the interface that leads to the device was found, or why none was.
enum InterfaceChoice : std::int32_t {
    kInterfaceChosen = 0,        // one interface; its index is the choice
    kInterfaceNone = 1,          // no interface that could lead to the device has carrier
    kInterfaceSeveral = 2,       // more than one could, and none is preferred
    kInterfaceUnknownName = 3,   // --interface named an interface that does not exist
};

struct InterfaceSelection {
    InterfaceChoice choice = kInterfaceNone;
    std::uint32_t ifIndex = 0;   // the chosen interface, for kInterfaceChosen
    std::string names;           // the chosen one; the candidates, comma-separated, for
                                 // kInterfaceSeveral; the unknown name
    std::string reason;          // why, in a few words, for the timeline
};

// Chooses the interface that receives the temporary address. A name (zembrik --interface)
// decides in every case. Otherwise the default route's interface (routeIfIndex, 0 for
// none). Otherwise the one interface that can lead to the device: up, with carrier, not
// loopback, not wireless; where physical wired ones are among them, only those count.
// A pure function of the list.
InterfaceSelection ChooseInterface(const std::vector<platform::LinkFacts>& links, const std::string& name,
                                   std::uint32_t routeIfIndex);

// The interfaces that could lead to the device: up, with carrier, not loopback, not
// wireless, in the order of links.
std::vector<platform::LinkFacts> CandidateLinks(const std::vector<platform::LinkFacts>& links);

// The rescue's choice: the device's link is where 192.168.253.1 answered (answered, the
// indexes of candidates where it did), never merely the default route's. Where a
// physical wired link answered, only those count. Exactly one: chosen. None: kInterfaceNone
// with names listing every candidate; several: kInterfaceSeveral with names listing those
// that answered. A pure function of the lists.
InterfaceSelection ChooseAnsweringInterface(const std::vector<platform::LinkFacts>& candidates,
                                            const std::vector<std::uint32_t>& answered);

// The address worker's job record; the page owns it.
struct AddressJob {
    platform::WindowHandle hPage = 0;                // receives DONE_ADDRESS
    std::int32_t bDone = 0;                          // 1 just before DONE_ADDRESS, on every path
    const platform::OSVERSIONINFO* pOsvi = nullptr;  // only dwPlatformId is read
    std::int32_t bRescue = 0;                        // g_bRescueMode; the rescue adds the address too
    std::uint32_t* pNteContext = nullptr;            // receives the context of the added address
    std::uint32_t* pNteInstance = nullptr;           // receives its instance value
    platform::NetManagerSnapshot* netManagerProfile = nullptr;  // receives NetworkManager's profile of
                                                     // the interface, taken before the add
    std::int32_t bAdded = 0;                         // 1 added; 0 none to add or all attempts failed
    std::int32_t m_bAddressJobStarted = 0;           // the page's own flag; the worker leaves it alone
    platform::WindowHandle hProgress = 0;            // the page's progress bar
    std::uint32_t dwIfIndex = 0;                     // the interface that receives the address
    platform::EventHandle hCancelEvent = nullptr;    // run signal
    const std::string* interfaceName = nullptr;    // zembrik --interface NAME; empty or null: found
    // Outputs, written with bDone.
    std::uint32_t chosenIfIndex = 0;               // the interface the address went to, 0 for none
    std::int32_t interfaceChoice = kInterfaceChosen;
    std::string interfaceNames;                    // InterfaceSelection::names
};

// Waits about ten seconds for the device (1000 passes of 10 ms, one progress step each),
// chooses the interface, then makes up to five attempts to
// add the temporary address to it, with a progress step and a 2-second pause after each
// failure. The interface: the one named with --interface, in every case; on the upgrade
// path the default route's (job->dwIfIndex), where the device answered the status check;
// on the rescue path (bRescue) the one candidate where 192.168.253.1 answers
// (FindDeviceLinks, up to kProbeMs; ChooseAnsweringInterface). When no interface has
// carrier it waits up to kCarrierWaitMs for one. Exit code: 0 added, nothing to add, or stopped before the first attempt; 111
// after five failures; 112 when no interface could be chosen; the last attempt's error
// when stopped after a failure. Sets bDone and posts DONE_ADDRESS on every path.
unsigned AddressWorker(void* job);

// The page's StartAddressWorker: fills job (hPage, hProgress given by the page; rescue
// g_bRescueMode; ifIndex the default route's interface; the outputs nteContext,
// nteInstance and netManager; interfaceName --interface NAME or empty), sets the page's
// started flag, makes the run signal and starts AddressWorker with reference. Returns
// what StartWorker returns.
int StartAddressWorker(AddressJob& job, platform::WorkerThread*& reference, platform::WindowHandle hPage,
                       platform::WindowHandle hProgress, std::int32_t rescue, std::uint32_t ifIndex,
                       const platform::OSVERSIONINFO* osvi, std::uint32_t* nteContext,
                       std::uint32_t* nteInstance, platform::NetManagerSnapshot* netManager,
                       const std::string* interfaceName);

// Takes the temporary address off again. Does nothing for context 0. The context keeps
// naming the same address after the removal, so every later call with it finds that
// address gone and has no effect; an address that someone else put in its place is
// never removed.
void RemoveTemporaryAddress(std::uint32_t nteContext);

// The pieces of the worker's timing, fixed values of the program.
constexpr unsigned kWaitPasses = 1000;
constexpr unsigned kWaitPassMs = 10;
constexpr unsigned kAddAttempts = 5;
constexpr unsigned kAttemptPauseMs = 2000;
constexpr unsigned kAddFailedExitCode = 111;
constexpr unsigned kNoInterfaceExitCode = 112;
// No interface with carrier: how long the worker waits for a cable, and how often it looks.
constexpr unsigned kCarrierWaitMs = 60000;
constexpr unsigned kCarrierPollMs = 250;
// After the carrier has come back, how long the address waits for the PC's network
// manager to put its own configuration back first.
constexpr unsigned kManagerSettleMs = 3000;
// The rescue: how long the worker asks for the device on the candidate links.
constexpr unsigned kProbeMs = 3000;

}  // namespace device
