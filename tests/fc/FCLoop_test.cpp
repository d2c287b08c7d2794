#include <atomic>
#include <chrono>
#include <filesystem>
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

// Runs the manager's thread body as a resource-manager thread would. The tests of one
// process share one host root, because the logger and the configuration are read once
// per process; each test starts from a fresh manager, an online host 2 and no events.
class FcLoop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = new fctest::FcRoot(30);
        s_root->addNativeHost(onlineHost());
    }
    static void TearDownTestSuite()
    {
        delete s_root;
        s_root = nullptr;
    }
    void SetUp() override
    {
        zuvTestHook::resetState();
        zuvtest::clearEvents();
        std::filesystem::remove(s_root->root().at(kFcHostLink));
        s_root->link(kFcHostLink, std::string("../../devices/pci0000:3a/0000:3a:00.0/") +
                                      fctest::kNativeAddress + "/host2/fc_host/host2");
        s_root->setPortState(2, "Online");
        s_root->markLogs();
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

    static constexpr const char* kFcHostLink = "/sys/class/fc_host/host2";
    static fctest::FcRoot* s_root;
    fctest::FcRoot* const m_root = s_root;
    std::thread m_thread;
};

fctest::FcRoot* FcLoop::s_root = nullptr;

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

// No Fibre Channel host: every build ends early and leaves the time of the last build
// at 0, so every wait of 10 s (500 ms here) ends in a rebuild.
TEST_F(FcLoop, WithoutHostsEveryWaitRebuilds)
{
    std::filesystem::remove(m_root->root().at(kFcHostLink));
    zuvTestHook::setWaitDivisor(20);
    auto begin = Clock::now();
    start();
    ASSERT_TRUE(
        zuvtest::waitFor([&] { return m_root->countLogLines("Building FC Cache") >= 3; }, 5000));
    // The first build at once, then one per wait.
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(900));
    EXPECT_LT(stop(), std::chrono::milliseconds(3000));
    EXPECT_EQ(m_root->countLogLines("Building FC Cache"),
              m_root->countLogLines("no FC HBA found!!!! Cache build terminating!!!"));
    EXPECT_EQ(0, FCResourceManager::lastRefreshTime.load());
}

// What a wait that times out leads to, by the whole seconds since the last build with
// hosts and the configured refresh interval.
TEST(FcLoopSteps, RebuildOrPortCheckByTheSecondsSinceTheLastBuild)
{
    using Step = FCResourceManager::LoopStep;
    const int64_t last = 1700000000;
    const struct {
        int64_t sinceBuild;
        int64_t interval;
        Step step;
    } cases[] = {
        // 30 s: a port check at the first deadline, a rebuild at the third.
        {10, 30, Step::CheckPorts},
        {20, 30, Step::Wait},
        {30, 30, Step::Rebuild},
        {9, 30, Step::Wait},
        {11, 30, Step::Wait},
        // Not positive: as 30 s.
        {10, 0, Step::CheckPorts},
        {20, 0, Step::Wait},
        {30, 0, Step::Rebuild},
        {10, -5, Step::CheckPorts},
        {29, -5, Step::Wait},
        {30, -5, Step::Rebuild},
        // 10 s: every wait rebuilds, the ports are never checked on their own.
        {10, 10, Step::Rebuild},
        {20, 10, Step::Rebuild},
        // Not a multiple of the wait: the deadline after the interval rebuilds.
        {20, 25, Step::Wait},
        {30, 25, Step::Rebuild},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sinceBuild) + " s after the build, interval " +
                     std::to_string(c.interval));
        EXPECT_EQ(c.step, FCResourceManager::stepAfterWait(last + c.sinceBuild, last, c.interval));
    }
    // No build with hosts yet (time 0): a rebuild at every deadline.
    EXPECT_EQ(Step::Rebuild, FCResourceManager::stepAfterWait(last, 0, 30));
    EXPECT_EQ(Step::Rebuild, FCResourceManager::stepAfterWait(last, 0, 3600));
}

} // namespace
