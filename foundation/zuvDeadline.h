#pragma once

#include <chrono>

// Milliseconds left until a deadline of the steady clock, 0 once it has passed: the
// time-out to hand to poll() for what is left of a bounded wait.
inline int zuvMsLeft(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
