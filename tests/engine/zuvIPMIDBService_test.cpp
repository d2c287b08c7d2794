/*
 * Runs the door bell monitor against the simulator and counts the inventory pushes its reads lead
 * to. The monitor waits on a condition variable with a one-minute interval; the tests signal it to
 * get a read early. A text that contains WriteInventory makes the monitor ask the aggregator for a
 * push, and other texts have no effect. Both services are process-wide singletons, so the fixture
 * stops them after each test.
 */
#include "engine/zuvIPMIDBService.h"

#include <pthread.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvFactory.h"
#include "engine/zuvJsonAggregator.h"
#include "foundation/zuvTestHook.h"
#include "tests/engine/coreFakes.h"
#include "tests/support/tqvSim.h"

namespace {

class DoorBell : public ::testing::Test {
protected:
    void SetUp() override
    {
        zuvTestHook::setWaitDivisor(5);
        ASSERT_TRUE(m_tqv.start());
    }

    void TearDown() override
    {
        // The monitor stops first because a read can ask the aggregator for a push; the simulator
        // stops last because both of them talk to it.
        zuvIPMIDBService::getInstance()->stopzuvIPMIDBService();
        zuvJsonAggregator::getInstance()->stopzuvJsonAggregator();
        m_tqv.stop();
    }

    // Wakes the monitor before its interval has run out, which leads to a read, and
    // waits until the simulator served read number reads.
    bool ringUntilRead(size_t reads)
    {
        return zuvtest::waitFor(
            [&] {
                // The signal is repeated on every poll, because a signal sent while no thread is
                // waiting is lost.
                pthread_mutex_lock(&zuvIPMIDBService::cmutex);
                pthread_cond_signal(&zuvIPMIDBService::cond);
                pthread_mutex_unlock(&zuvIPMIDBService::cmutex);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return m_tqv.doorBellReads().size() >= reads;
            },
            5000);
    }

    coretest::CoreRoot m_root{coretest::config("\"InventoryQueryIntervalInSeconds\": \"1\", "
                                               "\"IPMIDoorBellMonitorInterval\": \"1\", "
                                               "\"EnableResources\": [\"HostOSInfo\"]")};
    zuvtest::TqvSim m_tqv{m_root.root().path()};
};

} // namespace

TEST_F(DoorBell, WriteInventoryRequestCausesExactlyOnePush)
{
    coretest::FakeManager host(1);
    host.inventoryReady.store(true);
    Json::Value oem(Json::objectValue);
    oem["HostName"] = "esx01";
    host.setItems({oem});
    zuvFactory::registerManager(ZUV_MODULE_HOST, &host);
    zuvJsonAggregator::getInstance()->sendInventory(false);
    // The first push has to be done before a bell rings, since a request made earlier would be
    // merged into it and not counted separately.
    ASSERT_TRUE(m_tqv.waitForRecords("WriteInventory", 1, 10000));

    zuvIPMIDBService::getInstance()->startzuvIPMIDBService();
    // The counts are totals that include the first push. The match is a case-sensitive search: the
    // first text raises the total from 1 to 2, the next two leave it there, and the last makes it
    // 3.
    const struct {
        const char* text;
        size_t pushesAfter;
    } bells[] = {
        {"please WriteInventory now", 2},
        {"nothing for you", 2},
        {"writeinventory", 2},
        {"WriteInventory", 3},
    };
    size_t reads = 0;
    for (const auto& b : bells) {
        SCOPED_TRACE(b.text);
        m_tqv.queueDoorBell(b.text);
        ASSERT_TRUE(ringUntilRead(++reads));
        EXPECT_TRUE(m_tqv.waitForRecords("WriteInventory", b.pushesAfter, 5000));
        // For a text that asks for nothing the wait above is met at once, so this pause gives an
        // unwanted push time to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(b.pushesAfter, m_tqv.records("WriteInventory").size());
    }
}

TEST_F(DoorBell, StopDuringTheWaitEndsWithoutARead)
{
    zuvIPMIDBService* monitor = zuvIPMIDBService::getInstance();
    monitor->startzuvIPMIDBService();
    // Gives the monitor's thread time to enter its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto before = std::chrono::steady_clock::now();
    monitor->stopzuvIPMIDBService();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    // An early wake-up normally leads to a read, so the monitor has to look at the stop request
    // before it reads.
    EXPECT_TRUE(m_tqv.doorBellReads().empty());
    EXPECT_EQ(1, m_root.countLogLines("Signaled for stop."));
}
