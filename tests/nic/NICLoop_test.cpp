#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/zuvTestHook.h"
#include "nic/NICResourceManager.h"
#include "tests/nic/nicSupport.h"
#include "tests/support/engineFakes.h"

namespace {

using Clock = std::chrono::steady_clock;

// One second of the loop is 50 ms here: waits of 500 ms, a rebuild about every 1.5 s.
constexpr unsigned kDivisor = 20;

class NicLoop : public ::testing::Test {
protected:
    void SetUp() override { zuvTestHook::setWaitDivisor(kDivisor); }

    // Runs the manager's thread body as the job manager does.
    void start()
    {
        m_thread = std::thread([] { NICResourceManager::getInstance()->init(); });
    }
    // Stops it and gives the time the loop took to end.
    std::chrono::milliseconds stop()
    {
        auto begin = Clock::now();
        NICResourceManager::getInstance()->stopResourceManagerJob();
        m_thread.join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    }
    void TearDown() override
    {
        if (m_thread.joinable())
            stop();
    }

    nictest::NicRoot m_root;
    std::thread m_thread;
};

TEST_F(NicLoop, ReportsALinkThatComesBack)
{
    NICResourceManager* manager = NICResourceManager::getInstance();
    start();
    ASSERT_TRUE(zuvtest::waitFor([&] { return manager->inventoryReady.load(); }, 5000));
    std::vector<Json::Value> items;
    EXPECT_EQ(0, manager->getInventoryJsonObject(items));
    EXPECT_EQ(4u, items.size());
    EXPECT_TRUE(zuvtest::events().empty());

    m_root.writeLocalcli("network-nic-list.txt", nictest::nicListWithLink("vmnic1", "Up", "10000"));
    ASSERT_TRUE(zuvtest::waitFor([] { return !zuvtest::events().empty(); }, 10000));
    std::vector<zuvEvent> events = zuvtest::events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(680, events[0].getEventID());
    EXPECT_EQ("vmnic1", events[0].getVariableData()["Data"]["Oem"]["DeviceName"].asString());

    // A stop can land in a build; it must not hang.
    EXPECT_LT(stop(), std::chrono::milliseconds(5000));
    EXPECT_EQ(1, m_root.countLogLines("Signalled for stop."));
}

// With the loop's real clock, so that its first wait (10 s) is far longer than any build
// on a loaded machine.
TEST_F(NicLoop, BuildsAtOnceAndAStopDuringTheWaitEndsTheLoop)
{
    zuvTestHook::setWaitDivisor(1);
    start();
    // Sooner than the first wait could have ended.
    ASSERT_TRUE(zuvtest::waitFor(
        [&] { return NICResourceManager::getInstance()->inventoryReady.load(); }, 5000));
    ASSERT_TRUE(
        zuvtest::waitFor([&] { return m_root.countLogLines("Exiting CacheBuild") == 1; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(stop(), std::chrono::milliseconds(3000));
    EXPECT_EQ(1, m_root.countLogLines("Building NIC Cache"));
    EXPECT_EQ(1, m_root.countLogLines("Signalled for stop."));
}

// A wait ends 10 s after it starts: the first after a build polls the links only when it
// started in the build's second; the third, at about 30 s, rebuilds.
TEST(NicLoopStep, PollsAtTenSecondsAndRebuildsAfterTwentyNine)
{
    using Step = NICResourceManager::LoopStep;
    const struct {
        int64_t d;
        Step step;
    } cases[] = {
        {10, Step::LinkPoll}, {11, Step::Nothing}, {29, Step::Nothing}, {30, Step::Rebuild}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        EXPECT_EQ(c.step, NICResourceManager::afterTimedWait(c.d));
    }
}

TEST_F(NicLoop, NoSecondLoopRightAfterABuildOrWithRecords)
{
    zuvTestHook::setWaitDivisor(1); // a loop would wait 10 s
    NICResourceManager* manager = NICResourceManager::getInstance();
    manager->cacheBuild();
    auto begin = Clock::now();
    manager->startInventory(); // under three seconds of the loop after the build
    manager->init();           // records are held
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(3000));
    EXPECT_EQ(1, m_root.countLogLines("cache was recently refreshed. skipping the current refresh "
                                      "cycle"));
    EXPECT_EQ(1, m_root.countLogLines("Building NIC Cache"));
}

} // namespace
