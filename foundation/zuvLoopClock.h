#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>

#include "foundation/zuvTestHook.h"

// The clock of the managers' loops. Stamps and deadlines are kept in milliseconds of
// the real-time clock and compared in whole seconds, so that a shortened second
// (tests) keeps the same rhythm.
namespace zuvLoopClock {

// One second of the loop's clock in milliseconds.
inline int64_t secondMs()
{
    int64_t ms = zuvTestHook::scaled(std::chrono::seconds(1)).count();
    return ms < 1 ? 1 : ms;
}

// Whole seconds of the loop's clock in ms, rounded towards minus infinity.
inline int64_t wholeSeconds(int64_t ms)
{
    int64_t unit = secondMs();
    return (ms >= 0) ? ms / unit : -((-ms + unit - 1) / unit);
}

inline int64_t toMs(const timespec& ts)
{
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Now on the real-time clock, in ms; the whole-second time where the clock fails.
inline int64_t realtimeMs()
{
    timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return static_cast<int64_t>(time(nullptr)) * 1000;
    return toMs(now);
}

} // namespace zuvLoopClock
