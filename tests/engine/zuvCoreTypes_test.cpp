/*
 * Checks the engine's shared tables and small contracts without a simulator or worker threads:
 * module, state and health names, the manager registry, the defaults of the manager base class and
 * the deadline arithmetic. Names are looked up by numeric code, so the position of an entry is
 * part of the contract. The registry is reached through static registration and read back through
 * factory objects.
 */
#include <time.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvFactory.h"
#include "engine/zuvJsonAggregator.h"
#include "tests/engine/coreFakes.h"

TEST(ModuleNames, MapHoldsTheSixModulesAndNothingElse)
{
    const struct {
        int id;
        const char* name; // null: absent
    } cases[] = {
        {0, "FibreChannelDevices"},
        {1, "HostOSInfo"},
        {2, "StorageControllers"},
        {3, "EthernetDevices"},
        {4, "NVMeControllers"},
        {5, "GPUDevices"},
        {6, nullptr},
        {-1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The lookup uses find because operator[] on a map would insert a missing id and so make
        // the absent cases pass into existence.
        auto it = ZUV_MODULE_NAME_MAP.find(c.id);
        if (c.name == nullptr) {
            EXPECT_EQ(ZUV_MODULE_NAME_MAP.end(), it);
        } else {
            ASSERT_NE(ZUV_MODULE_NAME_MAP.end(), it);
            EXPECT_EQ(c.name, it->second);
        }
    }
}

TEST(StateAndHealthNames, IndexedByCode)
{
    // The sizes are pinned first, since a table that is too short would make the lookups below
    // read past its end.
    ASSERT_EQ(25u, sizeof(zuvResourceStateMap) / sizeof(zuvResourceStateMap[0]));
    ASSERT_EQ(4u, sizeof(zuvResourceHealthMap) / sizeof(zuvResourceHealthMap[0]));
    EXPECT_STREQ("Unknown", zuvResourceStateMap[ZUV_STATE_UNKNOWN]);
    EXPECT_STREQ("Diagnostic mode", zuvResourceStateMap[ZUV_STATE_DIAGNOSTIC_MODE]);
    EXPECT_STREQ("Optimal", zuvResourceStateMap[ZUV_STATE_OPTIMAL]);
    EXPECT_STREQ("Unconfigured bad", zuvResourceStateMap[ZUV_STATE_UNCONFIGURED_BAD]);
    EXPECT_STREQ("Critical", zuvResourceHealthMap[ZUV_HEALTH_CRITICAL]);
    EXPECT_STREQ("OK", zuvResourceHealthMap[ZUV_HEALTH_OK]);
    // After "Unknown" the state names are in alphabetical order.
    for (int code = 2; code < kZuvResourceStateCount; ++code) {
        SCOPED_TRACE(code);
        // The std::string wrappers make this compare text and not pointers. The comparison is
        // strict, so a duplicated name fails too; the first pair compared is codes 1 and 2, which
        // leaves "Unknown" at 0 out.
        EXPECT_LT(std::string(zuvResourceStateMap[code - 1]),
                  std::string(zuvResourceStateMap[code]));
    }
}

TEST(Factory, ServesOnlyTheRegisteredManagersOfIdsOneToThree)
{
    coretest::FakeManager storage(2);
    coretest::FakeManager other(4);
    EXPECT_TRUE(zuvFactory::registerManager(ZUV_MODULE_STORAGE, &storage));
    // A valid manager is still refused when its id lies outside 1 to 3, and a null one is refused
    // even for an id inside that range.
    EXPECT_FALSE(zuvFactory::registerManager(ZUV_MODULE_NVME, &other));
    EXPECT_FALSE(zuvFactory::registerManager(0, &other));
    EXPECT_FALSE(zuvFactory::registerManager(ZUV_MODULE_HOST, nullptr));

    zuvFactory factory;
    EXPECT_EQ(&storage, factory.createInstance(2));
    // A second factory object returns the same pointer, so registrations are shared and do not
    // belong to one instance.
    EXPECT_EQ(&storage, zuvFactory().createInstance(2));
    for (int id : {0, 4, 5, -1, 6}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(nullptr, factory.createInstance(id));
    }
}

TEST(ResourceManagerContract, DefaultTypedGetterLeavesItemsAlone)
{
    // A manager that does not override getInventoryJsonObject2.
    struct Plain : zuvResourceManager {
        void cacheBuild() override {}
        void stopResourceManagerJob() override {}
        void init() override {}
        void startInventory() override {}
        int getInventoryJsonObject(std::vector<Json::Value>&) override { return 0; }
        bool isRunning() override { return false; }
        bool isInventoryReady(int) override { return false; }
    } plain;
    // The vector starts with one entry so that both clearing it and appending to it would show.
    std::vector<Json::Value> out(1, Json::Value("kept"));
    EXPECT_EQ(0, plain.getInventoryJsonObject2(1, out));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("kept", out[0].asString());
    EXPECT_FALSE(plain.inventoryReady.load());
    EXPECT_FALSE(plain.pushWhenReady.load());
}

TEST(WaitDeadline, LargePeriodsNeverWrapIntoThePast)
{
    struct timespec now;
    ASSERT_EQ(0, clock_gettime(CLOCK_REALTIME, &now));
    const struct {
        const char* what;
        long seconds;
    } cases[] = {
        {"one minute", 60L},
        {"default push period", 1440L * 60L},
        {"largest configurable minutes", static_cast<long>(INT32_MAX) * 60L},
        {"beyond the clock's range", std::numeric_limits<long>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The largest minutes value gives 2147483647 * 60 = 128849018820 seconds, far beyond 32
        // bits, so the sum has to be done in a wider type.
        struct timespec deadline = zuvJsonAggregator::deadlineAfter(now, c.seconds);
        EXPECT_GT(deadline.tv_sec, now.tv_sec);
        EXPECT_EQ(now.tv_nsec, deadline.tv_nsec);
        // The exact sum is compared where it fits in a long. The test subtracts instead of adding
        // so that it cannot overflow itself; for the maximum value it is false, and the deadline
        // just has to lie after now.
        if (c.seconds < std::numeric_limits<long>::max() - now.tv_sec) {
            EXPECT_EQ(static_cast<int64_t>(now.tv_sec) + c.seconds,
                      static_cast<int64_t>(deadline.tv_sec));
        }
    }
}
