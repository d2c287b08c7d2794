#include "foundation/zuvTestHook.h"

#include <atomic>

namespace {
std::atomic<unsigned> g_divisor{1};
}

namespace zuvTestHook {

void setWaitDivisor(unsigned divisor)
{
    g_divisor.store(divisor == 0 ? 1 : divisor);
}

unsigned waitDivisor()
{
    return g_divisor.load();
}

} // namespace zuvTestHook
