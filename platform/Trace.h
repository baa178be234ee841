// The run's timeline for a support request (zembrik --verbose): one line per event on
// standard error, each with the seconds since start. Off unless switched on; nothing is
// ever written to disk. Safe from any thread.
#pragma once

#include <string>

namespace platform {

void SetTraceEnabled(bool enabled);
bool TraceEnabled();

// Writes "[  12.345] text" and a newline when tracing is on. Text from the device is
// passed through as bytes with control characters shown as '?'.
void Trace(const std::string& text);

}  // namespace platform
