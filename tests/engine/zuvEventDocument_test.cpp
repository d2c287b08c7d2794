/*
 * Checks the JSON text built from an event, byte for byte in one case and by its keys in the
 * others. The fixture replaces the interface reader and its release function with a fixed
 * one-entry list, and reads the host name and OS version from the running machine, so the expected
 * text can be put together anywhere. Nothing is sent: buildEventJson turns an event into text, and
 * the tests parse or search that.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/utsname.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/zuvEvent.h"
#include "engine/zuvEventHandler.h"
#include "foundation/zuvUtils.h"
#include "tests/engine/coreFakes.h"

namespace {

// One interface with a fixed address, so the document is the same on every machine.
struct sockaddr_in g_address;
// These objects are static because the caller walks the list after oneInterface has returned.
struct ifaddrs g_interface;
// An array and not a literal, because ifa_name is a pointer to non-const char.
char g_name[] = "vmk0";

int oneInterface(struct ifaddrs** list)
{
    memset(&g_address, 0, sizeof(g_address));
    g_address.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.10", &g_address.sin_addr);
    // Zeroing also leaves ifa_next null, which ends the list after this one entry.
    memset(&g_interface, 0, sizeof(g_interface));
    g_interface.ifa_name = g_name;
    g_interface.ifa_addr = reinterpret_cast<struct sockaddr*>(&g_address);
    *list = &g_interface;
    return 0;
}

// The list lives in static storage, so passing it to freeifaddrs would free memory that was never
// allocated.
void releaseNothing(struct ifaddrs*) {}

class EventDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reader and the release function have to be replaced as a pair, since each relies on
        // how the other handles the memory.
        zuvUtils::interfaceListReader = oneInterface;
        zuvUtils::interfaceListRelease = releaseNothing;
        struct utsname names;
        ASSERT_EQ(0, uname(&names));
        // Both values differ between machines, so they are taken at run time and not written into
        // the expected text.
        m_host = names.nodename;
        m_osVersion = zuvUtils::readHostOSVersion();
    }

    coretest::CoreRoot m_root{coretest::config("")};
    std::string m_host;
    std::string m_osVersion;
};

} // namespace

TEST_F(EventDocument, ExactCompactTextInSortedKeyOrder)
{
    Json::Value data(Json::objectValue);
    data["Type"] = "Drive";
    data["EventInfo"] = "Drive failed";
    zuvEvent event(538, "0102030405060708", "SASHBA", true, "2024-03-07 09:05:03", "PN-123", data,
                   "ZUV");
    // ID and OSType are numbers without quotes. EventInfo comes before Type although it was set
    // second, because the JSON object orders its keys. The module name, part number and service
    // flag given to the event do not appear.
    std::string expected = "{\"EventTime\":\"2024-03-07 09:05:03\",\"HostName\":\"" + m_host +
                           "\",\"ID\":538,\"IPv4Addresses\":[{\"Address\":\"192.0.2.10\"}],"
                           "\"OSType\":104,\"OSVersion\":\"" +
                           m_osVersion +
                           "\",\"PhysicalLocation\":\"0102030405060708\",\"Source\":\"ZUV\","
                           "\"VariableData\":{\"EventInfo\":\"Drive failed\",\"Type\":\"Drive\"}}";
    EXPECT_EQ(expected, zuvEventHandler::buildEventJson(event));
}

TEST_F(EventDocument, LeavesOutNoLocationWordsAndNullVariableData)
{
    const struct {
        const char* location;
        bool kept;
    } locations[] = {
        {"", false},
        {"Not Applicable", false},
        {"Not Available", false},
        {"NotApplicable", false},
        {"NotAvailable", false},
        {"Not available", true}, // exact comparison: lower-case a is a location
        {"FFFFFFFFFFFFFFFF", true},
    };
    for (const auto& c : locations) {
        SCOPED_TRACE(c.location);
        // This constructor takes no variable data, so the value stays null and its key is left out
        // for every location.
        zuvEvent event(434, c.location, "ZUVExec", false, "2024-03-07 09:05:03", "Not available",
                       "ZUV");
        std::string text = zuvEventHandler::buildEventJson(event);
        Json::Value doc;
        ASSERT_TRUE(coretest::parseJson(text, doc)) << text;
        // An all-F location is kept like an ordinary one; the words for a missing location and the
        // empty string are what drop the key.
        EXPECT_EQ(c.kept, doc.isMember("PhysicalLocation"));
        if (c.kept) {
            EXPECT_EQ(c.location, doc["PhysicalLocation"].asString());
        }
        EXPECT_FALSE(doc.isMember("VariableData"));
    }
}

TEST_F(EventDocument, ConstructorsFillTheirFieldsAndKeepInternalOnesOut)
{
    // An empty object is not null: it is written as {}, while an event without variable data gets
    // no key at all.
    Json::Value empty(Json::objectValue);
    zuvEvent noPayload(434, "NotApplicable", "ZUVExec", false, "t1", "Not available", "ZUV");
    zuvEvent noLocation(680, "NICEVENT", true, "t2", empty, "ZUV-CLI");
    zuvEvent full(397, "00000000000000AB", "SASHBA", true, "t3", "PN-9", empty, "ZUV");

    EXPECT_TRUE(noPayload.getVariableData().isNull());
    // The constructor without a location takes no part number either, and both read back as empty
    // strings.
    EXPECT_EQ("", noLocation.getPhyLoc());
    EXPECT_EQ("", noLocation.getPartNum());
    EXPECT_EQ("NICEVENT", noLocation.getModuleName());
    EXPECT_TRUE(noLocation.getisServiceEvent());
    EXPECT_EQ("ZUV-CLI", noLocation.getSource());
    EXPECT_EQ(397, full.getEventID());
    EXPECT_EQ("t3", full.getEventTime());
    EXPECT_EQ("PN-9", full.getPartNum());

    const struct {
        const char* what;
        const zuvEvent* event;
        bool hasVariableData;
    } cases[] = {
        {"without variable data", &noPayload, false},
        {"without location", &noLocation, true},
        {"every field", &full, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = zuvEventHandler::buildEventJson(*c.event);
        EXPECT_EQ(c.hasVariableData, text.find("\"VariableData\":{}") != std::string::npos) << text;
        // Each text is searched for the internal values of all three events, so a field that lands
        // in the wrong document is found as well.
        for (const char* internal : {"ZUVExec", "NICEVENT", "SASHBA", "PN-9", "Not available"})
            EXPECT_EQ(std::string::npos, text.find(internal)) << text;
        EXPECT_EQ(std::string::npos, text.find("Service")) << text;
        // Some JSON writers end their output with a newline, which would become part of the
        // payload sent.
        EXPECT_NE('\n', text.back());
    }
}
