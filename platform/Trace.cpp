/*
 * Prints time-stamped lines to standard error while an atomic switch is on. The text is prepared
 * without the lock, which is held just for the write so that lines from different threads do not
 * mix.
 */
#include "platform/Trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::atomic<bool> g_enabled{false};
std::mutex g_mutex;
const auto g_start = std::chrono::steady_clock::now();
}  // namespace

void SetTraceEnabled(bool enabled)
{
    g_enabled.store(enabled);
}

bool TraceEnabled()
{
    return g_enabled.load();
}

void Trace(const std::string& text)
{
    if (!g_enabled.load())
        return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
    std::string line;
    line.reserve(text.size());
    // The unsigned cast keeps bytes from 0x80 up, negative in a signed char, from being taken for
    // control characters.
    for (char c : text)
        line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    std::lock_guard lock(g_mutex);
    std::fprintf(stderr, "[%8.3f] %s\n", seconds, line.c_str());
    std::fflush(stderr);
}

}  // namespace platform
