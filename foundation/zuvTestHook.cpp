/*
 * Holds the wait divisor and the reset functions.
 */
#include "foundation/zuvTestHook.h"

#include <atomic>
#include <vector>

namespace {
std::atomic<unsigned> g_divisor{1};

std::vector<void (*)()>& resets()
{
    // Created on first use, so that static initialisers of other units can add to it in whatever
    // order they run.
    static std::vector<void (*)()> list;
    return list;
}
} // namespace

namespace zuvTestHook {

void setWaitDivisor(unsigned divisor)
{
    g_divisor.store(divisor == 0 ? 1 : divisor);
}

unsigned waitDivisor()
{
    return g_divisor.load();
}

void addReset(void (*reset)())
{
    resets().push_back(reset);
}

void resetState()
{
    for (auto reset : resets())
        reset();
}

} // namespace zuvTestHook
