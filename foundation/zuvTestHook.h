#pragma once

#include <chrono>

// The one internal hook through which unit tests shorten the system's fixed waits
// (pauses, periods and retries that the code gives as constants) and empty the host
// OS cache. It is no setting and no environment variable: only a test binary calls
// setWaitDivisor and clearHostOSCache. Waits taken from the configuration are never
// scaled.
namespace zuvTestHook {

// Every fixed wait is divided by this number (1, the default, leaves it unchanged).
void setWaitDivisor(unsigned divisor);
unsigned waitDivisor();

// Forgets the cached OS name and version, and that their commands were failing, so
// that a test sees the commands run again (defined with the cache, in zuvUtils.cpp).
void clearHostOSCache();

template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> d)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
    unsigned div = waitDivisor();
    return (div <= 1) ? ms : std::chrono::milliseconds(ms.count() / div);
}

} // namespace zuvTestHook
