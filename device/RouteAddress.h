// The default route (where the device is) and the temporary address 192.168.253.10/24
// that puts the PC on the device's factory network.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Dialog.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace device {

// The address worker's job record; the page owns it.
struct AddressJob {
    platform::WindowHandle hPage = 0;                // receives DONE_ADDRESS
    std::int32_t bDone = 0;                          // 1 just before DONE_ADDRESS, on every path
    const platform::OSVERSIONINFO* pOsvi = nullptr;  // only dwPlatformId is read
    std::int32_t bRescue = 0;                        // 1: wait, but add no address
    std::uint32_t* pNteContext = nullptr;            // receives the context of the added address
    std::uint32_t* pNteInstance = nullptr;           // receives its instance value
    std::int32_t bAdded = 0;                         // 1 added; 0 none to add or all attempts failed
    std::int32_t m_bAddressJobStarted = 0;           // the page's own flag; the worker leaves it alone
    platform::WindowHandle hProgress = 0;            // the page's progress bar
    std::uint32_t dwIfIndex = 0;                     // the interface that receives the address
    platform::EventHandle hCancelEvent = nullptr;    // run signal
};

// Looks up the main table's IPv4 default route with the lowest metric. Found: writes
// the interface index, then the next hop as dotted text, and returns 0. Otherwise
// returns 1 and writes neither.
int FindDefaultRoute(std::string& address, std::uint32_t& ifIndex);

// Waits about ten seconds for the device (1000 passes of 10 ms, one progress step each),
// then makes up to five attempts to add the temporary address to job->dwIfIndex, with a
// progress step and a 2-second pause after each failure. Exit code: 0 added, nothing to
// add, or stopped before the first attempt; 111 after five failures; the last attempt's
// error when stopped after a failure. Sets bDone and posts DONE_ADDRESS on every path.
unsigned AddressWorker(void* job);

// Takes the temporary address off again. Does nothing for context 0. The context keeps
// naming the same address after the removal, so every later call with it finds that
// address gone and has no effect; an address that someone else put in its place is
// never removed.
void RemoveTemporaryAddress(std::uint32_t nteContext);

constexpr char kTemporaryAddress[] = "192.168.253.10";
constexpr char kTemporaryMask[] = "255.255.255.0";

// The pieces of the worker's timing, fixed values of the program.
constexpr unsigned kWaitPasses = 1000;
constexpr unsigned kWaitPassMs = 10;
constexpr unsigned kAddAttempts = 5;
constexpr unsigned kAttemptPauseMs = 2000;
constexpr unsigned kAddFailedExitCode = 111;

}  // namespace device
