/*
 * Checks how a row of the host's NIC list and the tool's details for that adapter become one
 * inventory record. The parsing tests feed tables of text straight to the parsers. The discovery
 * tests set up a simulated host with NicRoot, pass a ten-column row to discoverPhyAdapterInventory
 * and read the record back. The two halves fit together: the status numbers and parsed strings of
 * the first reappear as state, health and firmware text in the second. NicRoot has to exist before
 * discovery runs, because files and log lines are looked up through it.
 */
#include "nic/NICPhysicalAdapter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "foundation/zuvUtils.h"
#include "hwaccess/physloc.h"
#include "hwaccess/zuvPhyLoc.h"
#include "nic/NICResourceManager.h"
#include "tests/nic/nicSupport.h"

namespace {

const char* kDetails = "/opt/kvo/zuv/data/zuv_nicAddDetails.txt";

// Ten fields in the column order of the NIC list, which are read by position: 0 name, 1 PCI
// address, 4 link, 5 speed, 7 MAC address, 9 description. The other columns stay fixed.
std::vector<std::string> row(const std::string& name, const std::string& pci,
                             const std::string& link, const std::string& speed,
                             const std::string& description)
{
    return {name,   pci,        "i40en", "Up", link, speed, "Full", "3c:ec:ef:12:34:50",
            "1500", description};
}

// The rows of the default host's NIC list.
std::vector<std::vector<std::string>> defaultRows(nictest::NicRoot& root)
{
    std::istringstream in(root.localcli("network-nic-list.txt"));
    std::vector<std::vector<std::string>> rows;
    // EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns a
    // value. The caller therefore checks the row count itself.
    EXPECT_EQ(0, NICResourceManager::parseInterfaceList(in, rows));
    return rows;
}

TEST(NicAdapterRecord, DefaultCopyAndSettersAreIndependent)
{
    PhyAdapterInventory blank;
    for (const std::string& text :
         {blank.getNICModel(), blank.getSerialNumber(), blank.getPartNumber(),
          blank.getFirmVersion(), blank.getDeviceName(), blank.getMACAddress(),
          blank.getPCIDescription(), blank.getPhyLocation(), blank.getState(), blank.getHealth(),
          blank.getLinkStatus(), blank.getIntfName()})
        EXPECT_EQ("", text);

    PhyAdapterInventory a;
    a.setIntfName("vmnic0");
    a.setLinkStatus("Up");
    PhyAdapterInventory b = a;
    a.setIntfName("vmnic9");
    a.setLinkStatus("");
    EXPECT_EQ("vmnic0", b.getIntfName());
    EXPECT_EQ("Up", b.getLinkStatus());
    EXPECT_EQ("", a.getLinkStatus()); // an empty value is stored, not ignored
    a.setIntfName("x");
    EXPECT_EQ("", a.getLinkStatus());
}

TEST(NicAdapterParsing, LinkTextAndCableGiveTheStatus)
{
    // Status 1 ends up as Running/OK, 2 as Failed/Critical, 3 as Down/Unknown and 4 as
    // Other/Unknown. The words Down, Unknown and Up decide without the cable. For another link
    // text the cable counts: Testing with FIBRE gives 1, Testing with just a blank and a newline
    // gives 4.
    const struct {
        const char* link;
        const char* cable;
        int status;
    } cases[] = {
        {"Down", "FIBRE\n", 3},
        {"down", "", 3},
        {"Unknown", "FIBRE\n", 2},
        {"UNKNOWN", " \n", 2},
        {"Up", "", 1},
        {"up", "DA\n", 1},
        {"Testing", "FIBRE\n", 1},
        {"Testing", " \n", 4},
        {"", "", 4},
        {"Up ", "", 4}, // compared whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.link) + "/" + c.cable);
        EXPECT_EQ(c.status, NICPhysicalAdapter::classifyLink(c.link, c.cable));
    }
}

TEST(NicAdapterParsing, SpeedColumn)
{
    // The leading number counts and trailing text is dropped, so 100Mb gives 100. A negative value
    // is a successful parse with speed 0, whereas text without digits, an empty field or a number
    // too large for int gives 0 with ok false.
    const struct {
        const char* text;
        int speed;
        bool ok;
    } cases[] = {
        {"10000", 10000, true},  {"0", 0, true},
        {" 25000", 25000, true}, {"-1", 0, true},
        {"100Mb", 100, true},    {"fast", 0, false},
        {"", 0, false},          {"99999999999", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as the opposite of the expected result, so a parser that leaves it unset fails
        // the check.
        bool ok = !c.ok;
        EXPECT_EQ(c.speed, NICPhysicalAdapter::parseSpeed(c.text, ok));
        EXPECT_EQ(c.ok, ok);
    }
}

TEST(NicAdapterParsing, FirmwareAndCableLines)
{
    // The value begins two characters after the first colon. Firmware stops at the next newline,
    // while cable keeps the rest of the text with its newlines. For a colon directly followed by
    // the newline, those two characters use it up and the cable is empty. Empty output is
    // accepted, but text without a colon fails.
    const struct {
        const char* output;
        bool firmwareOk;
        const char* firmware; // starting from "old"
        bool cableOk;
        const char* cable;
    } cases[] = {
        {"         Firmware Version: 8.50 0x8000b6c8 1.3082.0\n", true, "8.50 0x8000b6c8 1.3082.0",
         true, "8.50 0x8000b6c8 1.3082.0\n"},
        {"", true, "old", true, ""},
        {"   Cable Type: \n", true, "", true, "\n"},
        {"   Cable Type:\n", true, "", true, ""},
        {"   Cable Type FIBRE\n", false, "old", false, ""},
        {"A: first\nB: second\n", true, "first", true, "first\nB: second\n"},
        {"ends in a colon:", true, "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::string firmware = "old";
        EXPECT_EQ(c.firmwareOk, NICPhysicalAdapter::parseFirmwareOutput(c.output, firmware));
        EXPECT_EQ(c.firmware, firmware);
        std::string cable = "old";
        EXPECT_EQ(c.cableOk, NICPhysicalAdapter::parseCableOutput(c.output, cable));
        EXPECT_EQ(c.cable, cable);
    }
}

TEST(NicAdapterParsing, PartNumberRulesAndSafeNames)
{
    NICPhysicalAdapter adapter;
    // A rule needs both the vendor word and a model token. XL710 does not contain X710 as a
    // substring, so it is a case of its own that must give the same part number.
    EXPECT_EQ("900002-001",
              adapter.getPartNumValue("Intel(R) Ethernet Controller X710 for 10GbE SFP+"));
    EXPECT_EQ("900002-001", adapter.getPartNumValue("Intel(R) Ethernet Controller XL710"));
    EXPECT_EQ("900001-001",
              adapter.getPartNumValue("Mellanox Technologies MT27710 Family [ConnectX-4 Lx]"));
    EXPECT_EQ("", adapter.getPartNumValue("Intel(R) Ethernet Controller 82599"));
    EXPECT_EQ("", adapter.getPartNumValue("Acme X710"));  // token without its vendor word
    EXPECT_EQ("", adapter.getPartNumValue("intel x710")); // case counts

    // Letters and digits pass, as do dot, colon, hyphen and underscore. The last rejected name has
    // plain characters only but is 33 long, so it fails on length.
    for (const char* good : {"vmnic0", "vusb0", "eth0.100", "a:b-c_d"})
        EXPECT_TRUE(NICPhysicalAdapter::isShellSafeInterfaceName(good)) << good;
    for (const char* bad : {"", "x$(touch${IFS}INJ)", "vmnic0;reboot", "a b", "it's", "a/b",
                            "abcdefghijklmnopqrstuvwxyz0123456"})
        EXPECT_FALSE(NICPhysicalAdapter::isShellSafeInterfaceName(bad)) << bad;
}

TEST(NicAdapterDiscovery, DefaultHostAdapters)
{
    nictest::NicRoot root;
    std::vector<std::vector<std::string>> rows = defaultRows(root);
    ASSERT_EQ(4u, rows.size());
    const std::string slot =
        zuvPhyLoc::getPhyLoc({"001", "05", "01"}, pcie_slot, "NA"); // r001i05s01
    // One entry for each listed row, in the same order. The first two ports have no slot text,
    // which leaves a blank at the end of the description and sixteen F as the location. The second
    // is also down, hence speed 0.
    const struct {
        const char* description;
        const char* firmware;
        const char* state;
        const char* health;
        int speed;
        std::string location;
        const char* partNumber;
    } expected[] = {
        {"PCI 0000:19:00.0 ", "8.50 0x8000b6c8 1.3082.0", "Running", "OK", 10000,
         "FFFFFFFFFFFFFFFF", "900002-001"},
        {"PCI 0000:19:00.1 ", "8.50 0x8000b6c8 1.3082.0", "Down", "Unknown", 0, "FFFFFFFFFFFFFFFF",
         "900002-001"},
        {"PCI 0000:5e:00.0 r001i05s01", "14.32.1010", "Running", "OK", 25000, slot, "900001-001"},
        {"PCI 0000:5e:00.1 r001i05s01", "14.32.1010", "Running", "OK", 25000, slot, "900001-001"},
    };
    NICPhysicalAdapter adapter;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i][0]);
        PhyAdapterInventory record;
        ASSERT_EQ(0, adapter.discoverPhyAdapterInventory(record, rows[i]));
        EXPECT_EQ(rows[i][0], record.getIntfName());
        EXPECT_EQ(rows[i][0], record.getDeviceName());
        EXPECT_EQ(rows[i][7], record.getMACAddress());
        EXPECT_EQ(rows[i][4], record.getLinkStatus());
        EXPECT_EQ(rows[i][9], record.getNICModel());
        EXPECT_EQ(expected[i].description, record.getPCIDescription());
        EXPECT_EQ(expected[i].firmware, record.getFirmVersion());
        EXPECT_EQ(expected[i].state, record.getState());
        EXPECT_EQ(expected[i].health, record.getHealth());
        EXPECT_EQ(expected[i].speed, record.getSpeed());
        EXPECT_EQ(expected[i].location, record.getPhyLocation());
        EXPECT_EQ(expected[i].partNumber, record.getPartNumber());
        EXPECT_EQ("", record.getSerialNumber());
        EXPECT_FALSE(root.exists(kDetails));
    }
    // If the slot's location equalled the fallback, the checks on the last two rows could not tell
    // a found slot from a missing one.
    EXPECT_NE("FFFFFFFFFFFFFFFF", slot);
}

TEST(NicAdapterDiscovery, EmbeddedSlotUsesThePciFunction)
{
    nictest::NicRoot root;
    // A fresh slot map in which the second onboard port sits in slot "00".
    root.writeLocalcli("hardware-pci-list.txt", "0000:19:00.1\n"
                                                "   Address: 0000:19:00.1\n"
                                                "   Slot Description: r001i05s00\n\n");
    zuvUtils::initGeoIDMap();
    NICPhysicalAdapter adapter;
    PhyAdapterInventory record;
    ASSERT_EQ(0, adapter.discoverPhyAdapterInventory(
                     record, row("vmnic1", "0000:19:00.1", "Down", "0", "Intel X710")));
    // The last argument is the function digit of the PCI address, the 1 in 0000:19:00.1. The
    // second check proves that this digit changes the location; without it, the first could pass
    // for the wrong port.
    EXPECT_EQ(zuvPhyLoc::getPhyLoc({"001", "05", "00"}, chassis_lan, "1"), record.getPhyLocation());
    EXPECT_NE(zuvPhyLoc::getPhyLoc({"001", "05", "00"}, chassis_lan, "0"), record.getPhyLocation());
    EXPECT_EQ("PCI 0000:19:00.1 r001i05s00", record.getPCIDescription());
}

TEST(NicAdapterDiscovery, StatusFromTheAdapterDetails)
{
    nictest::NicRoot root;
    // A down link stays Down even with a cable present. A cable line that cannot be parsed
    // outranks an Up link and ends in Other/Unknown. Missing details count as an empty cable,
    // which makes a Testing link Other.
    const struct {
        const char* what;
        const char* link;
        const char* details; // nullptr: the tool knows no such adapter
        const char* state;
        const char* health;
        const char* firmware;
    } cases[] = {
        {"down with cable", "Down", "   Cable Type: FIBRE\n", "Down", "Unknown", ""},
        {"down, no cable line", "DOWN", "   Link Status: Down\n", "Down", "Unknown", ""},
        {"unknown link", "Unknown", "   Cable Type: DA\n", "Failed", "Critical", ""},
        {"up, no cable line", "Up", "   Driver: x\n", "Running", "OK", ""},
        {"other link, cable", "Testing", "   Cable Type: FIBRE\n", "Running", "OK", ""},
        {"other link, blank cable", "Testing", "   Cable Type: \n", "Other", "Unknown", ""},
        {"cable line without colon", "Up", "   Cable Type FIBRE\n", "Other", "Unknown", ""},
        {"firmware with blanks", "Up", "         Firmware Version: 7.10 0x800075e5 19.5.12\n",
         "Running", "OK", "7.10 0x800075e5 19.5.12"},
        {"unknown adapter", "Testing", nullptr, "Other", "Unknown", ""},
    };
    NICPhysicalAdapter adapter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one root and one adapter name, so the previous details must be
        // overwritten or removed. Otherwise the last case would read the 7.10 firmware.
        if (c.details)
            root.writeLocalcli("network-nic-get-vmtest.txt", c.details);
        else
            unlink(root.root().at("/simhost/localcli/network-nic-get-vmtest.txt").c_str());
        PhyAdapterInventory record;
        ASSERT_EQ(0, adapter.discoverPhyAdapterInventory(
                         record, row("vmtest", "0000:af:00.0", c.link, "1000", "Acme NIC")));
        EXPECT_EQ(c.state, record.getState());
        EXPECT_EQ(c.health, record.getHealth());
        EXPECT_EQ(c.firmware, record.getFirmVersion());
        EXPECT_EQ("FFFFFFFFFFFFFFFF", record.getPhyLocation());
        EXPECT_EQ("", record.getPartNumber());
        EXPECT_FALSE(root.exists(kDetails));
    }
    // The count covers the whole loop: the cable line without a colon is the one parse failure,
    // while absent lines give empty output, which is accepted without a log line.
    EXPECT_EQ(1, root.countLogLines("Error occurred in identifying status of NIC."));
    EXPECT_EQ(0, root.countLogLines("Error occurred in identifying fw version."));
}

TEST(NicAdapterDiscovery, BadSpeedIsZeroWithADebugLine)
{
    nictest::NicRoot root;
    NICPhysicalAdapter adapter;
    PhyAdapterInventory record;
    ASSERT_EQ(0, adapter.discoverPhyAdapterInventory(
                     record, row("vmnic0", "0000:19:00.0", "Up", "fast", "Intel X710")));
    EXPECT_EQ(0, record.getSpeed());
    EXPECT_EQ(1, root.countLogLines("Error occurred in identifying the speed"));
}

TEST(NicAdapterDiscovery, StaleDetailsFromAnEarlierRunAreNotRead)
{
    nictest::NicRoot root;
    // Either leftover would show in the record: the firmware as stale 1.0, and the blank cable as
    // state Other, because a Testing link leaves the decision to the cable.
    root.root().write(kDetails, "   Cable Type: \n         Firmware Version: stale 1.0\n");
    NICPhysicalAdapter adapter;
    PhyAdapterInventory record;
    ASSERT_EQ(0, adapter.discoverPhyAdapterInventory(
                     record, row("vmnic0", "0000:19:00.0", "Testing", "10000", "Intel X710")));
    EXPECT_EQ("8.50 0x8000b6c8 1.3082.0", record.getFirmVersion());
    EXPECT_EQ("Running", record.getState()); // the fresh FIBRE cable line decided
    EXPECT_FALSE(root.exists(kDetails));
}

TEST(NicAdapterDiscovery, InjectedNameIsSkippedWithoutRunningIt)
{
    nictest::NicRoot root;
    // Expanded by a shell, this name would run touch with INJ as its argument, since IFS supplies
    // the separator. A file called INJ would therefore prove that the name was expanded.
    const std::string bad = "x$(touch${IFS}INJ)";
    root.writeLocalcli("network-nic-get-x$(touch${IFS}INJ).txt", "   Cable Type: FIBRE\n");
    NICPhysicalAdapter adapter;
    PhyAdapterInventory record;
    EXPECT_EQ(-1, adapter.discoverPhyAdapterInventory(
                      record, row(bad, "0000:19:00.0", "Up", "10000", "Intel X710")));
    std::string firmware = "kept";
    // Called directly, without discovery in front of it, the firmware lookup must also leave its
    // output argument as it was.
    adapter.getFWVersion(bad, firmware);
    EXPECT_EQ("kept", firmware);
    EXPECT_EQ("", record.getIntfName());
    EXPECT_FALSE(root.exists("/INJ"));
    EXPECT_FALSE(root.exists(kDetails));
    struct stat st;
    EXPECT_NE(0, stat("INJ", &st)); // nothing ran in the working directory either
    EXPECT_EQ(1, root.countLogLines("Skipping adapter with unsafe name [x$(touch${IFS}INJ)]."));
}

} // namespace
