#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "fc/FCResourceManager.h"
#include "foundation/zuvTestHook.h"
#include "tests/fc/fcSupport.h"
#include "tests/support/engineFakes.h"

namespace {

using Clock = std::chrono::steady_clock;

fctest::NativeHost onlineHost()
{
    return fctest::NativeHost{2, fctest::kNativeAddress};
}

// Runs the manager's thread body as a resource-manager thread would.
class FcLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = std::make_unique<fctest::FcRoot>(30);
        m_root->addNativeHost(onlineHost());
    }
    void start()
    {
        m_thread = std::thread([] { FCResourceManager::getInstance()->init(); });
    }
    // Stops the loop and gives the time it took to end.
    std::chrono::milliseconds stop()
    {
        auto begin = Clock::now();
        FCResourceManager::getInstance()->stopResourceManagerJob();
        m_thread.join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    }
    void TearDown() override
    {
        if (m_thread.joinable())
            stop();
        zuvTestHook::setWaitDivisor(1);
    }
    bool ready() { return FCResourceManager::getInstance()->inventoryReady.load(); }

    std::unique_ptr<fctest::FcRoot> m_root;
    std::thread m_thread;
};

// The loop's own clock: the first wait (10 s) is far longer than any build.
TEST_F(FcLoop, BuildsAtOnceAndAStopDuringTheWaitEndsIt)
{
    start();
    ASSERT_TRUE(zuvtest::waitFor([&] { return ready(); }, 5000));
    std::vector<Json::Value> items;
    EXPECT_EQ(0, FCResourceManager::getInstance()->getInventoryJsonObject(items));
    EXPECT_EQ(1u, items.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(stop(), std::chrono::milliseconds(3000));
    EXPECT_EQ(1, m_root->countLogLines("Building FC Cache"));
    EXPECT_EQ(1, m_root->countLogLines("Signalled for stop."));
}

TEST_F(FcLoop, AStopRightAfterTheStartEndsIt)
{
    start();
    EXPECT_LT(stop(), std::chrono::milliseconds(3000));
    // Stopped for good: a second start runs no loop.
    start();
    EXPECT_LT(stop(), std::chrono::milliseconds(3000));
    EXPECT_LE(m_root->countLogLines("Building FC Cache"), 1);
}

// A stop while a build runs is not held up by it, and the loop ends right after it.
TEST_F(FcLoop, AStopDuringABuildEndsTheLoopAfterIt)
{
    // The build takes the previous copy's lock early on, and waits here for it.
    std::unique_lock<std::mutex> building(FCResourceManager::prevInventoryLock);
    start();
    ASSERT_TRUE(
        zuvtest::waitFor([&] { return m_root->countLogLines("Building FC Cache") == 1; }, 5000));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        FCResourceManager::getInstance()->stopResourceManagerJob();
        stopped = true;
    });
    EXPECT_TRUE(zuvtest::waitFor([&] { return stopped.load(); }, 1000));
    EXPECT_FALSE(ready());
    building.unlock();
    stopper.join();
    auto begin = Clock::now();
    m_thread.join();
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(3000));
    EXPECT_TRUE(ready());
    EXPECT_EQ(1, m_root->countLogLines("Building FC Cache"));
}

// One second of the loop is 100 ms here: waits of 1 s, the port-state check 1 s after a
// build; the refresh interval of 30 s comes 3 s after it.
TEST_F(FcLoop, APortStateCheckRebuildsAndReportsTheChange)
{
    zuvTestHook::setWaitDivisor(10);
    start();
    ASSERT_TRUE(zuvtest::waitFor([&] { return ready(); }, 5000));
    m_root->setPortState(2, "Linkdown");
    auto changed = Clock::now();
    ASSERT_TRUE(zuvtest::waitFor([] { return !zuvtest::events().empty(); }, 10000));
    // Sooner than the rebuild of the refresh interval.
    EXPECT_LT(Clock::now() - changed, std::chrono::milliseconds(2500));
    std::vector<zuvEvent> events = zuvtest::events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(386, events[0].getEventID());
    EXPECT_TRUE(events[0].getisServiceEvent());
    EXPECT_LT(stop(), std::chrono::milliseconds(3000));
}

// With the refresh interval of 30 s, a build that found hosts is followed by the next
// at the third wait; the port-state check at the first finds nothing to do.
TEST_F(FcLoop, RebuildsAtTheThirdWaitAfterABuild)
{
    zuvTestHook::setWaitDivisor(10);
    auto begin = Clock::now();
    start();
    ASSERT_TRUE(
        zuvtest::waitFor([&] { return m_root->countLogLines("Building FC Cache") == 2; }, 10000));
    auto elapsed = Clock::now() - begin;
    EXPECT_GE(elapsed, std::chrono::milliseconds(2500));
    EXPECT_LT(stop(), std::chrono::milliseconds(3000));
    EXPECT_TRUE(zuvtest::events().empty());
}

} // namespace
