// The daemon on the default simulated host: the first inventory carries the host item
// under "Oem", the boot events reach the TQV once per boot, and a second start in the
// same boot sends none.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "tests/support/childProcess.h"
#include "tests/support/testRoot.h"
#include "tests/support/tqvSim.h"

namespace {

Json::Value payloadOf(const Json::Value& record)
{
    Json::Value doc;
    std::string errors;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string text = record["payload"].asString();
    reader->parse(text.data(), text.data() + text.size(), &doc, &errors);
    return doc;
}

std::vector<int> eventIds(const zuvtest::TqvSim& tqv)
{
    std::vector<int> ids;
    for (const auto& r : tqv.records("MPEventGen"))
        ids.push_back(payloadOf(r)["ID"].asInt());
    return ids;
}

// The number of "WriteInventory" documents that carry the host item.
size_t hostInventories(const zuvtest::TqvSim& tqv, Json::Value* last = nullptr)
{
    size_t n = 0;
    for (const auto& r : tqv.records("WriteInventory")) {
        Json::Value doc = payloadOf(r);
        if (doc["HostDataCollection"].isMember("Oem")) {
            ++n;
            if (last != nullptr)
                *last = doc["HostDataCollection"]["Oem"];
        }
    }
    return n;
}

void runDaemonUntilHostInventory(zuvtest::TestRoot& root, const zuvtest::TqvSim& tqv,
                                 size_t inventories)
{
    zuvtest::ChildProcess zuv;
    ASSERT_GT(zuv.start({zuvtest::buildDir() + "/daemon/zuv"}, {}, root.at("/zuv.out"),
                        root.at("/zuv.err")),
              0);
    ASSERT_TRUE(zuvtest::waitFor([&] { return hostInventories(tqv) >= inventories; }, 40000));
    zuv.stop();
    EXPECT_EQ(0, zuv.exitStatus());
}

} // namespace

TEST(HostIntegration, HostItemAndBootEventsOncePerBoot)
{
    zuvtest::TestRoot root;
    root.copyTree("sim/hosts/default");
    zuvtest::TqvSim tqv(root.path());
    ASSERT_TRUE(tqv.start());

    runDaemonUntilHostInventory(root, tqv, 1);
    Json::Value oem;
    ASSERT_EQ(1u, hostInventories(tqv, &oem));
    const Json::Value& host = oem["HostOSInfo"];
    EXPECT_EQ("VMwareESXi", host["OSName"].asString());
    EXPECT_EQ("7.0.3", host["OSVersion"].asString());
    EXPECT_EQ(104, host["OSType"].asInt());
    EXPECT_EQ(383.0, host["OSMemorySummary"]["TotalSystemMemoryGiB"].asDouble());
    EXPECT_EQ(294.0, host["OSMemorySummary"]["TotalFreeSystemMemoryGiB"].asDouble());
    EXPECT_TRUE(host["IPv4Addresses"].isArray());
    EXPECT_EQ("Kelmora", oem["CollectionInfo"]["CollectionType"].asString());
    // The last shutdown of the default host lies between its last two boots.
    EXPECT_EQ((std::vector<int>{434, 359, 356, 435}), eventIds(tqv));

    // A second start in the same boot: start-up and shutdown only.
    runDaemonUntilHostInventory(root, tqv, 2);
    EXPECT_EQ((std::vector<int>{434, 359, 356, 435, 434, 435}), eventIds(tqv));
}
