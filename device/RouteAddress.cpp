#include "device/RouteAddress.h"

#include <algorithm>

#include "device/Worker.h"
#include "platform/Addresses.h"
#include "platform/Neighbour.h"
#include "platform/Net.h"
#include "platform/Trace.h"

namespace device {

namespace {

bool CouldLeadToDevice(const platform::LinkFacts& link)
{
    return link.up && link.carrier && link.kind != platform::LinkKind::Loopback
        && link.kind != platform::LinkKind::Wireless;
}

std::string Describe(const InterfaceSelection& s)
{
    switch (s.choice) {
    case kInterfaceChosen:
        return "interface " + s.names + " (index " + std::to_string(s.ifIndex) + ") chosen: " + s.reason;
    case kInterfaceNone: return "no interface chosen: " + s.reason + (s.names.empty() ? "" : " (" + s.names + ")");
    case kInterfaceSeveral: return "no interface chosen: " + s.reason + " (" + s.names + ")";
    case kInterfaceUnknownName: return "no interface chosen: " + s.reason + " (" + s.names + ")";
    }
    return {};
}

// ChooseInterface on the PC's interfaces as they are now; when none has carrier, looks
// again until one has, kCarrierWaitMs pass or the worker is stopped.
InterfaceSelection SelectInterface(const std::string& name, std::uint32_t routeIfIndex,
                                   platform::EventHandle hCancelEvent, bool& stopped)
{
    InterfaceSelection selection = ChooseInterface(platform::ListLinks(), name, routeIfIndex);
    if (selection.choice == kInterfaceNone)
        platform::Trace("no interface with carrier; waiting for a cable");
    for (unsigned waited = 0; selection.choice == kInterfaceNone && waited < kCarrierWaitMs;
         waited += kCarrierPollMs) {
        if (!platform::SleepUnlessStopped(hCancelEvent, kCarrierPollMs)) {
            stopped = true;
            break;
        }
        selection = ChooseInterface(platform::ListLinks(), name, routeIfIndex);
    }
    return selection;
}

std::string NamesOf(const std::vector<const platform::LinkFacts*>& links)
{
    std::string names;
    for (const platform::LinkFacts* l : links)
        names += (names.empty() ? "" : ", ") + l->name;
    return names;
}

// The rescue's choice, on the PC's interfaces as they are now: waits for a cable as
// SelectInterface does, then asks for the device on every candidate at once.
InterfaceSelection SelectAnsweringInterface(platform::EventHandle hCancelEvent, bool& stopped)
{
    std::vector<platform::LinkFacts> candidates = CandidateLinks(platform::ListLinks());
    if (candidates.empty())
        platform::Trace("no interface with carrier; waiting for a cable");
    for (unsigned waited = 0; candidates.empty() && waited < kCarrierWaitMs; waited += kCarrierPollMs) {
        if (!platform::SleepUnlessStopped(hCancelEvent, kCarrierPollMs)) {
            stopped = true;
            return {};
        }
        candidates = CandidateLinks(platform::ListLinks());
    }
    if (candidates.empty())
        return ChooseAnsweringInterface(candidates, {});
    std::vector<std::uint32_t> indexes;
    std::vector<const platform::LinkFacts*> all;
    for (const platform::LinkFacts& link : candidates) {
        indexes.push_back(link.ifIndex);
        all.push_back(&link);
    }
    platform::Trace(std::string("asking for ") + platform::kFactoryDeviceAddress + " on " + NamesOf(all));
    const std::vector<std::uint32_t> answered = platform::FindDeviceLinks(indexes, hCancelEvent, kProbeMs, stopped);
    if (stopped)
        return {};
    return ChooseAnsweringInterface(candidates, answered);
}

// A device that reboots into upgrade mode takes its link down, and NetworkManager drops
// the PC's own addresses 6 s into that. An address added while it has the device
// deactivated makes it take the device for an outside configuration, and it never
// re-activates its profile. So the address goes on only once the link has carrier again
// and the manager has had its moment to put its own address back. False: stopped.
bool WaitForManagedLink(std::uint32_t ifIndex, platform::EventHandle hCancelEvent)
{
    if (platform::HasCarrier(ifIndex))
        return true;
    platform::Trace("no carrier on interface " + std::to_string(ifIndex) + "; the address waits for it");
    unsigned waited = 0;
    for (; !platform::HasCarrier(ifIndex) && waited < kCarrierWaitMs; waited += kCarrierPollMs)
        if (!platform::SleepUnlessStopped(hCancelEvent, kCarrierPollMs))
            return false;
    if (waited >= kCarrierWaitMs)
        return true;   // the upload's own wait for carrier says what happened
    unsigned settled = 0;
    for (; platform::CountOwnIPv4Addresses(ifIndex) == 0 && settled < kManagerSettleMs; settled += 50)
        if (!platform::SleepUnlessStopped(hCancelEvent, 50))
            return false;
    platform::Trace("carrier back on interface " + std::to_string(ifIndex) + " after " + std::to_string(waited)
                    + " ms; the PC's own addresses " + (settled < kManagerSettleMs ? "are there" : "did not come back"));
    return true;
}

}  // namespace

int FindDefaultRouteOn(const std::string& interfaceName, std::string& address, std::uint32_t& ifIndex)
{
    if (interfaceName.empty())
        return platform::GetDefaultRoute(address, ifIndex) == 0 ? 0 : 1;
    const std::uint32_t only = platform::LinkIndexOfName(interfaceName);
    if (only == 0)
        return 2;
    return platform::GetDefaultRoute(address, ifIndex, only) == 0 ? 0 : 1;
}

InterfaceSelection ChooseInterface(const std::vector<platform::LinkFacts>& links, const std::string& name,
                                   std::uint32_t routeIfIndex)
{
    InterfaceSelection s;
    if (!name.empty()) {
        for (const platform::LinkFacts& link : links) {
            if (link.name == name)
                return {kInterfaceChosen, link.ifIndex, link.name, "named with --interface"};
        }
        return {kInterfaceUnknownName, 0, name, "no interface of that name"};
    }
    if (routeIfIndex != 0) {
        std::string routeName = std::to_string(routeIfIndex);
        for (const platform::LinkFacts& link : links)
            if (link.ifIndex == routeIfIndex)
                routeName = link.name;
        return {kInterfaceChosen, routeIfIndex, routeName, "it carries the default route"};
    }
    std::vector<const platform::LinkFacts*> candidates;
    bool wired = false;
    for (const platform::LinkFacts& link : links) {
        if (CouldLeadToDevice(link)) {
            candidates.push_back(&link);
            wired = wired || link.kind == platform::LinkKind::Wired;
        }
    }
    // A physical cable beats a virtual interface (a container bridge, a VPN, a VM's link).
    if (wired)
        std::erase_if(candidates, [](const platform::LinkFacts* l) { return l->kind != platform::LinkKind::Wired; });
    if (candidates.empty())
        return {kInterfaceNone, 0, "", "no wired interface is up with carrier"};
    if (candidates.size() > 1)
        return {kInterfaceSeveral, 0, NamesOf(candidates), "several interfaces are up with carrier"};
    return {kInterfaceChosen, candidates.front()->ifIndex, candidates.front()->name,
            "the only one up with carrier and no default route"};
}

std::vector<platform::LinkFacts> CandidateLinks(const std::vector<platform::LinkFacts>& links)
{
    std::vector<platform::LinkFacts> candidates;
    for (const platform::LinkFacts& link : links)
        if (CouldLeadToDevice(link))
            candidates.push_back(link);
    return candidates;
}

InterfaceSelection ChooseAnsweringInterface(const std::vector<platform::LinkFacts>& candidates,
                                            const std::vector<std::uint32_t>& answered)
{
    std::vector<const platform::LinkFacts*> all, heard;
    bool wired = false;
    for (const platform::LinkFacts& link : candidates) {
        all.push_back(&link);
        if (std::find(answered.begin(), answered.end(), link.ifIndex) != answered.end()) {
            heard.push_back(&link);
            wired = wired || link.kind == platform::LinkKind::Wired;
        }
    }
    // A physical cable beats a virtual interface (a container bridge, a VPN, a VM's link).
    if (wired)
        std::erase_if(heard, [](const platform::LinkFacts* l) { return l->kind != platform::LinkKind::Wired; });
    if (all.empty())
        return {kInterfaceNone, 0, "", "no wired interface is up with carrier"};
    if (heard.empty())
        return {kInterfaceNone, 0, NamesOf(all), std::string(platform::kFactoryDeviceAddress) + " answered on none of them"};
    if (heard.size() > 1)
        return {kInterfaceSeveral, 0, NamesOf(heard), std::string(platform::kFactoryDeviceAddress) + " answered on several"};
    return {kInterfaceChosen, heard.front()->ifIndex, heard.front()->name, std::string(platform::kFactoryDeviceAddress) + " answered there"};
}

unsigned AddressWorker(void* param)
{
    auto* job = static_cast<AddressJob*>(param);
    // The inputs, taken once: after a stop that outlasts StopWorker's wait the page may be
    // gone, and from then on the worker must not read the record.
    const platform::WindowHandle hPage = job->hPage;
    const platform::WindowHandle hProgress = job->hProgress;
    const platform::EventHandle hCancelEvent = job->hCancelEvent;
    const std::uint32_t platformId = job->pOsvi ? job->pOsvi->dwPlatformId : 0;
    const std::uint32_t routeIfIndex = job->dwIfIndex;
    const bool rescue = job->bRescue != 0;
    const std::string interfaceName = job->interfaceName ? *job->interfaceName : std::string();
    std::uint32_t* const pNteContext = job->pNteContext;
    std::uint32_t* const pNteInstance = job->pNteInstance;
    platform::NetManagerSnapshot* const netManagerProfile = job->netManagerProfile;
    // One taken before the device was asked anything (its link may be down by now).
    const platform::NetManagerSnapshot earlierNetManager = netManagerProfile ? *netManagerProfile : platform::NetManagerSnapshot();

    enum class Added { Untouched, No, Yes };
    Added added = Added::Untouched;
    unsigned exitCode = 0;
    bool stopped = false;
    InterfaceSelection selection;
    selection.choice = kInterfaceChosen;

    // Wait for the device to enter upgrade mode.
    for (unsigned pass = 0; pass < kWaitPasses; ++pass) {
        if (IsStopRequested(hCancelEvent) || !platform::SleepUnlessStopped(hCancelEvent, kWaitPassMs)) {
            stopped = true;
            break;
        }
        StepProgress(hProgress);
    }

    // The rescue adds the address too: a device in its bootloader knows only its factory
    // address, and the upload needs this PC on that network.
    if (!stopped && platformId == platform::VER_PLATFORM_WIN32_WINDOWS) {
        added = Added::No;
    } else if (!stopped) {
        // On the rescue path the device did not answer through the default route: its
        // link is where 192.168.253.1 answers, never merely the route's.
        selection = rescue && interfaceName.empty() ? SelectAnsweringInterface(hCancelEvent, stopped)
                                                    : SelectInterface(interfaceName, routeIfIndex, hCancelEvent, stopped);
        if (!stopped)
            platform::Trace(Describe(selection));
        if (!stopped && selection.choice != kInterfaceChosen) {
            added = Added::No;
            exitCode = kNoInterfaceExitCode;
        }
    }
    // NetworkManager's profile of the interface, as it is before our address goes on: the
    // end of the run re-activates it should NetworkManager take the device over meanwhile.
    if (!stopped && added == Added::Untouched && !WaitForManagedLink(selection.ifIndex, hCancelEvent))
        stopped = true;
    platform::NetManagerSnapshot netManager = earlierNetManager;
    if (!stopped && added == Added::Untouched && netManagerProfile
        && !(netManager.savedProfile && netManager.interfaceName == selection.names)) {
        netManager = platform::TakeNetManagerSnapshot(selection.ifIndex);
        if (!netManager.what.empty())
            platform::Trace(netManager.what);
    }
    if (!stopped && added == Added::Untouched) {
        unsigned attempts = 0;
        while (attempts < kAddAttempts) {
            if (IsStopRequested(hCancelEvent)) {
                stopped = true;
                break;
            }
            std::uint32_t context = 0, instance = 0;
            exitCode = platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask,
                                              selection.ifIndex, context, instance);
            // The interface holds someone else's 192.168.253.10/24: nothing to add, and
            // the helper keeps the firewall table for the upload until the address would
            // be removed; the context names that keeper.
            const bool present = exitCode == platform::kNetAddressExists && context != 0;
            if (exitCode == 0 || present) {
                const bool kept = platform::CommitOutputs([&] {
                    if (pNteContext)
                        *pNteContext = context;
                    if (pNteInstance)
                        *pNteInstance = instance;
                    if (netManagerProfile)
                        *netManagerProfile = netManager;
                });
                // A stop that came while the address went on is the exit path, which has
                // already removed what the context held then, or an abandonment, after
                // which nobody reads the context. Either way nobody else takes this
                // address off again, so it goes now.
                if (!kept || IsStopRequested(hCancelEvent)) {
                    platform::DeleteIPAddress(context);
                    stopped = true;
                } else if (present) {
                    platform::Trace(platform::TemporaryNetworkText() + " is already on the interface: used as it is, left alone");
                    added = Added::No;
                    exitCode = 0;
                } else {
                    added = Added::Yes;
                }
                break;
            }
            if (exitCode == platform::kNetAddressExists && attempts == 0)
                platform::Trace(platform::TemporaryNetworkText() + " is already on the interface: used as it is, left alone");
            StepProgress(hProgress);
            platform::SleepUnlessStopped(hCancelEvent, kAttemptPauseMs);
            ++attempts;
        }
        if (attempts == kAddAttempts) {
            added = Added::No;
            exitCode = kAddFailedExitCode;
        }
    }

    // Outputs and completion together: an abandoned worker writes and posts nothing.
    platform::CommitOutputs([&] {
        if (added == Added::Yes)
            job->bAdded = 1;
        else if (added == Added::No)
            job->bAdded = 0;
        job->chosenIfIndex = selection.choice == kInterfaceChosen ? selection.ifIndex : 0;
        job->interfaceChoice = selection.choice;
        job->interfaceNames = selection.names;
        job->bDone = 1;
        PostCompletion(hPage, DONE_ADDRESS);
    });
    return exitCode;
}

int StartAddressWorker(AddressJob& job, platform::WorkerThread*& reference, platform::WindowHandle hPage,
                       platform::WindowHandle hProgress, std::int32_t rescue, std::uint32_t ifIndex,
                       const platform::OSVERSIONINFO* osvi, std::uint32_t* nteContext,
                       std::uint32_t* nteInstance, platform::NetManagerSnapshot* netManager,
                       const std::string* interfaceName)
{
    job.hPage = hPage;
    job.bRescue = rescue;
    job.pOsvi = osvi;
    job.pNteContext = nteContext;
    job.pNteInstance = nteInstance;
    job.netManagerProfile = netManager;
    job.m_bAddressJobStarted = 1;
    job.dwIfIndex = ifIndex;
    job.hProgress = hProgress;
    job.hCancelEvent = platform::CreateRunSignal();
    job.interfaceName = interfaceName;
    return StartWorker(AddressWorker, &job, reference);
}

void RemoveTemporaryAddress(std::uint32_t nteContext)
{
    if (nteContext == 0)
        return;
    // The result is of no use: a context whose address is gone is simply left alone.
    platform::DeleteIPAddress(nteContext);
}

}  // namespace device
