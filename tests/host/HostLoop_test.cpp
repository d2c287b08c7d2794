#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/zuvTestHook.h"
#include "host/HostResourceManager.h"
#include "tests/support/engineFakes.h"
#include "tests/support/logSink.h"
#include "tests/support/testRoot.h"

namespace {

int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

int builds()
{
    return countOf(zuvtest::ProcessLog::get().debugLog(),
                   "HOST_RM: Starting Host resource manager cache build.");
}

} // namespace

// One process: the stop flag is class-wide and never cleared, so the stop comes last.
TEST(HostLoop, BootEventsThenBuildsUntilStopped)
{
    zuvtest::useSimulatedTools();
    zuvtest::ProcessLog::get();
    zuvtest::TestRoot root;
    root.copyTree("sim/hosts/default");
    // Waits of 10 s (boot logic) and 60 s (refresh) take 0.5 s and 3 s here.
    zuvTestHook::setWaitDivisor(20);

    HostResourceManager rm;
    std::thread worker([&rm] { rm.init(); });
    ASSERT_TRUE(zuvtest::waitFor([] { return builds() >= 1; }, 5000));
    ASSERT_TRUE(zuvtest::waitFor([&rm] { return rm.inventoryReady.load(); }, 5000));
    EXPECT_EQ(359, zuvtest::events().at(0).getEventID());
    EXPECT_EQ(2u, zuvtest::events().size());

    // While it runs: readers never block, isRunning answers at once.
    std::vector<Json::Value> items;
    for (int i = 0; i < 50; ++i) {
        int r = rm.getInventoryJsonObject(items);
        EXPECT_TRUE(r == 0 || r == 1);
        EXPECT_EQ(1u, items.size());
    }
    EXPECT_TRUE(rm.isRunning());
    ASSERT_TRUE(zuvtest::waitFor([] { return builds() >= 2; }, 10000)); // one period later

    // A second init on a manager that holds records returns at once.
    rm.init();
    EXPECT_EQ(1, countOf(zuvtest::ProcessLog::get().debugLog(),
                         "HOST_RM: ZUV thread for host already active. Cannot spawn another one."));

    // A stop during the wait ends the loop without another build.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int before = builds();
    auto start = std::chrono::steady_clock::now();
    rm.stopResourceManagerJob();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(before, builds());
    EXPECT_NE(std::string::npos,
              zuvtest::ProcessLog::get().mainLog().find("HOST_RM: Signalled for stop."));
    // A stopped manager does not loop again.
    rm.startInventory();
}
