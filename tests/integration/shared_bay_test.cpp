// Two drives in one bay (bay 0 of two enclosures) on the default simulated host: the
// daemon's storage rebuilds must not take one for the other and push the inventory
// again on every rebuild.
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "tests/support/daemonHarness.h"

namespace {

using zuvtest::DaemonHarness;

Json::Value parse(const std::string& text)
{
    Json::Value doc;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &doc, &errors);
    return doc;
}

// The physical locations of the drives of the last inventory pushed.
std::vector<std::string> lastDriveLocations(DaemonHarness& h)
{
    std::vector<std::string> out;
    std::vector<Json::Value> pushes = h.tqv().records("WriteInventory");
    if (pushes.empty())
        return out;
    const Json::Value doc = parse(pushes.back()["payload"].asString());
    for (const Json::Value& d : doc["HostDataCollection"]["Drives"])
        out.push_back(d["PhysicalLocation"].asString());
    return out;
}

TEST(SharedBay, TwoDrivesInOneBayPushNoMoreThanOne)
{
    DaemonHarness plain;
    DaemonHarness shared;
    // The hot spare of slot 5 moves into slot 0, next to the drive already there.
    const std::string hostFile = "/simhost/storelib/host.json";
    Json::Value host = parse(zuvtest::readFile(shared.root().at(hostFile)));
    Json::Value& drives = host["controllers"][0]["drives"];
    ASSERT_EQ(6u, drives.size());
    ASSERT_EQ(5, drives[5]["slot"].asInt());
    drives[5]["slot"] = 0;
    shared.root().write(hostFile, Json::writeString(Json::StreamWriterBuilder(), host));

    ASSERT_TRUE(plain.startDaemon());
    ASSERT_TRUE(shared.startDaemon());
    ASSERT_TRUE(plain.tqv().waitForRecords("WriteInventory", 1, 30000));
    ASSERT_TRUE(shared.tqv().waitForRecords("WriteInventory", 1, 30000));
    // Storage rebuilds run every 5 seconds under the default host's configuration; a
    // false serial-number change would push after each of them.
    sleep(12);
    const size_t plainPushes = plain.tqv().records("WriteInventory").size();
    const size_t sharedPushes = shared.tqv().records("WriteInventory").size();

    std::vector<std::string> locations = lastDriveLocations(shared);
    ASSERT_EQ(6u, locations.size());
    EXPECT_EQ(locations[0], locations[5]);
    EXPECT_LE(sharedPushes, plainPushes);

    // Both stop at once: an orderly stop takes a few seconds.
    EXPECT_TRUE(plain.daemon().signal(SIGTERM));
    EXPECT_TRUE(shared.daemon().signal(SIGTERM));
    EXPECT_TRUE(plain.daemon().wait(30000));
    EXPECT_TRUE(shared.daemon().wait(30000));
}

} // namespace
