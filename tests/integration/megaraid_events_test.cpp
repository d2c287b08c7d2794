// The firmware events of the simulated vendor library reach the TQV as the seven
// storage events, through the real daemon.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include "tests/support/daemonHarness.h"

namespace {

using zuvtest::DaemonHarness;

// The last recorded event document with that id.
Json::Value lastEvent(const DaemonHarness& h, int id)
{
    // Each match overwrites the one before, so the newest record wins, and a null value comes back
    // when none matches. Records that do not parse, are no object or have no integer "ID" are
    // passed over before asInt, which can throw on other types.
    Json::Value found;
    for (const Json::Value& r : const_cast<DaemonHarness&>(h).tqv().records("MPEventGen")) {
        Json::Value doc;
        Json::CharReaderBuilder b;
        std::string err;
        std::string text = r["payload"].asString();
        std::unique_ptr<Json::CharReader> reader(b.newCharReader());
        if (reader->parse(text.data(), text.data() + text.size(), &doc, &err) && doc.isObject() &&
            doc["ID"].isInt() && doc["ID"].asInt() == id)
            found = doc;
    }
    return found;
}

TEST(MegaRaidEvents, EveryStorageEventReachesTheTqv)
{
    DaemonHarness h;
    ASSERT_TRUE(h.startDaemon());
    ASSERT_TRUE(h.waitUntilReady());
    // Storage events pass once the first inventory push has been attempted.
    ASSERT_TRUE(h.tqv().waitForRecords("WriteInventory", 1, 30000));
    // The simulator can hold the record before the daemon has noted its delivery, so the log line
    // is awaited as well.
    ASSERT_TRUE(DaemonHarness::waitForText(
        h.debugLogPath(), "Success in delivering inventory string to TQV!", 10000));

    // The cases share one daemon and run in this order, each from the state the last one left:
    // drive 9 and volume 0 go bad and recover before drive 10 and the controller have their turn.
    const struct {
        const char* recipes;
        int event;
        const char* type;
        const char* serial; // "SerialNumber" of the payload's "Data", or the durable name
    } cases[] = {
        {R"({"name": "drive-failed", "ctrl": 0, "drive": 9})", 538, "Drive", "WFK0A1C3"},
        {R"({"name": "volume-degraded", "ctrl": 0, "volume": 0})", 681, "Volume", ""},
        {R"({"name": "drive-online", "ctrl": 0, "drive": 9})", 540, "Drive", "WFK0A1C3"},
        {R"({"name": "volume-optimal", "ctrl": 0, "volume": 0})", 683, "Volume", ""},
        {R"({"name": "drive-predictive", "ctrl": 0, "drive": 10})", 539, "Drive", "S45NNA0M100001"},
        {R"({"name": "controller-failed", "ctrl": 0})", 398, "", "SKC0412345"},
        {R"({"name": "controller-ok", "ctrl": 0})", 397, "", "SKC0412345"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipes);
        std::string name = "/simhost/storelib/control/" + std::to_string(n++) + ".json";
        h.root().write(name + ".tmp", std::string("{\"recipes\": [") + c.recipes + "]}");
        // The rename puts a complete file under its final name in one step, so a reader cannot
        // catch half a recipe. The counter gives each case its own name, 0.json to 6.json.
        ASSERT_EQ(0, std::rename(h.root().at(name + ".tmp").c_str(), h.root().at(name).c_str()));
        ASSERT_TRUE(h.waitForEvent(c.event, 20000)) << h.debugLog();
        Json::Value doc = lastEvent(h, c.event);
        const Json::Value& data = doc["VariableData"]["Data"];
        if (*c.type) {
            EXPECT_EQ(c.type, doc["VariableData"]["Type"].asString());
        }
        // The table has no serial number for a volume, so its RAID level and its two member drives
        // are checked instead.
        if (std::string(c.type) == "Volume") {
            EXPECT_EQ("RAID1", data["VolumeType"].asString());
            EXPECT_EQ(2u, data["Drives"].size());
            EXPECT_FALSE(doc.isMember("PhysicalLocation"));
        } else {
            EXPECT_EQ(c.serial, data["SerialNumber"].asString());
        }
        std::string info = doc["VariableData"]["EventInfo"].asString();
        // 540, from the "drive-online" recipe, has to carry an empty text; the other six must
        // point to the user guide.
        if (c.event == 540) {
            EXPECT_EQ("", info);
        } else {
            EXPECT_NE(std::string::npos, info.find("Please refer to MegaRAID Software User Guide"))
                << info;
        }
    }
    ASSERT_TRUE(h.stopDaemon(SIGTERM));
    EXPECT_EQ(0, h.daemon().exitStatus());
}

} // namespace
