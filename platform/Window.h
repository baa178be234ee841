// Window handles that any thread may hold, and the messages posted to them.
//
// A handle is an opaque number for a page or a control; 0 is "no window". Handles are
// never reused. Posting queues a message for the UI thread; messages are delivered in
// the order they were posted, whatever window they are for. A message for a window
// that is gone by the time it is delivered is dropped. A worker that has been abandoned
// (see Thread.h) posts nothing: its messages are dropped at once.
#pragma once

#include <cstdint>

namespace platform {

using WindowHandle = std::uint32_t;
constexpr WindowHandle kNoWindow = 0;

// What a window does with the messages posted to it; UI thread only.
class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    // A timer event: the page timer's id, or a worker's completion code.
    virtual void OnPostedTimer(unsigned id) { (void)id; }
    // One step of a progress bar.
    virtual void OnPostedStepIt() {}
    // A progress bar's new 32-bit range.
    virtual void OnPostedSetRange32(int lower, int upper) { (void)lower; (void)upper; }
};

// UI thread. Gives the target a new handle; messages reach it until it is unregistered.
WindowHandle RegisterWindow(MessageTarget* target);
// UI thread. Messages still queued for the handle are dropped when they come due.
void UnregisterWindow(WindowHandle handle);
// UI thread. The live target of a handle, or nullptr.
MessageTarget* FindWindowTarget(WindowHandle handle);

// Any thread. Never blocks on the UI thread.
void PostTimer(WindowHandle window, unsigned id);
// count steps of a progress bar in one message (as count single steps).
void PostStepIt(WindowHandle progress, unsigned count = 1);
void PostSetRange32(WindowHandle progress, int lower, int upper);

}  // namespace platform
