/*
 * Tests the storage inventory manager against fake factories and controllers, from the pure timing
 * rules up to the loop on its own thread. A test registers a factory, adds controllers with
 * scripted results, triggers a build, then checks the cached JSON items, the order of controller
 * calls, the reference counts and the events sent. The registry is shared by the whole process and
 * holds plain pointers to factories that live inside the test bodies, so the fixtures empty it
 * after each test. The loop tests drive the singleton instead of a local manager and have to stop
 * and join its thread before they end.
 */
#include "storage/SASResourceManager.h"

#include <errno.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "storage/zuvRegistryManager.h"
#include "storage/zuvSasSchedule.h"
#include "tests/storage/storageFakes.h"
#include "tests/support/logSink.h"
#include "tests/support/testRoot.h"

namespace {

using storagetest::EventRecorder;
using storagetest::FakeController;
using storagetest::FakeFactory;
using Registry = zuvRegistryManager<IzuvStorageControllerFactory*>;

// With an empty indentation the writer puts the value on one line without blanks, so a whole item
// can be compared as one string. Object keys come out sorted, which makes the text independent of
// the order in which they were set.
std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Starts from an empty list, so the size of the returned vector is what the manager delivered for
// that type. The result code is 0 for a settled cache and 1 while a build is running; callers that
// don't care leave the pointer null.
std::vector<Json::Value> items(SASResourceManager& manager, int type, int* result = nullptr)
{
    std::vector<Json::Value> out;
    int r = manager.getInventoryJsonObject2(type, out);
    if (result)
        *result = r;
    return out;
}

// A gate a fake controller's discovery waits at until the test opens it.
class Gate {
public:
    // Runs on the building thread. It reports the arrival before it blocks, so the test knows that
    // the build is in progress and will stay there. The time limit of 20 seconds lets the thread
    // end even if a failed test never opens the gate.
    void arrive()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived = true;
        m_cond.notify_all();
        m_cond.wait_for(lock, std::chrono::seconds(20), [this] { return m_open; });
    }
    // Returns false when no build reached the gate within 10 seconds. That is shorter than the 20
    // seconds in arrive, so a build that has just arrived is still held when the caller goes on.
    bool waitArrived()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(10), [this] { return m_arrived; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }
    // Needed before a gate is used for another build. With the flags of the last round still set,
    // waitArrived would return at once and arrive would not hold the build.
    void reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrived = m_open = false;
    }

private:
    std::mutex m_mutex;
    // Serves both directions, arrival and opening. Each waiter checks its own flag, so a wake-up
    // meant for the other side does no harm.
    std::condition_variable m_cond;
    bool m_arrived = false;
    bool m_open = false;
};

class SASManagerTest : public ::testing::Test {
protected:
    void SetUp() override { zuvtest::ProcessLog::get(); }
    // The factories are local to the test body and are gone when this runs. Leaving their pointers
    // in the registry would hand dangling entries to the next build.
    void TearDown() override { Registry::_registryList().clear(); }

    FakeFactory& registered(FakeFactory& factory)
    {
        // Constructing the registry object enters the factory in the shared list. The entry
        // outlasts this local object, so the factory stays registered after the return.
        Registry join(&factory);
        return factory;
    }

    EventRecorder recorder;
};

TEST(SASSchedule, RefreshAndPollTimingTable)
{
    // What each timed-out wait leads to: P poll, B build, - nothing.
    const struct {
        // With a poll period of 10, the expected waits are the greatest common divisors of the two
        // periods: 30 gives 10, 45 gives 5, 7 gives 1 and 0 gives 10. Thus both deadlines fall
        // exactly on the end of some wait. For 45, the ninth wait ends at 1000 + 9 * 5 = 1045,
        // where a build and a poll are due together.
        long refresh;
        long wait;
        std::string afterEachWait;
    } cases[] = {
        {30, 10, "P P PB P P PB"},
        {45, 5, "P - P - P - P - PB - P"},
        {7, 1, "P - - - - - B - - - P - - B"},
        {0, 10, "PB PB PB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refresh);
        zuvSasSchedule schedule{c.refresh, 10};
        EXPECT_EQ(c.wait, schedule.waitSeconds());
        // The last poll at 0 makes the first time-out poll in each row, while the first build has
        // to wait a full refresh period from 1000. For refresh 7 the polls fall at 1001 and 1011
        // and the builds at 1007 and 1014.
        time_t now = 1000, lastRefresh = 1000, lastPoll = 0;
        std::string seen;
        while (seen.size() < c.afterEachWait.size()) {
            time_t deadline = now + schedule.waitSeconds();
            // Both questions are asked with the old times before either is updated, so a build and
            // a poll can fall due at the same deadline without one hiding the other.
            bool build = schedule.buildDue(true, deadline, lastRefresh, false);
            bool poll = schedule.pollDue(true, deadline, lastPoll);
            now = deadline;
            if (build)
                lastRefresh = now;
            if (poll)
                lastPoll = now;
            if (!seen.empty())
                seen += " ";
            seen += poll ? (build ? "PB" : "P") : (build ? "B" : "-");
        }
        EXPECT_EQ(c.afterEachWait, seen);
    }
    // A wake-up that is no time-out builds only on request and never polls.
    zuvSasSchedule schedule{30, 10};
    EXPECT_TRUE(schedule.buildDue(false, 5000, 0, true));
    EXPECT_FALSE(schedule.buildDue(false, 5000, 0, false));
    EXPECT_FALSE(schedule.pollDue(false, 5000, 0));
}

TEST_F(SASManagerTest, ItemsAreExact)
{
    FakeFactory factory;
    registered(factory);
    FakeController* a = factory.add("a");
    // Larger than 32 bits can hold, so the exact text below also shows that the capacity is not
    // cut or rounded on its way into the JSON.
    a->driveCapacity = 1000204886016ULL;
    a->volumeMembers = {"D-a", "D-b"};
    FakeController* b = factory.add("b");
    SASResourceManager manager;
    manager.cacheBuild();

    std::vector<Json::Value> controllers = items(manager, 1);
    ASSERT_EQ(2u, controllers.size());
    EXPECT_EQ("{\"FirmwareVersion\":\"\",\"Model\":\"model-a\",\"Oem\":{\"Description\":\"\","
              "\"PhysicalLocation\":\"\"},\"Protocol\":\"\",\"SerialNumber\":\"SN-a\","
              "\"Status\":{\"Health\":\"OK\",\"State\":\"Optimal\"}}",
              compact(controllers[0]));
    EXPECT_EQ("model-b", controllers[1]["Model"].asString());
    std::vector<Json::Value> drives = items(manager, 2);
    ASSERT_EQ(2u, drives.size());
    // Fields the fake does not set appear with their defaults, such as slot -1 and an Unknown
    // status, rather than being left out.
    EXPECT_EQ("{\"CapacityBytes\":1000204886016,\"MediaType\":\"\",\"Model\":\"\",\"Oem\":"
              "{\"PhysicalLocation\":\"\",\"Slot\":-1},\"PartNumber\":\"\",\"Protocol\":\"\","
              "\"Revision\":\"\",\"SerialNumber\":\"D-a\",\"Status\":{\"Health\":\"Unknown\","
              "\"State\":\"Unknown\"}}",
              compact(drives[0]));
    std::vector<Json::Value> volumes = items(manager, 3);
    ASSERT_EQ(2u, volumes.size());
    EXPECT_EQ("{\"CapacityBytes\":0,\"Drives\":[\"D-a\",\"D-b\"],\"DurableName\":\"V-a\","
              "\"Oem\":{\"DeviceName\":\"\"},\"Status\":{\"Health\":\"Unknown\",\"State\":"
              "\"Unknown\"},\"VolumeType\":\"\"}",
              compact(volumes[0]));
    // A volume without members has no Drives key at all, not an empty array. Controller b got no
    // volumeMembers, unlike a.
    EXPECT_FALSE(volumes[1].isMember("Drives"));

    // Type 0 reads as controllers; an unknown type leaves the list as it was.
    EXPECT_EQ(controllers, items(manager, 0));
    std::vector<Json::Value> untouched{Json::Value("keep")};
    EXPECT_EQ(0, manager.getInventoryJsonObject2(4, untouched));
    EXPECT_EQ(std::vector<Json::Value>{Json::Value("keep")}, untouched);

    // A build that finds one controller and one drive replaces those items; a kind
    // found empty (no volumes) keeps the items of the last build that found some.
    a->volumesResult = -1;
    b->inventoryResult = -1;
    manager.cacheBuild();
    EXPECT_EQ(1u, items(manager, 1).size());
    EXPECT_EQ(1u, items(manager, 2).size());
    EXPECT_EQ(2u, items(manager, 3).size());
    // Now neither controller gives an inventory, so the build finds nothing of any kind and the
    // counts 1, 1 and 2 from the build before remain.
    a->inventoryResult = -1;
    manager.cacheBuild();
    EXPECT_EQ(1u, items(manager, 1).size());
    EXPECT_EQ(1u, items(manager, 2).size());
    EXPECT_EQ(2u, items(manager, 3).size());
    factory.shutdownFactory();
}

TEST_F(SASManagerTest, FailedStepsDropWhatFollowsAndReleaseEveryReference)
{
    // Controller y succeeds in every row and adds one item of each kind; x adds one for each step
    // before its failure. When the drives of x fail, the counts are 2 controllers, 1 drive and 1
    // volume. A failed step also ends the calls on x, so x:enable appears in the last row alone.
    const struct {
        const char* what;
        int inventory, drives, volumes;
        size_t controllerItems, driveItems, volumeItems;
        std::vector<std::string> calls;
    } cases[] = {
        {"inventory fails", -1, 0, 0, 1, 1, 1, {"x:inventory"}},
        {"drives fail", 0, -2, 0, 2, 1, 1, {"x:inventory", "x:drives"}},
        {"volumes fail", 0, 0, -1, 2, 2, 1, {"x:inventory", "x:drives", "x:volumes"}},
        {"all succeed", 0, 0, 0, 2, 2, 2, {"x:inventory", "x:drives", "x:volumes", "x:enable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter is shared by all tests of the process, so only its change within a round
        // says anything.
        int destroyedBefore = storagetest::destroyedControllers;
        FakeFactory failing, first, second;
        failing.discoverResult = -1;
        failing.add("never");
        // The factories of the previous round were destroyed at the end of its loop body, so their
        // entries have to go before new ones join.
        Registry::_registryList().clear();
        registered(failing);
        registered(first);
        registered(second);
        FakeController* x = first.add("x");
        x->inventoryResult = c.inventory;
        x->drivesResult = c.drives;
        x->volumesResult = c.volumes;
        FakeController* y = second.add("y");

        SASResourceManager manager;
        manager.cacheBuild();
        EXPECT_EQ(1, failing.discoveries.load());
        EXPECT_EQ(c.controllerItems, items(manager, 1).size());
        EXPECT_EQ(c.driveItems, items(manager, 2).size());
        EXPECT_EQ(c.volumeItems, items(manager, 3).size());
        EXPECT_EQ(c.calls, first.calls);
        // The factory of y is registered last. Reaching its enable call shows that neither the
        // failed discovery of the first factory nor the failed step of x ends the build for those
        // that follow.
        EXPECT_EQ("y:enable", second.calls.back());
        // One reference is left, the one given back at the factory's shutdown. A higher count
        // would mean that the build kept one, also on its early exits, and the controller would
        // outlive the shutdown.
        EXPECT_EQ(1, x->getRefCount());
        EXPECT_EQ(1, y->getRefCount());
        EXPECT_EQ(destroyedBefore, storagetest::destroyedControllers);
        failing.shutdownFactory();
        first.shutdownFactory();
        second.shutdownFactory();
        // The three are x, y and the controller of the failing factory, which is released although
        // its discovery never succeeded.
        EXPECT_EQ(destroyedBefore + 3, storagetest::destroyedControllers);
    }
}

TEST_F(SASManagerTest, NoFactoryGivesEmptyKindsAndARunningState)
{
    SASResourceManager manager;
    // Before the first build nothing is ready. A finished build counts as ready even if it found
    // no hardware, otherwise a host without controllers would wait for ever.
    EXPECT_FALSE(manager.isInventoryReady(0));
    manager.cacheBuild();
    EXPECT_TRUE(manager.isInventoryReady(0));
    for (int type : {1, 2, 3}) {
        int result = -1;
        EXPECT_TRUE(items(manager, type, &result).empty());
        EXPECT_EQ(0, result);
    }
    EXPECT_TRUE(manager.isRunning());
}

TEST_F(SASManagerTest, RunningCheckAsksEveryControllerForEvents)
{
    FakeFactory factory;
    registered(factory);
    FakeController* a = factory.add("a");
    FakeController* b = factory.add("b");
    SASResourceManager manager;
    manager.cacheBuild();
    EXPECT_TRUE(manager.isRunning());
    // The controller asked last loses its events, so the answer turns false only if the check goes
    // past a, which is still fine. Both counts must be back at 1 afterwards, also on this negative
    // path.
    b->eventsAvailable = false;
    EXPECT_FALSE(manager.isRunning());
    EXPECT_EQ(1, a->getRefCount());
    EXPECT_EQ(1, b->getRefCount());
    // The logged message has a gap of 39 blanks in its middle, and the search matches it exactly.
    EXPECT_NE(std::string::npos, zuvtest::ProcessLog::get().mainLog().find(
                                     "LSI Events are disabled.Hence Storage Controllers is" +
                                     std::string(39, ' ') + "partially functional."));
    factory.shutdownFactory();
}

// The recorder belongs to the fixture and keeps counting through all four blocks, so the expected
// totals 0, 1, 2 and 3 build on each other. Adding, removing or reordering a block shifts the
// numbers after it. The requests are made by static calls and served by whichever manager builds
// next.
TEST_F(SASManagerTest, PushRequestsCoalesce)
{
    {
        SCOPED_TRACE("readiness check 3 arms nothing");
        SASResourceManager manager;
        EXPECT_FALSE(manager.isInventoryReady(3));
        manager.cacheBuild();
        EXPECT_EQ(0, recorder.pushes());
    }
    {
        SCOPED_TRACE("the last readiness check arms one push");
        SASResourceManager manager;
        EXPECT_FALSE(manager.isInventoryReady(8));
        manager.cacheBuild();
        EXPECT_EQ(1, recorder.pushes());
        EXPECT_TRUE(manager.isInventoryReady(8)); // ready: arms nothing
        manager.cacheBuild();
        EXPECT_EQ(1, recorder.pushes());
    }
    {
        SCOPED_TRACE("two requests before a build give one push");
        SASResourceManager manager;
        SASResourceManager::sendInventorytToTQVOnCacheBuild();
        SASResourceManager::sendInventorytToTQVOnCacheBuild();
        manager.cacheBuild();
        EXPECT_EQ(2, recorder.pushes());
        manager.cacheBuild();
        EXPECT_EQ(2, recorder.pushes());
    }
    {
        SCOPED_TRACE("a request during a build is served at its end");
        FakeFactory factory;
        registered(factory);
        FakeController* c = factory.add("c");
        // Stays at -1 if the hook never runs. Inside the hook the total must still be 2, which
        // shows that the request is not served on the spot but waits for the new items.
        int pushesInBuild = -1;
        c->duringInventory = [&] {
            SASResourceManager::sendInventorytToTQVOnCacheBuild();
            pushesInBuild = recorder.pushes();
        };
        SASResourceManager manager;
        manager.cacheBuild();
        EXPECT_EQ(2, pushesInBuild);
        EXPECT_EQ(3, recorder.pushes());
        factory.shutdownFactory();
    }
}

TEST_F(SASManagerTest, ReadersDuringABuildGetThePreviousCopy)
{
    FakeFactory factory;
    registered(factory);
    FakeController* c = factory.add("c");
    Gate gate;
    c->duringInventory = [&] { gate.arrive(); };
    SASResourceManager manager;

    // The number is what the cache holds before each build: nothing in the first round, and the
    // one item of the first round in the second. Result 1 tells the reader that a build is under
    // way, even when the copy it gets is empty.
    for (size_t previousItems : {0u, 1u}) {
        SCOPED_TRACE(previousItems);
        gate.reset();
        std::thread build([&] { manager.cacheBuild(); });
        ASSERT_TRUE(gate.waitArrived());
        for (int type : {1, 2, 3}) {
            int result = -1;
            EXPECT_EQ(previousItems, items(manager, type, &result).size());
            EXPECT_EQ(1, result);
        }
        gate.open();
        build.join();
        int result = -1;
        EXPECT_EQ(1u, items(manager, 1, &result).size());
        EXPECT_EQ(0, result);
    }
    factory.shutdownFactory();
}

// Runs the manager's loop on a thread of the test. A std::thread that is destroyed while joinable
// terminates the process, so TearDown has to end the loop even when an assertion left the test
// early.
class SASLoopTest : public SASManagerTest {
protected:
    void TearDown() override
    {
        // A test's factories are gone by now; a loop still running stops without them.
        Registry::_registryList().clear();
        stopLoop();
        SASManagerTest::TearDown();
    }
    void stopLoop()
    {
        // After a test has stopped the loop itself the thread is no longer joinable, and the call
        // from TearDown does nothing.
        if (loop.joinable()) {
            SASResourceManager::getInstance()->stopResourceManagerJob();
            loop.join();
        }
    }
    void startLoop()
    {
        // init stays in the loop until it is stopped, so it needs its own thread. The singleton is
        // used on both sides so that the stop reaches the object that is looping.
        loop = std::thread([] { SASResourceManager::getInstance()->init(); });
    }
    std::thread loop;
};

TEST_F(SASLoopTest, InvalidationRebuildsAtOnceWithoutAPoll)
{
    FakeFactory factory;
    registered(factory);
    factory.add("c");
    startLoop();
    ASSERT_TRUE(zuvtest::waitFor([&] { return factory.discoveries == 1; }, 5000));
    SASResourceManager::invalidateInventoryCache();
    ASSERT_TRUE(zuvtest::waitFor([&] { return factory.discoveries == 2; }, 2000));
    // No poll means that the second build came from the request and not from a wait that ran out,
    // since the first time-out would have polled.
    EXPECT_EQ(0, factory.polls.load());
    // Joining the loop here ends the thread that appends to the calls, so the list can be compared
    // safely. It shows two full builds, then disable and removal once from the shutdown.
    stopLoop();
    EXPECT_EQ(0u, factory.listed());
    EXPECT_EQ(
        (std::vector<std::string>{"c:inventory", "c:drives", "c:volumes", "c:enable", "c:inventory",
                                  "c:drives", "c:volumes", "c:enable", "c:disable", "c:removal"}),
        factory.calls);
}

TEST_F(SASLoopTest, StopDuringABuildWaitsForItThenShutsTheFactoriesDown)
{
    int destroyedBefore = storagetest::destroyedControllers;
    FakeFactory factory;
    registered(factory);
    FakeController* c = factory.add("c");
    Gate gate;
    c->duringInventory = [&] { gate.arrive(); };
    startLoop();
    ASSERT_TRUE(gate.waitArrived());

    // The async policy forces a thread of its own. A deferred call would not start until someone
    // asked for its result, and wait_for would report deferred instead of timeout or ready.
    auto stop = std::async(std::launch::async,
                           [] { SASResourceManager::getInstance()->stopResourceManagerJob(); });
    // The stop must still be waiting while the build hangs at the gate. The controller remains
    // listed, so nothing is shut down beneath a running build.
    EXPECT_EQ(std::future_status::timeout, stop.wait_for(std::chrono::milliseconds(300)));
    EXPECT_EQ(1u, factory.listed());
    gate.open();
    ASSERT_EQ(std::future_status::ready, stop.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(0u, factory.listed());
    EXPECT_EQ((std::vector<std::string>{"c:inventory", "c:drives", "c:volumes", "c:enable",
                                        "c:disable", "c:removal"}),
              factory.calls);
    EXPECT_EQ(destroyedBefore + 1, storagetest::destroyedControllers);
    // The loop is already stopped, so joining directly is enough and leaves TearDown nothing to
    // do.
    loop.join();

    // A second stop finds the handshake done and returns at once.
    auto again = std::async(std::launch::async,
                            [] { SASResourceManager::getInstance()->stopResourceManagerJob(); });
    EXPECT_EQ(std::future_status::ready, again.wait_for(std::chrono::seconds(2)));
}

// Without a running loop nobody would answer the stop, so it must not wait for one. The factory is
// still up afterwards and the test shuts it down itself.
TEST_F(SASLoopTest, StopWithoutALoopReturnsAtOnce)
{
    FakeFactory factory;
    registered(factory);
    factory.add("c");
    auto stop = std::async(std::launch::async,
                           [] { SASResourceManager::getInstance()->stopResourceManagerJob(); });
    EXPECT_EQ(std::future_status::ready, stop.wait_for(std::chrono::seconds(2)));
    factory.shutdownFactory();
}

// Takes the place of the manager's clock function and fails as the real call would, with -1 and
// errno set. EINVAL is 22 on Linux, the number expected in the log text.
int failingClock(struct timespec*)
{
    errno = EINVAL;
    return -1;
}

TEST_F(SASLoopTest, ClockFailureEndsTheLoopAndStopStillReturns)
{
    FakeFactory factory;
    registered(factory);
    factory.add("c");
    SASResourceManager::readRealTimeClock = failingClock;
    // Runs on the test's own thread, so a loop that survived the clock failure would hang the test
    // here.
    SASResourceManager::getInstance()->init(); // builds once, then ends
    EXPECT_EQ(1, factory.discoveries.load());
    EXPECT_NE(std::string::npos,
              zuvtest::ProcessLog::get().mainLog().find("Failed to get current time! (errno: 22)"));
    auto stop = std::async(std::launch::async,
                           [] { SASResourceManager::getInstance()->stopResourceManagerJob(); });
    EXPECT_EQ(std::future_status::ready, stop.wait_for(std::chrono::seconds(2)));
    EXPECT_EQ(1u, factory.listed()); // nothing shut the factory down
    factory.shutdownFactory();
}

TEST_F(SASManagerTest, StorageTestEventsCarryTheirSamples)
{
    const struct {
        int id;
        std::string type;
        std::string location;
    } cases[] = {
        {397, "Controller", "0123456789ABCDEF"}, {398, "Controller", "0123456789ABCDEF"},
        {538, "Drive", "0123456789ABCDEF"},      {539, "Drive", "0123456789ABCDEF"},
        {540, "Drive", "0123456789ABCDEF"},      {681, "Volume", "NotAvailable"},
        {683, "Volume", "NotAvailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A fresh recorder for each id keeps the count at exactly one event per round, independent
        // of the ids before it.
        EventRecorder local;
        SASResourceManager::generateTestEvent(c.id, "0123456789ABCDEF", false);
        std::vector<zuvEvent> events = local.events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(c.id, events[0].getEventID());
        EXPECT_EQ(c.location, events[0].getPhyLoc());
        EXPECT_EQ("SASHBA", events[0].getModuleName());
        EXPECT_FALSE(events[0].getisServiceEvent());
        EXPECT_EQ("NotAvailable", events[0].getPartNum());
        EXPECT_EQ("ZUV-CLI", events[0].getSource());
        EXPECT_EQ(c.type, events[0].getVariableData()["Type"].asString());
        EXPECT_EQ("Injected Event", events[0].getVariableData()["EventInfo"].asString());
    }
    // Reads the payload from the built event, with a short location that is easy to spot. Unlike
    // inventory items, these samples carry no Status object.
    auto payload = [](int id) {
        return compact(SASResourceManager::buildTestEvent(id, "L", false)->getVariableData());
    };
    EXPECT_EQ("{\"Data\":{\"FirmwareVersion\":\"5.0.0.1139\",\"Model\":\"Intel C600/X79 series "
              "chipset SATA RAID Controller\",\"Oem\":{\"Description\":\"PCI 0000:00:17.0 "
              "r001i01s00\",\"PhysicalLocation\":\"L\"},\"Protocol\":\"SAS/SATA\","
              "\"SerialNumber\":\"\"},\"EventInfo\":\"Injected Event\",\"Type\":\"Controller\"}",
              payload(397));
    EXPECT_EQ("{\"Data\":{\"CapacityBytes\":1000204886016,\"MediaType\":\"HDD\",\"Model\":"
              "\"HDD1000SAS7K\",\"Oem\":{\"PhysicalLocation\":\"L\",\"Slot\":2},\"PartNumber\":"
              "\"\",\"Protocol\":\"SAS/SATA\",\"Revision\":\"SN03\",\"SerialNumber\":\"4TK8RWQ1\"},"
              "\"EventInfo\":\"Injected Event\",\"Type\":\"Drive\"}",
              payload(538));
    EXPECT_EQ("{\"Data\":{\"CapacityBytes\":999653638144,\"Drives\":[\"4TK8RWQ1\"],"
              "\"DurableName\":\"60012345678900000000000000ABCDEF\",\"Oem\":{\"DeviceName\":"
              "\"/dev/sde\"},\"VolumeType\":\"RAID1\"},\"EventInfo\":\"Injected Event\","
              "\"Type\":\"Volume\"}",
              payload(683));

    // This id belongs to none of the sample kinds, so no event may come of it.
    SASResourceManager::generateTestEvent(708, "0123456789ABCDEF", false);
    EXPECT_TRUE(recorder.events().empty());
}

// Real events take their data from the record passed in and name ZUV as source, where injected
// ones name ZUV-CLI. The overload for volumes takes no location, so its location and part number
// stay empty instead of reading NotAvailable.
TEST_F(SASManagerTest, EventsCarryTheRecordsOwnPayload)
{
    zuvDiskInfo drive;
    drive.setSerialNumber("S1");
    SASResourceManager::generateEvent(538, "0123456789ABCDEF", true, drive);
    zuvLogicalDiskInfo volume;
    SASResourceManager::generateEvent(681, false, volume);
    std::vector<zuvEvent> events = recorder.events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("0123456789ABCDEF", events[0].getPhyLoc());
    EXPECT_TRUE(events[0].getisServiceEvent());
    EXPECT_EQ("NotAvailable", events[0].getPartNum());
    EXPECT_EQ("ZUV", events[0].getSource());
    EXPECT_EQ("S1", events[0].getVariableData()["Data"]["SerialNumber"].asString());
    EXPECT_EQ("", events[1].getPhyLoc());
    EXPECT_EQ("", events[1].getPartNum());
    EXPECT_EQ("SASHBA", events[1].getModuleName());
    EXPECT_EQ("ZUV", events[1].getSource());
    EXPECT_EQ("Volume", events[1].getVariableData()["Type"].asString());
}

} // namespace
