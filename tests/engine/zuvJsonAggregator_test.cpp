/*
 * Drives the inventory aggregator with fake managers and checks the documents it pushes to the
 * simulator. The first sendInventory call starts the work: the thread waits one interval, asks the
 * enabled managers whether they are ready, repeats this up to nine times, and then builds and
 * sends one document. Later requests either mark a push as pending or wake the waiting thread. The
 * end of the first attempt, with or without data, sets the flag that isInventorySent reports, so
 * tests poll it and the simulator's records instead of assuming timing.
 */
#include "engine/zuvJsonAggregator.h"

#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvFactory.h"
#include "foundation/zuvTestHook.h"
#include "tests/engine/coreFakes.h"
#include "tests/support/tqvSim.h"

namespace {

// Builds an object with a single key, the smallest inventory entry that can be recognised in the
// pushed text.
Json::Value item(const std::string& key, const Json::Value& value)
{
    Json::Value v(Json::objectValue);
    v[key] = value;
    return v;
}

class Aggregator : public ::testing::Test {
protected:
    // Lays the root with the given extra configuration, starts the TQV simulator and
    // registers ready fake managers with a small inventory each.
    void start(const std::string& extraConfig)
    {
        zuvTestHook::setWaitDivisor(5);
        m_root.reset(new coretest::CoreRoot(coretest::config(extraConfig)));
        // The simulator takes its path from the root, so the root has to be laid first.
        m_tqv.reset(new zuvtest::TqvSim(m_root->root().path()));
        ASSERT_TRUE(m_tqv->start());
        zuvFactory::registerManager(ZUV_MODULE_HOST, &m_host);
        zuvFactory::registerManager(ZUV_MODULE_STORAGE, &m_storage);
        zuvFactory::registerManager(ZUV_MODULE_ETHERNET, &m_nic);
        for (coretest::FakeManager* m : {&m_host, &m_storage, &m_nic})
            m->inventoryReady.store(true);
        Json::Value oem(Json::objectValue);
        oem["OSType"] = 104;
        oem["HostName"] = "esx01";
        // The host's single item becomes the Oem object itself, while the Ethernet items become an
        // array.
        m_host.setItems({oem});
        m_nic.setItems({item("Name", "vmnic0"), item("Name", "vmnic1")});
        // Storage is asked by type: type 1 fills StorageControllers and type 2 fills Drives.
        m_storage.setTypedItems(1, {item("Id", "c0")});
        m_storage.setTypedItems(2, {item("Id", "d0")});
    }

    void TearDown() override
    {
        // The aggregator's thread has to end before the simulator it sends to and the fake
        // managers it asks are gone.
        zuvJsonAggregator::getInstance()->stopzuvJsonAggregator();
        // The pointer is still null when start was never reached or failed before creating the
        // simulator.
        if (m_tqv)
            m_tqv->stop();
    }

    size_t pushes() const { return m_tqv->records("WriteInventory").size(); }

    // Waits ms and tells whether the number of pushes stayed at count.
    bool staysAt(size_t count, int ms) const
    {
        // An absence cannot be waited for, so the full time is spent before the count is compared.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return pushes() == count;
    }

    coretest::FakeManager m_host{1};
    coretest::FakeManager m_storage{2};
    coretest::FakeManager m_nic{3};
    std::unique_ptr<coretest::CoreRoot> m_root;
    std::unique_ptr<zuvtest::TqvSim> m_tqv;
};

} // namespace

TEST_F(Aggregator, SendsTheDocumentCompactlyInSortedKeyOrder)
{
    start("\"InventoryQueryIntervalInSeconds\": \"1\"");
    zuvJsonAggregator* aggr = zuvJsonAggregator::getInstance();
    EXPECT_FALSE(aggr->isInventorySent());
    aggr->sendInventory(false);
    ASSERT_TRUE(m_tqv->waitForRecords("WriteInventory", 1, 10000));
    // Key order comes from sorting and not from the order of collection: Drives stands before
    // EthernetDevices, and HostName before OSType although it was set second.
    EXPECT_EQ("{\"HostDataCollection\":{\"Drives\":[{\"Id\":\"d0\"}],"
              "\"EthernetDevices\":[{\"Name\":\"vmnic0\"},{\"Name\":\"vmnic1\"}],"
              "\"Oem\":{\"HostName\":\"esx01\",\"OSType\":104},"
              "\"StorageControllers\":[{\"Id\":\"c0\"}]}}",
              m_tqv->records("WriteInventory")[0]["payload"].asString());
    // The simulator can hold the record a moment before the aggregator marks the attempt as ended,
    // so the flag is polled.
    EXPECT_TRUE(zuvtest::waitFor([&] { return aggr->isInventorySent(); }, 2000));
    // Everyone was ready at the first check: no further waits.
    EXPECT_EQ(std::vector<int>{0}, m_host.readinessChecks());
    EXPECT_EQ(std::vector<int>{0}, m_nic.readinessChecks());
    // A manager that was ready in time must not be armed, or its next build would ask for an extra
    // push.
    EXPECT_FALSE(m_host.pushWhenReady.load());
}

TEST_F(Aggregator, WaitsNineIntervalsThenArmsTheManagerThatIsNotReady)
{
    start("\"InventoryQueryIntervalInSeconds\": \"1\", \"EnableResources\": [\"HostOSInfo\"]");
    m_host.inventoryReady.store(false);
    // The item is kept aside and the manager left empty, so that the first attempt has nothing to
    // send and a later build has.
    std::vector<Json::Value> built = {item("HostName", "esx01")};
    m_host.setItems({});
    zuvJsonAggregator* aggr = zuvJsonAggregator::getInstance();
    aggr->sendInventory(false);

    // The first attempt comes after the ninth check and finds nothing to send.
    ASSERT_TRUE(zuvtest::waitFor([&] { return aggr->isInventorySent(); }, 15000));
    // The recorded numbers count the checks from 0, so nine checks end at 8; with a one-second
    // interval the attempt comes after about nine seconds at most.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}), m_host.readinessChecks());
    EXPECT_TRUE(m_host.pushWhenReady.load());
    EXPECT_EQ(9, m_root->countLogLines("RM 1 not ready with inventory"));
    EXPECT_EQ(1, m_root->countLogLines("No inventory information found!"));
    EXPECT_EQ(0u, pushes());
    // Storage and Ethernet are disabled: never asked.
    EXPECT_TRUE(m_storage.readinessChecks().empty());
    EXPECT_TRUE(m_nic.readinessChecks().empty());

    // The manager's first build asks for the push it was armed for.
    m_host.setItems(built);
    m_host.cacheBuild();
    // The build clears the flag, so being armed leads to one push and not to one for every later
    // build.
    EXPECT_FALSE(m_host.pushWhenReady.load());
    ASSERT_TRUE(m_tqv->waitForRecords("WriteInventory", 1, 5000));
    // Disabled modules leave no key behind, not even an empty array.
    EXPECT_EQ("{\"HostDataCollection\":{\"Oem\":{\"HostName\":\"esx01\"}}}",
              m_tqv->records("WriteInventory")[0]["payload"].asString());
}

TEST_F(Aggregator, RequestsBeforeTheFirstAttemptOnlyMarkAPushPending)
{
    // Two seconds leave room for both requests to arrive before the first attempt.
    start("\"InventoryQueryIntervalInSeconds\": \"2\"");
    zuvJsonAggregator* aggr = zuvJsonAggregator::getInstance();
    aggr->sendInventory(false);
    aggr->sendInventory(true);
    aggr->sendInventory(true);
    // Each early request is logged as dropped, yet nothing is lost: the coming first push collects
    // the current inventory anyway.
    EXPECT_EQ(2, m_root->countLogLines("Dropping inventory send request"));

    ASSERT_TRUE(m_tqv->waitForRecords("WriteInventory", 1, 10000));
    EXPECT_TRUE(staysAt(1, 1500)) << "the first push served the early requests";

    // After the first attempt a request wakes the thread at once.
    aggr->sendInventory(true);
    // The count of 1 shows that the two early requests did not take this path.
    EXPECT_EQ(1, m_root->countLogLines("Request to send inventory"));
    EXPECT_TRUE(m_tqv->waitForRecords("WriteInventory", 2, 5000));
    EXPECT_TRUE(staysAt(2, 1000));
}

TEST_F(Aggregator, RequestsWhileAPushIsSentCauseExactlyOneMore)
{
    start("\"InventoryQueryIntervalInSeconds\": \"1\"");
    // Slow fragments keep the first push in flight while the requests come.
    Json::Value slow(Json::objectValue);
    slow["delayMs"] = 150;
    m_tqv->setMisbehaviour(slow);
    zuvJsonAggregator* aggr = zuvJsonAggregator::getInstance();
    aggr->sendInventory(false);
    // This log line means the document has already been built, so a request made from here on
    // cannot be served by the push in flight.
    ASSERT_TRUE(zuvtest::waitFor(
        [&] {
            return m_root->countLogLines("*************printing final Json String*******") == 1;
        },
        10000));
    // The pending push is a mark and not a counter: two requests set it twice, and one more push
    // follows, giving 2 and not 3.
    aggr->sendInventory(true);
    aggr->sendInventory(true);
    ASSERT_TRUE(m_tqv->waitForRecords("WriteInventory", 2, 15000));
    m_tqv->clearMisbehaviour();
    // A push for the second request would appear within this time.
    EXPECT_TRUE(staysAt(2, 1500));
}

TEST_F(Aggregator, EmptyInventoryIsNotSentButOpensTheEventGate)
{
    // No module that has a manager is enabled.
    start("\"InventoryQueryIntervalInSeconds\": \"1\", \"EnableResources\": [\"GPUDevices\"]");
    zuvJsonAggregator* aggr = zuvJsonAggregator::getInstance();
    aggr->sendInventory(false);
    ASSERT_TRUE(zuvtest::waitFor([&] { return aggr->isInventorySent(); }, 5000));
    // The log line is polled separately, so the test does not depend on whether it or the flag
    // comes first.
    EXPECT_TRUE(zuvtest::waitFor(
        [&] { return m_root->countLogLines("No inventory information found!") == 1; }, 2000));
    EXPECT_EQ(0u, pushes());
    // The host manager is registered and ready, but a module that is not enabled is never asked.
    EXPECT_TRUE(m_host.readinessChecks().empty());
}

TEST_F(Aggregator, StopDuringTheReadinessWaitEndsWithoutAPush)
{
    // The interval is long enough for the stop to arrive within the first wait.
    start("\"InventoryQueryIntervalInSeconds\": \"30\"");
    zuvJsonAggregator* aggr = zuvJsonAggregator::getInstance();
    aggr->sendInventory(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto before = std::chrono::steady_clock::now();
    aggr->stopzuvJsonAggregator();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // A stop is not a finished attempt, so it must leave the event gate closed.
    EXPECT_FALSE(aggr->isInventorySent());
    EXPECT_EQ(0u, pushes());
    // The wait comes before the first check, so a stop within it leaves no manager asked.
    EXPECT_TRUE(m_host.readinessChecks().empty());
}
