#pragma once

#include <chrono>

// The one internal hook through which unit tests shorten the system's fixed waits
// (pauses, periods and retries that the code gives as constants) and put process-wide
// state back as a fresh process has it. It is no setting and no environment variable:
// only a test binary calls setWaitDivisor and resetState. Waits taken from the
// configuration are never scaled.
namespace zuvTestHook {

// Every fixed wait is divided by this number (1, the default, leaves it unchanged).
void setWaitDivisor(unsigned divisor);
unsigned waitDivisor();

// Process-wide state that each test starts from anew (class-wide flags, a singleton's
// data): its owner adds, once at static initialisation, a function that puts the state
// back as a fresh process has it. resetState runs them all; a test calls it while none
// of the owners' threads runs.
void addReset(void (*reset)());
void resetState();

template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> d)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
    unsigned div = waitDivisor();
    return (div <= 1) ? ms : std::chrono::milliseconds(ms.count() / div);
}

} // namespace zuvTestHook
