// The configured periods in minutes, measured for real: each test takes a little
// over a minute.
#include <pthread.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvFactory.h"
#include "engine/zuvIPMIDBService.h"
#include "engine/zuvJsonAggregator.h"
#include "foundation/zuvTestHook.h"
#include "tests/engine/coreFakes.h"
#include "tests/support/tqvSim.h"

// The period is the distance between two pushes, so it is taken from the times in the simulator's
// own records. Thread start and the readiness wait come before the first record and do not count.
TEST(InventoryPeriod, PushesAgainWhenThePeriodRunsOut)
{
    // The expected gap below stays at 60 seconds even with the divisor at 5, so the divisor must
    // not shorten the push period.
    zuvTestHook::setWaitDivisor(5);
    coretest::CoreRoot root(coretest::config("\"InventoryQueryIntervalInSeconds\": \"1\", "
                                             "\"PushInventoryFrequencyInMinutes\": \"1\", "
                                             "\"EnableResources\": [\"HostOSInfo\"]"));
    zuvtest::TqvSim tqv(root.root().path());
    ASSERT_TRUE(tqv.start());
    coretest::FakeManager host(1);
    host.inventoryReady.store(true);
    Json::Value oem(Json::objectValue);
    oem["HostName"] = "esx01";
    host.setItems({oem});
    zuvFactory::registerManager(ZUV_MODULE_HOST, &host);

    zuvJsonAggregator* aggr = zuvJsonAggregator::getInstance();
    aggr->sendInventory(false);
    ASSERT_TRUE(tqv.waitForRecords("WriteInventory", 1, 10000));
    double first = tqv.records("WriteInventory")[0]["time"].asDouble();
    // A limit of 75 seconds leaves 15 seconds of slack over the one-minute period.
    ASSERT_TRUE(tqv.waitForRecords("WriteInventory", 2, 75000));
    double second = tqv.records("WriteInventory")[1]["time"].asDouble();
    EXPECT_NEAR(60.0, second - first, 3.0);
    aggr->stopzuvJsonAggregator();
}

TEST(DoorBellPeriod, FirstReadComesOneIntervalAfterTheStart)
{
    zuvTestHook::setWaitDivisor(5);
    coretest::CoreRoot root(coretest::config("\"IPMIDoorBellMonitorInterval\": \"1\""));
    zuvtest::TqvSim tqv(root.root().path());
    ASSERT_TRUE(tqv.start());
    // The text does not contain WriteInventory, so the read asks for no push.
    tqv.queueDoorBell("nothing to do");

    auto started = std::chrono::steady_clock::now();
    zuvIPMIDBService::getInstance()->startzuvIPMIDBService();
    ASSERT_TRUE(zuvtest::waitFor([&] { return tqv.doorBellReads().size() == 1; }, 75000));
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The lower bound matters as much as the upper one: a monitor that read at once on starting
    // would give an elapsed time near 0, below 57.
    EXPECT_NEAR(60.0, elapsed, 3.0);
    zuvIPMIDBService::getInstance()->stopzuvIPMIDBService();
}
