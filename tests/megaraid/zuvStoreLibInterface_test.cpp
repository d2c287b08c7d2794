/*
 * Tests the wrapper around the storage library: starting it, building the controller, drive and
 * volume snapshots, and reading them back through the getters. Each test writes a JSON host
 * description for the simulated library, calls zuvStoreInit() and then cacheBuild(), and checks
 * the decoded records, the trace of commands or the logs. A start has to come before a build, and
 * the snapshots belong to the wrapper object while library state and build lock are process-wide.
 * Later tests cover failing commands, oversized and unterminated data, readers running beside a
 * build, and library loading in a separate process.
 */
#include "megaraid/zuvStoreLibInterface.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "foundation/zuvTestHook.h"
#include "tests/support/childProcess.h"
#include "tests/support/logSink.h"
#include "tests/support/testRoot.h"

namespace {

using CTRL_INFO = zuvStoreLibInterface::CTRL_INFO;
using PD_INFO = zuvStoreLibInterface::PD_INFO;
using LD_INFO = zuvStoreLibInterface::LD_INFO;

// A wrapper object of its own (the snapshots are per object; the library state is
// process-wide, and every test runs in a process of its own).
class TestStoreLib : public zuvStoreLibInterface {
public:
    using zuvStoreLibInterface::ctrlIndexMap;
    using zuvStoreLibInterface::pdInfoMap;
    using zuvStoreLibInterface::prevCtrlInfoList;
};

// A text that does not parse fails the test with the parser's message, but the test goes on with
// whatever value was read.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    Json::CharReaderBuilder b;
    std::string err;
    EXPECT_TRUE(Json::parseFromStream(b, in, &v, &err)) << err;
    return v;
}

// Reads the file again on each call, so a test can alter its copy without touching another one.
Json::Value fixtureHost()
{
    return parse(
        zuvtest::readFile(zuvtest::sourceDir() + "/tests/megaraid/data/storelib-host.json"));
}

// Loads the simulated library by its path before the wrapper asks for it by bare
// name, which then finds it loaded; the tests so do not depend on the loader's
// search path of the test process.
void preloadSimulatedLibrary()
{
    // A static local: opened once per process and kept open, so the later lookup by bare name
    // finds it.
    static void* handle =
        dlopen((zuvtest::buildDir() + "/sim/storelib/libstorelib.so").c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, handle) << dlerror();
}

class StoreLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        preloadSimulatedLibrary();
        zuvtest::ProcessLog::get();
        m_root = std::make_unique<zuvtest::TestRoot>();
        // The logs belong to the process; debugLog() and mainLog() return only what was added
        // after these offsets.
        m_debugStart = zuvtest::ProcessLog::get().debugLog().size();
        m_mainStart = zuvtest::ProcessLog::get().mainLog().size();
    }
    void TearDown() override
    {
        // Undoes a test's shortened waits, which are process-wide.
        zuvTestHook::setWaitDivisor(1);
        m_root.reset();
    }

    // Writes the description under a new inode, so the library sees the change.
    void writeHost(const Json::Value& host)
    {
        Json::StreamWriterBuilder w;
        m_root->write("/simhost/storelib/host.json.tmp", Json::writeString(w, host));
        // The rename swaps the file in one step, so a command running at that moment reads a
        // complete description.
        std::rename(m_root->at("/simhost/storelib/host.json.tmp").c_str(),
                    m_root->at("/simhost/storelib/host.json").c_str());
    }
    std::vector<std::string> trace() const
    {
        return zuvtest::readLines(m_root->at("/simhost/storelib/trace.log"));
    }
    void clearTrace() const { m_root->write("/simhost/storelib/trace.log", ""); }
    std::string debugLog() const
    {
        return zuvtest::ProcessLog::get().debugLog().substr(m_debugStart);
    }
    std::string mainLog() const { return zuvtest::ProcessLog::get().mainLog().substr(m_mainStart); }

    std::unique_ptr<zuvtest::TestRoot> m_root;
    size_t m_debugStart = 0;
    size_t m_mainStart = 0;
};

// Counts overlapping matches too, since each search starts one character after the last hit.
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        n++;
    return n;
}

// Pins the exact commands, their order and their buffer sizes for one start and one full build of
// a host with one controller, two drives and one volume.
TEST_F(StoreLib, StartAndFullBuildSendTheCommandSequence)
{
    writeHost(fixtureHost());
    TestStoreLib lib;
    ASSERT_TRUE(lib.zuvStoreInit()) << mainLog() << debugLog();
    lib.cacheBuild("All");

    // The start sends 0/0, whose answer already carries the controller list; the build reads the
    // list again with 0/3. For the volume, the first 3/11 finds its first member, drive 8, whose
    // 2/0 record gives the block size, and the second 3/11 yields the members for the serial list.
    // The serials come from the drives already read, so no further 2/0 follows.
    const std::vector<std::string> expected = {
        "0/0 ctrl=0x00000000 pd=0 ld=0 flags=1 size=260 -> 0x0",
        "0/3 ctrl=0x00000000 pd=0 ld=0 flags=0 size=260 -> 0x0",
        "6/3 ctrl=0x00000000 pd=0 ld=0 flags=0 size=36 op=0x01160300 mbox=0 -> 0x0",
        "6/3 ctrl=0x00000000 pd=0 ld=0 flags=0 size=36 op=0x010e0301 mbox=0 -> 0x0",
        "1/0 ctrl=0x00000000 pd=0 ld=0 flags=0 size=2384 -> 0x0",
        "1/11 ctrl=0x00000000 pd=0 ld=0 flags=0 size=112 -> 0x0",
        "1/4 ctrl=0x00000000 pd=0 ld=0 flags=0 size=6152 -> 0x0",
        "2/0 ctrl=0x00000000 pd=8 ld=0 flags=0 size=512 -> 0x0",
        "2/0 ctrl=0x00000000 pd=9 ld=0 flags=0 size=512 -> 0x0",
        "1/13 ctrl=0x00000000 pd=0 ld=0 flags=0 size=4104 -> 0x0",
        "3/0 ctrl=0x00000000 pd=0 ld=0 flags=0 size=384 -> 0x0",
        "3/11 ctrl=0x00000000 pd=0 ld=0 flags=0 size=516 -> 0x0",
        "2/0 ctrl=0x00000000 pd=8 ld=0 flags=0 size=512 -> 0x0",
        "3/11 ctrl=0x00000000 pd=0 ld=0 flags=0 size=516 -> 0x0",
    };
    EXPECT_EQ(expected, trace());

    // A second start sends nothing.
    clearTrace();
    EXPECT_TRUE(lib.zuvStoreInit());
    EXPECT_TRUE(trace().empty());
}

// Uses two controllers that differ in id, serial, board and PCI address, so that values mixed up
// between them would show.
TEST_F(StoreLib, DecodesTheControllerRecord)
{
    Json::Value host = fixtureHost();
    Json::Value second = host["controllers"][0];
    second["id"] = 7;
    second["serial"] = "SK76543210";
    // The board id holds the device in its upper half and the vendor in its lower half: 0x1FD4 and
    // 0x1028 give 0x1FD41028.
    second["subVendorId"] = 0x1028;
    second["subDeviceId"] = 0x1FD4;
    // The location is written in hexadecimal with padded fields: domain 1, bus 0x3b, device 0x1c
    // and function 7 give "0001:3b:1c.7".
    second["pci"]["domain"] = 1;
    second["pci"]["bus"] = 0x3b;
    second["pci"]["device"] = 0x1c;
    second["pci"]["function"] = 7;
    host["controllers"].append(second);
    writeHost(host);

    TestStoreLib lib;
    ASSERT_TRUE(lib.zuvStoreInit());
    lib.cacheBuild("All");

    const struct {
        uint32_t ctrlId;
        const char* serial;
        uint32_t boardId;
        const char* pci;
    } cases[] = {
        {0, "SK01234567", 0x20101028, "0000:03:00.0"},
        {7, "SK76543210", 0x1FD41028, "0001:3b:1c.7"},
    };
    std::vector<CTRL_INFO> all = lib.getControllerCollection();
    ASSERT_EQ(2u, all.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ctrlId);
        CTRL_INFO ctrl = lib.getControllerInventory(c.ctrlId);
        EXPECT_EQ(c.ctrlId, ctrl.ctrlId);
        EXPECT_EQ(c.serial, ctrl.serialNo);
        EXPECT_EQ("4.680.00-8527", ctrl.firmwareVersion);
        EXPECT_EQ(0x005D1000u, ctrl.chipsetId);
        EXPECT_EQ(c.boardId, ctrl.boardId);
        EXPECT_EQ("SAS/SATA", ctrl.interfaceType);
        EXPECT_EQ(c.pci, ctrl.pciLocation);
        // The lookup by PCI location must lead back to the same controller id.
        EXPECT_EQ(c.ctrlId, lib.getControllerID(c.pci));
    }
    // An unknown id gives a record with id 0xFFFFFFFF and empty fields, not an error. Callers have
    // to check the id, because 0 is a valid controller.
    CTRL_INFO none = lib.getControllerInventory(3);
    EXPECT_EQ(0xFFFFFFFFu, none.ctrlId);
    EXPECT_TRUE(none.serialNo.empty() && none.firmwareVersion.empty() && none.pciLocation.empty());
    EXPECT_EQ(0u, none.boardId);
    EXPECT_EQ(0xFFFFFFFFu, lib.getControllerID("0000:99:00.0"));
}

TEST_F(StoreLib, DecodesTheDriveRecords)
{
    Json::Value host = fixtureHost();
    Json::Value& drives = host["controllers"][0]["drives"];
    // Marked hidden, so it must not appear in the inventory, although its state is otherwise an
    // ordinary one.
    drives.append(parse(R"({"deviceId": 12, "slot": 5, "model": "x", "serial": "HIDDEN",
                           "state": 0, "hidden": 1})"));
    // 10 blocks of 4096 bytes give the expected size of 40960. State 3 is not in the state table
    // and reads "Unknown" with health 3.
    drives.append(parse(R"({"deviceId": 13, "slot": 255, "model": "FC", "serial": "F1",
                           "revision": "ABCD", "state": 3, "interface": 4, "blocks": 10,
                           "blockSize": 4096})"));
    // Without a revision or a block count the record shows an empty text and size 0.
    drives.append(parse(R"({"deviceId": 14, "slot": 6, "model": "P", "serial": "P1",
                           "state": 20, "interface": 1})"));
    // Neither state 65535 nor interface 9 is known; both read "Unknown".
    drives.append(parse(R"({"deviceId": 15, "slot": 7, "model": "U", "serial": "U1",
                           "state": 65535, "interface": 9})"));
    writeHost(host);

    TestStoreLib lib;
    ASSERT_TRUE(lib.zuvStoreInit());
    lib.cacheBuild("All");

    // The rows stand in the order of the library's drive list, since they are compared by index.
    // The first two sizes do not fit into 32 bits, so the product of blocks and block size has to
    // be computed in 64.
    const struct {
        uint32_t deviceId;
        const char* serial;
        const char* model;
        const char* revision;
        uint64_t size;
        const char* interface;
        const char* media;
        uint32_t slot;
        const char* state;
        uint32_t health;
    } cases[] = {
        {8, "S3Z1AB", "MZ7LH480HAJD", "GS0F", 1ull << 41, "SATA", "SSD", 0, "Online", 1},
        {9, "ZC20XYZ9", "ST2000NM0008", "S 04", 3907029168ull * 4096, "SAS", "HDD", 1, "Failed", 4},
        {13, "F1", "FC", "ABCD", 40960, "FC", "HDD", 255, "Unknown", 3},
        {14, "P1", "P", "", 0, "Prallel SCSI", "HDD", 6, "Rebuild", 1},
        {15, "U1", "U", "", 0, "Unknown", "HDD", 7, "Unknown", 3},
    };
    std::vector<PD_INFO> got = lib.getPDInventoryForCtrl(0);
    // An assertion, because the loop below indexes cases by the number of drives returned.
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), got.size()); // the hidden drive is left out
    for (size_t i = 0; i < got.size(); i++) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.deviceId);
        const PD_INFO& pd = got[i];
        EXPECT_EQ(c.deviceId, pd.deviceId);
        EXPECT_EQ(c.serial, pd.serialNo);
        EXPECT_EQ(c.model, pd.model);
        EXPECT_EQ(c.revision, pd.firmwareRevision);
        EXPECT_EQ(c.size, pd.sizeInBytes);
        EXPECT_EQ(c.interface, pd.interfaceType);
        EXPECT_EQ(c.media, pd.mediaType);
        EXPECT_EQ(c.slot, pd.slotNumber);
        EXPECT_EQ(c.state, pd.firmwareState);
        EXPECT_EQ(c.health, pd.health);
    }
    EXPECT_TRUE(lib.getPDInventoryForCtrl(5).empty());
}

TEST_F(StoreLib, DecodesTheVolumeRecords)
{
    Json::Value host = fixtureHost();
    Json::Value& volumes = host["controllers"][0]["volumes"];
    // Just under 2 MiB in blocks of 4096 bytes (first member drive 9) with an unknown
    // member and a spanned level; a member-less SRL 3 volume; an unknown level.
    volumes.append(parse(R"({"targetId": 1, "primary": 0, "spanDepth": 4, "state": 2,
                            "blocks": 511, "guid": "0a0b0c0d0e0f10111213141516171819",
                            "drives": [9, 30]})"));
    // 2048 blocks of 512 bytes are exactly 1 MiB. Secondary level 3 gives "SRL 3" whatever the
    // span depth of 3 says.
    volumes.append(parse(R"({"targetId": 2, "primary": 5, "secondary": 3, "spanDepth": 3,
                            "state": 1, "blocks": 2048, "drives": []})"));
    // A single block is less than 1 MiB, so the size is rounded down to 0. Primary level 2 has no
    // name and gives an empty text.
    volumes.append(parse(R"({"targetId": 3, "primary": 2, "spanDepth": 1, "state": 4,
                            "blocks": 1, "drives": [8]})"));
    writeHost(host);

    TestStoreLib lib;
    ASSERT_TRUE(lib.zuvStoreInit());
    lib.cacheBuild("All");

    // Sizes are cut to whole MiB. Target 1 has 511 * 4096 = 2093056 bytes, just below 2097152, and
    // so counts as 1 MiB. Its member 30 is not in the drive snapshot and is left out of the
    // serials.
    const struct {
        uint32_t targetId;
        const char* durableName;
        const char* raid;
        uint64_t size;
        const char* state;
        uint32_t health;
        std::vector<std::string> serials;
    } cases[] = {
        {0,
         "00112233445566778899aabbccddeeff",
         "RAID1",
         2 * 1048576ull,
         "Optimal",
         1,
         {"S3Z1AB", "ZC20XYZ9"}},
        {1, "0a0b0c0d0e0f10111213141516171819", "RAID00", 1048576ull, "Degraded", 4, {"ZC20XYZ9"}},
        // No member: the first member is read as device 0, unknown, so 512 bytes.
        {2, "00000000000000000000000000000000", "SRL 3", 1048576ull, "Partially degraded", 2, {}},
        {3, "00000000000000000000000000000000", "", 0, "Undefined", 3, {"S3Z1AB"}},
    };
    std::vector<LD_INFO> got = lib.getLDInventoryForCtrl(0);
    ASSERT_EQ(4u, got.size());
    for (size_t i = 0; i < got.size(); i++) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.targetId);
        EXPECT_EQ(c.targetId, got[i].targetId);
        EXPECT_EQ(c.durableName, got[i].durableName);
        EXPECT_EQ(c.raid, got[i].raidLevel);
        EXPECT_EQ(c.size, got[i].sizeInBytes);
        EXPECT_EQ(c.state, got[i].state);
        EXPECT_EQ(c.health, got[i].health);
        EXPECT_EQ(c.serials, got[i].pdSerials);
    }
    EXPECT_TRUE(lib.getLDInventoryForCtrl(9).empty());
}

// These mappings are static functions that need neither a library nor a host, so the test does
// without the fixture.
TEST(StoreLibMappings, StatesHealthAndRaidLevels)
{
    // State 3 lies between known states and 65535 far outside; both must take the "Unknown" path
    // with health 3.
    const struct {
        uint16_t state;
        const char* text;
        uint32_t health;
    } drives[] = {
        {0x00, "Online", 1},  {0x01, "Unconfigured bad", 4}, {0x02, "Online", 1},
        {0x03, "Unknown", 3}, {0x10, "Offline", 4},          {0x11, "Failed", 4},
        {0x14, "Rebuild", 1}, {0x18, "Online", 1},           {0x20, "Online", 1},
        {0x40, "Online", 1},  {65535, "Unknown", 3},
    };
    for (const auto& c : drives) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(c.text, zuvStoreLibInterface::getFWStateString(c.state));
        EXPECT_EQ(c.health, zuvStoreLibInterface::getHealth(c.state));
    }
    // 4 and 255 share one result: a value past the known states 0 to 3 reads "Undefined".
    const struct {
        uint16_t state;
        const char* text;
        uint32_t health;
    } volumes[] = {
        {0, "Offline", 4}, {1, "Partially degraded", 2}, {2, "Degraded", 4},
        {3, "Optimal", 1}, {4, "Undefined", 3},          {255, "Undefined", 3},
    };
    for (const auto& c : volumes) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(c.text, zuvStoreLibInterface::getLDStateString(c.state));
        EXPECT_EQ(c.health, zuvStoreLibInterface::getLDHealth(c.state));
    }
    // With a span of 0 or 1 the primary level is looked up among the basic types, above that among
    // the hybrid ones. Secondary level 3 comes before the span, so {5, 0, 3, 8} is still "SRL 3",
    // but it needs a known primary level: {2, 0, 3, 1} gives an empty text.
    const struct {
        uint8_t primary, qualifier, secondary, span;
        const char* text;
    } levels[] = {
        {0, 0, 0, 1, "RAID0"},  {1, 0, 0, 0, "RAID1"},  {3, 0, 0, 1, "RAID3"},
        {5, 0, 0, 1, "RAID5"},  {6, 0, 0, 1, "RAID6"},  {15, 0, 0, 1, "SingleDisk"},
        {17, 0, 0, 1, "PRL11"}, {5, 0, 3, 1, "SRL 3"},  {5, 0, 3, 8, "SRL 3"},
        {2, 0, 3, 1, ""},       {2, 0, 0, 1, ""},       {17, 0, 0, 2, "PRL11 with Spanning"},
        {0, 0, 0, 4, "RAID00"}, {1, 0, 0, 2, "RAID01"}, {5, 0, 0, 2, ""},
        {6, 0, 0, 2, ""},       {3, 0, 0, 2, ""},       {15, 0, 0, 2, ""},
        {0, 9, 0, 1, "RAID0"}, // the qualifier takes no part
    };
    for (const auto& c : levels) {
        SCOPED_TRACE(std::to_string(c.primary) + "/" + std::to_string(c.secondary) + "/" +
                     std::to_string(c.span));
        EXPECT_EQ(c.text, zuvStoreLibInterface::getRAIDLevelString(c.primary, c.qualifier,
                                                                   c.secondary, c.span));
    }
    EXPECT_EQ(7u, zuvStoreLibInterface::BASIC_RAID_TYPES.size());
    EXPECT_EQ(6u, zuvStoreLibInterface::HYBRID_RAID_TYPES.size());
    // No row above asks for a primary level of 16, 80 or 96, so these three entries are checked
    // directly in the table.
    EXPECT_EQ("RAID10", zuvStoreLibInterface::HYBRID_RAID_TYPES.at(16));
    EXPECT_EQ("RAID50", zuvStoreLibInterface::HYBRID_RAID_TYPES.at(80));
    EXPECT_EQ("RAID60", zuvStoreLibInterface::HYBRID_RAID_TYPES.at(96));
}

// Each scope refreshes its own snapshots and leaves the others as they were.
TEST_F(StoreLib, ScopesBuildOnlyTheirSnapshots)
{
    writeHost(fixtureHost());
    TestStoreLib lib;
    ASSERT_TRUE(lib.zuvStoreInit());
    // Fills all snapshots first, so the size checks in the loop also hold for a scope that builds
    // only one kind or none.
    lib.cacheBuild("All");

    // Commands that each scope sends, by "type/cmd".
    const struct {
        const char* scope;
        // LD_EVENT still reads one drive with 2/0, for the volume's block size, but does not ask
        // for the drive list. Scope names are case-sensitive: "all" sends nothing, just like an
        // empty name.
        std::vector<std::string> commands;
    } cases[] = {
        {"CTRL_EVENT", {"0/3", "6/3", "6/3", "1/0", "1/11"}},
        {"PD_EVENT", {"1/4", "2/0", "2/0"}},
        {"LD_EVENT", {"1/13", "3/0", "3/11", "2/0", "3/11"}},
        {"ALL_EVENT",
         {"0/3", "6/3", "6/3", "1/0", "1/11", "1/4", "2/0", "2/0", "1/13", "3/0", "3/11", "2/0",
          "3/11"}},
        {"all", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        clearTrace();
        // Taken per case, so that the two log counts below concern this build alone.
        size_t before = zuvtest::ProcessLog::get().debugLog().size();
        lib.cacheBuild(c.scope);
        std::vector<std::string> sent;
        for (const std::string& line : trace())
            sent.push_back(line.substr(0, line.find(' ')));
        // The vectors are compared in order, so a changed sequence fails as well as a missing or
        // an extra command.
        EXPECT_EQ(c.commands, sent);
        std::string log = zuvtest::ProcessLog::get().debugSince(before);
        // The line break keeps the closing "cacheBuild() complete" line out of this count. Both
        // lines appear even for a scope that builds nothing.
        EXPECT_EQ(1u, count(log, "zuvStoreLibInterface::cacheBuild()\n"));
        EXPECT_EQ(1u, count(log, "zuvStoreLibInterface::cacheBuild() complete"));
        EXPECT_EQ(1u, lib.getControllerCollection().size());
        EXPECT_EQ(2u, lib.getPDInventoryForCtrl(0).size());
        EXPECT_EQ(1u, lib.getLDInventoryForCtrl(0).size());
    }
}

TEST_F(StoreLib, BuildsAddressControllersByTheListJustRead)
{
    // Two controllers at start; the first goes away at run time, so index 0 of the
    // new list is the controller with id 0x05.
    Json::Value host = fixtureHost();
    Json::Value second = host["controllers"][0];
    second["id"] = 5;
    second["serial"] = "SECOND";
    host["controllers"].append(second);
    writeHost(host);
    TestStoreLib lib;
    ASSERT_TRUE(lib.zuvStoreInit());
    // The start has stored a list of two. A build that went on using it would address the
    // controller that is removed below.
    EXPECT_EQ(2, zuvStoreLibInterface::gCtrlList.count);

    Json::Value later = host;
    later["controllers"] = Json::Value(Json::arrayValue);
    later["controllers"].append(second);
    writeHost(later);
    clearTrace();
    lib.cacheBuild("All");

    for (const std::string& line : trace()) {
        SCOPED_TRACE(line);
        // The list command itself carries controller 0 and is exempt; the commands after it must
        // use id 5.
        if (line.compare(0, 4, "0/3 ") != 0) {
            EXPECT_NE(std::string::npos, line.find("ctrl=0x00000005"));
        }
    }
    std::vector<CTRL_INFO> ctrls = lib.getControllerCollection();
    ASSERT_EQ(1u, ctrls.size());
    EXPECT_EQ(5u, ctrls[0].ctrlId);
    EXPECT_EQ("SECOND", ctrls[0].serialNo);
    // The snapshots are keyed by controller id and not by list index: controller 5 has its drives
    // although it is now at index 0.
    EXPECT_EQ(2u, lib.getPDInventoryForCtrl(5).size());
    EXPECT_TRUE(lib.getPDInventoryForCtrl(0).empty());
}

TEST_F(StoreLib, ControllerIdsAreMaskedAndTheTopByteSkipsTheSerialNumber)
{
    Json::Value host = fixtureHost();
    // The snapshot uses the id without its top byte, so 0x01000002 becomes 2. A top byte that is
    // not 0 also leaves out the two 6/3 commands that supply the serial number.
    host["controllers"][0]["id"] = 0x01000002;
    writeHost(host);
    TestStoreLib lib;
    ASSERT_TRUE(lib.zuvStoreInit());
    lib.cacheBuild("CTRL_EVENT");
    for (const std::string& line : trace())
        EXPECT_EQ(std::string::npos, line.find("6/3 ")) << line;
    CTRL_INFO ctrl = lib.getControllerInventory(2);
    EXPECT_EQ(2u, ctrl.ctrlId);
    EXPECT_EQ("", ctrl.serialNo);
    // The other controller commands still ran, so the record is complete apart from the serial.
    EXPECT_EQ("0000:03:00.0", ctrl.pciLocation);
}

// A command answering a given status, and what the snapshot shows for it.
TEST_F(StoreLib, FailingCommandsGiveTheirDocumentedResult)
{
    // Each row lets one command fail and states what is lost with it. The rest of the snapshot
    // must stay filled, so the checks look at neighbouring fields too.
    const struct {
        const char* what;
        // JSON has no hexadecimal numbers, so values are in decimal: status 32770 is 0x8002 and
        // 32778 is 0x800A, and opcodes 18219776 and 17695489 are the 0x01160300 and 0x010e0301 of
        // the command trace.
        const char* fault;
        const char* log; // expected in the debug or main log, may be empty
        // Gets the wrapper after the build, so it can read its maps as well as the getters.
        std::function<void(TestStoreLib&)> check;
    } cases[] = {
        {"SafeID fails", R"({"type": 6, "cmd": 3, "opcode": 18219776, "status": 32770})", "",
         [](TestStoreLib& l) {
             EXPECT_EQ("", l.getControllerInventory(0).serialNo);
             EXPECT_EQ("0000:03:00.0", l.getControllerInventory(0).pciLocation);
         }},
        {"manufacturing record fails", R"({"type": 6, "cmd": 3, "opcode": 17695489, "status": 1})",
         "", [](TestStoreLib& l) { EXPECT_EQ("", l.getControllerInventory(0).serialNo); }},
        {"controller information fails", R"({"type": 1, "cmd": 0, "status": 32770})", "",
         [](TestStoreLib& l) {
             // The record exists even without the controller information: id, serial and interface
             // come from elsewhere, while the remaining fields stay empty or 0.
             CTRL_INFO c = l.getControllerInventory(0);
             EXPECT_EQ(0u, c.ctrlId);
             EXPECT_EQ("SK01234567", c.serialNo);
             EXPECT_EQ("SAS/SATA", c.interfaceType);
             EXPECT_EQ("", c.firmwareVersion);
             EXPECT_EQ("", c.pciLocation);
             EXPECT_EQ(0u, c.boardId);
             EXPECT_EQ(0u, c.chipsetId);
         }},
        {"PCI information fails", R"({"type": 1, "cmd": 11, "status": 32770})", "",
         [](TestStoreLib& l) {
             EXPECT_EQ("", l.getControllerInventory(0).pciLocation);
             EXPECT_EQ(0x20101028u, l.getControllerInventory(0).boardId);
         }},
        {"drive list invalid controller", R"({"type": 1, "cmd": 4, "status": 32778})",
         "Unable to fetch PD list: Invalid Controller ID",
         [](TestStoreLib& l) {
             EXPECT_TRUE(l.getPDInventoryForCtrl(0).empty());
             // The controller keeps an entry with no drives. The getter returns an empty list with
             // or without an entry, so the map is asked directly.
             EXPECT_EQ(1u, l.pdInfoMap.count(0));
             // The volume itself is still built; its serials are empty because they are looked up
             // in the drive snapshot.
             EXPECT_TRUE(l.getLDInventoryForCtrl(0).at(0).pdSerials.empty());
         }},
        {"drive list fails", R"({"type": 1, "cmd": 4, "status": 32770})",
         "Unable to fetch PD list\n",
         [](TestStoreLib& l) { EXPECT_TRUE(l.getPDInventoryForCtrl(0).empty()); }},
        {"one drive information fails", R"({"type": 2, "cmd": 0, "pd": 9, "status": 32770})", "",
         [](TestStoreLib& l) {
             // One unreadable drive is left out and the build goes on with the others. The
             // assertion protects the index on the next line.
             ASSERT_EQ(1u, l.getPDInventoryForCtrl(0).size());
             EXPECT_EQ(8u, l.getPDInventoryForCtrl(0)[0].deviceId);
         }},
        {"volume list fails", R"({"type": 1, "cmd": 13, "status": 32770})",
         "An Error occurred in gathering list of logical drives from storelib library",
         [](TestStoreLib& l) {
             // Drives are read before volumes, so their snapshot does not suffer from the failed
             // volume list.
             EXPECT_TRUE(l.getLDInventoryForCtrl(0).empty());
             EXPECT_EQ(2u, l.getPDInventoryForCtrl(0).size());
         }},
        {"volume information fails", R"({"type": 3, "cmd": 0, "status": 32779})",
         "CtrlId [0]: FireLDInfo failed: (rval=[0x800b], targetId=[0x0], i=[0], LD count=[1])",
         [](TestStoreLib& l) { EXPECT_TRUE(l.getLDInventoryForCtrl(0).empty()); }},
        {"volume-to-drive map fails", R"({"type": 3, "cmd": 11, "status": 32770})", "",
         [](TestStoreLib& l) {
             ASSERT_EQ(1u, l.getLDInventoryForCtrl(0).size());
             LD_INFO ld = l.getLDInventoryForCtrl(0)[0];
             EXPECT_TRUE(ld.pdSerials.empty());
             // Without the map no member drive is known and the block size falls back to 512: 4097
             // * 512 = 2097664 bytes, cut to 2 MiB.
             EXPECT_EQ(2 * 1048576ull, ld.sizeInBytes); // 4097 blocks of 512 bytes
         }},
    };
    writeHost(fixtureHost());
    TestStoreLib lib;
    // Started on a host without added faults, so the failures below hit the builds and not the
    // start.
    ASSERT_TRUE(lib.zuvStoreInit());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh description for each row, so the faults do not add up. The full build then
        // replaces what the previous row left behind.
        Json::Value host = fixtureHost();
        host["faults"]["commands"].append(parse(c.fault));
        writeHost(host);
        size_t debugBefore = zuvtest::ProcessLog::get().debugLog().size();
        size_t mainBefore = zuvtest::ProcessLog::get().mainLog().size();
        lib.cacheBuild("All");
        if (*c.log) {
            std::string logs = zuvtest::ProcessLog::get().debugSince(debugBefore) +
                               zuvtest::ProcessLog::get().mainLog().substr(mainBefore);
            EXPECT_NE(std::string::npos, logs.find(c.log)) << logs;
        }
        c.check(lib);
    }
}

// A controller with a foreign vendor id is logged and skipped, and the build carries on with the
// next one.
TEST_F(StoreLib, SkipsControllersOfAnotherChipset)
{
    Json::Value host = fixtureHost();
    Json::Value first = host["controllers"][0];
    first["id"] = 1;
    first["vendorId"] = 0x9005;
    first["deviceId"] = 0x028F;
    // Inserted before the supported controller, so a build that stopped at the foreign one would
    // end with an empty collection.
    host["controllers"].insert(0, first);
    writeHost(host);
    TestStoreLib lib;
    ASSERT_TRUE(lib.zuvStoreInit());
    lib.cacheBuild("All");
    std::vector<CTRL_INFO> ctrls = lib.getControllerCollection();
    ASSERT_EQ(1u, ctrls.size());
    EXPECT_EQ(0u, ctrls[0].ctrlId);
    // The tabs and blanks are part of the message. The chipset id has the device in its upper
    // half: 0x028F and 0x9005 give 0x028F9005.
    EXPECT_NE(std::string::npos,
              mainLog().find("Skipping the controller as vendorID is incorrect.vendorID= "
                             "\t\t\t\t   0x9005,chipsetID= 0x028F9005"));
}

// A failed library start is final for the process: later starts return false and send nothing,
// even when the host has recovered.
TEST_F(StoreLib, InitStatusAndEmptyListsDecideLaterStarts)
{
    Json::Value host = fixtureHost();
    host["faults"]["init"] = 0x802B;
    writeHost(host);
    TestStoreLib lib;
    EXPECT_FALSE(lib.zuvStoreInit());
    EXPECT_NE(std::string::npos,
              debugLog().find("User Access level incorrect, administrator privilege required"));
    EXPECT_NE(std::string::npos, mainLog().find("InitLib failed for MegaRAID SAS Controller!!"));
    EXPECT_EQ(0u, zuvStoreLibInterface::initializeMRsuccessful);
    clearTrace();
    // The host is in order again, so the next start can only fail because of the remembered
    // status.
    writeHost(fixtureHost());
    EXPECT_FALSE(lib.zuvStoreInit());
    EXPECT_TRUE(trace().empty());
    // A build after the failed start is cancelled before its first command and says so in the
    // debug log.
    lib.cacheBuild("All");
    EXPECT_TRUE(trace().empty());
    EXPECT_NE(std::string::npos,
              debugLog().find("MR library was not initialized hence cancelling cache build"));
}

// In contrast to a failed start, an empty controller list makes only the first call return false.
// The next one returns true without sending a command.
TEST_F(StoreLib, NoControllersThenLaterStartsSucceed)
{
    writeHost(parse(R"({"simulation": 1, "controllers": []})"));
    TestStoreLib lib;
    EXPECT_FALSE(lib.zuvStoreInit());
    EXPECT_NE(std::string::npos, mainLog().find("No LSI MR controllers found"));
    EXPECT_NE(std::string::npos,
              mainLog().find("MegaRAID SAS Controller is running under Simulation Mode."));
    clearTrace();
    EXPECT_TRUE(lib.zuvStoreInit());
    EXPECT_TRUE(trace().empty());
}

// The simulated library reports more entries than its answers can hold, 65535 in the controller
// list. The wrapper must cut the counts to the capacity of its buffers, or it would read past
// their ends.
TEST_F(StoreLib, OversizedCountsAreClampedToTheBuffers)
{
    Json::Value host = fixtureHost();
    host["faults"]["oversizeCounts"] = true;
    writeHost(host);
    TestStoreLib lib;
    ASSERT_TRUE(lib.zuvStoreInit());
    // The stored count itself is cut, so code that later loops over the list is bounded as well.
    EXPECT_EQ(64, zuvStoreLibInterface::gCtrlList.count);
    lib.cacheBuild("All");
    // 64 listed indexes, every id past the first read as 0; nothing read past a buffer.
    EXPECT_EQ(64u, lib.ctrlIndexMap.size());
    for (const CTRL_INFO& c : lib.getControllerCollection())
        EXPECT_EQ(0u, c.ctrlId);
    // 256 drive-list entries: drives 8 and 9, then device 0, which is unknown.
    EXPECT_EQ(2u, lib.getPDInventoryForCtrl(0).size());
    std::vector<LD_INFO> lds = lib.getLDInventoryForCtrl(0);
    // The volume list is bounded at 256 entries, and each of them yields a record.
    EXPECT_EQ(256u, lds.size());
    EXPECT_NE(std::string::npos,
              mainLog().find("The library reported 65535 entries in its controller list"));
}

// Fills text fields to the last byte. Each expected length is the width of a field, which shows
// that reading stops there and not at a later zero byte.
TEST_F(StoreLib, UnterminatedTextsAreReadToTheirFieldWidth)
{
    Json::Value host = fixtureHost();
    host["faults"]["unterminatedTexts"] = true;
    // The widest possible numbers make the location longer than its buffer, so the cut can be
    // checked.
    host["controllers"][0]["pci"]["domain"] = 0xFFFFFFFFu;
    host["controllers"][0]["pci"]["bus"] = 0xFFFFFFFFu;
    writeHost(host);
    TestStoreLib lib;
    ASSERT_TRUE(lib.zuvStoreInit());
    lib.cacheBuild("All");
    CTRL_INFO c = lib.getControllerInventory(0);
    EXPECT_EQ(30u, c.serialNo.size());
    // The firmware text starts at offset 0x640 (1600) of the 2384-byte record and may run to its
    // end, which is 784 characters.
    EXPECT_EQ(2384u - 0x640, c.firmwareVersion.size());
    EXPECT_EQ("ffffffff:ffffffff:0", c.pciLocation); // cut to 19 characters
    std::vector<PD_INFO> pds = lib.getPDInventoryForCtrl(0);
    ASSERT_EQ(2u, pds.size());
    EXPECT_EQ(32u, pds[0].serialNo.size() + 3); // three blanks of " S3Z 1AB " removed
    EXPECT_EQ(16u, pds[1].model.size());
    EXPECT_EQ(4u, pds[1].firmwareRevision.size());
    EXPECT_EQ(32u, pds[1].serialNo.size());
}

TEST_F(StoreLib, GettersFallBackToThePreviousSnapshotWhileABuildHoldsTheLock)
{
    zuvTestHook::setWaitDivisor(20); // 2 s sleeps become 100 ms
    writeHost(fixtureHost());
    TestStoreLib lib;
    ASSERT_TRUE(lib.zuvStoreInit());
    lib.cacheBuild("All");
    // A second build with changed serials moves the first snapshot to the previous one, so the two
    // can be told apart by their values.
    Json::Value host = fixtureHost();
    host["controllers"][0]["serial"] = "NEWSERIAL";
    host["controllers"][0]["drives"][1]["serial"] = "NEWDRIVE";
    writeHost(host);
    lib.cacheBuild("All");

    // A build in progress on another thread holds the lock.
    std::atomic<bool> held{false}, release{false};
    // Holds the lock without building anything, which looks to a getter like a build that does not
    // end.
    std::thread build([&] {
        std::lock_guard<std::mutex> guard(zuvStoreLibInterface::cache_lock);
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(zuvtest::waitFor([&] { return held.load(); }, 2000));
    auto start = std::chrono::steady_clock::now();
    // Cannot get the lock, sleeps and tries again, then gives up and answers from the previous
    // snapshot.
    CTRL_INFO old = lib.getControllerInventory(0);
    auto waited = std::chrono::steady_clock::now() - start;
    std::vector<PD_INFO> oldDrives = lib.getPDInventoryForCtrl(0);
    // Released and joined before the checks, because a failed assertion would leave the test with
    // the thread still running.
    release = true;
    build.join();

    EXPECT_EQ("SK01234567", old.serialNo);
    ASSERT_EQ(2u, oldDrives.size());
    EXPECT_EQ("ZC20XYZ9", oldDrives[1].serialNo);
    // At least three of the 100 ms sleeps passed before the getter gave up; the upper bound shows
    // that the number of tries is limited.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    // One message for each of the two getters that gave up. The count must still be 2 once the
    // lock is free.
    EXPECT_EQ(2u, count(mainLog(), "Failed to acquire lock."));

    // With the lock free again, the current snapshots and no further give-up.
    EXPECT_EQ("NEWSERIAL", lib.getControllerInventory(0).serialNo);
    EXPECT_EQ("NEWDRIVE", lib.getPDInventoryForCtrl(0)[1].serialNo);
    EXPECT_EQ(2u, count(mainLog(), "Failed to acquire lock."));
}

// Three readers run against 30 builds in a row. Getters that cannot get the lock copy the previous
// snapshot, which the builder replaces in the meantime; a reader must see a complete one each
// time.
TEST_F(StoreLib, PreviousSnapshotsAreCopiedApartFromTheirReplacement)
{
    zuvTestHook::setWaitDivisor(2000); // 2 s sleeps become 1 ms
    writeHost(fixtureHost());
    TestStoreLib lib;
    ASSERT_TRUE(lib.zuvStoreInit());
    lib.cacheBuild("All");
    lib.cacheBuild("All"); // the previous snapshots are full from here on

    std::atomic<bool> stop{false};
    std::thread builder([&] {
        for (int i = 0; i < 30; i++)
            lib.cacheBuild("All");
        // Set only after the last build, so the readers keep going for as long as snapshots are
        // being replaced.
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; r++) {
        readers.emplace_back([&] {
            while (!stop) {
                // The host does not change, so the sizes are the same whether the answer comes
                // from the current or the previous snapshot.
                EXPECT_EQ(1u, lib.getControllerCollection().size());
                EXPECT_EQ(2u, lib.getPDInventoryForCtrl(0).size());
                EXPECT_EQ(1u, lib.getLDInventoryForCtrl(0).size());
            }
        });
    }
    builder.join();
    for (auto& t : readers)
        t.join();
}

TEST(StoreLibSleep, ResumesAfterASignal)
{
    // An empty handler is enough: without one SIGUSR1 would end the process, and with it a sleep
    // in progress is interrupted.
    signal(SIGUSR1, [](int) {});
    pthread_t self = pthread_self();
    std::thread poker([self] {
        // The signals come about 20 ms apart and are over after some 100 ms, well inside the sleep
        // of 300 ms.
        for (int i = 0; i < 5; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Aimed at the sleeping thread, since a signal sent to the whole process could be
            // taken by another one.
            pthread_kill(self, SIGUSR1);
        }
    });
    auto start = std::chrono::steady_clock::now();
    zuvSleepMs(300);
    auto slept = std::chrono::steady_clock::now() - start;
    poker.join();
    // The interrupted sleep must go on for the time that is left; returning at the first signal
    // would give about 20 ms.
    EXPECT_GE(slept, std::chrono::milliseconds(300));
}

// Library loading in a process of its own, since the loader reads the search path
// only at process start.
class StoreLibLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The probe is another process, so its messages are not in ProcessLog and are read from
        // the log files named here. Debug logging has to be on for the messages that the tests
        // count.
        m_root.write("/etc/config/kvo/zuv/zuv.conf",
                     "{\"LoggingLevel\": \"Info\", \"EnableDebugLog\": \"true\","
                     " \"ZUVLogLocation\": \"/var/log/zuv/zuv.log\","
                     " \"DebugLogLocation\": \"/var/log/zuv/zuv-debug.log\"}");
        m_root.mkdirs("/opt/kvo/zuv/log");
        m_root.mkdirs("/empty");
    }
    // Sets the search path for the one command only and asks the probe for three starts. The
    // output has one digit per start, 0 for a failed one. The probe must exit with 0 even when the
    // library cannot be loaded.
    std::string probe(const std::string& libraryPath)
    {
        std::string cmd = "LD_LIBRARY_PATH=" + libraryPath + " " + zuvtest::buildDir() +
                          "/tests/megaraid/storelib_probe 3";
        int status = -1;
        std::string out = zuvtest::runCapture(cmd, &status);
        EXPECT_EQ(0, status);
        return out;
    }
    std::string log(const char* file) { return zuvtest::readFile(m_root.at(file)); }
    zuvtest::TestRoot m_root;
};

// The failed load is remembered: three starts leave one message in each log.
TEST_F(StoreLibLoading, MissingLibraryIsTriedOnce)
{
    EXPECT_EQ("0 0 0\n", probe(m_root.at("/empty")));
    std::string main = log("/var/log/zuv/zuv.log");
    EXPECT_EQ(1u, count(main, "Failed to load library for monitoring MegaRAID devices. If you need "
                              "ZUV to monitor this class of devices, then kindly remove and "
                              "install storelib package and restart zuv.service."));
    EXPECT_EQ(1u, count(log("/var/log/zuv/zuv-debug.log"),
                        "Error occurred while loading MegaRAID lib dlerror = libstorelib.so"));
}

// A library that loads but lacks the entry point is not remembered as failed. Each of the three
// starts loads it again, so both messages appear three times.
TEST_F(StoreLibLoading, LibraryWithoutEntryPointIsTriedEveryTime)
{
    EXPECT_EQ("0 0 0\n", probe(zuvtest::buildDir() + "/sim/storelib/noentry"));
    std::string debug = log("/var/log/zuv/zuv-debug.log");
    EXPECT_EQ(3u, count(debug, "Unable to get Entry Point function address Exiting."));
    EXPECT_EQ(3u, count(debug, "Library loaded for MegaRAID SAS Controller."));
}

} // namespace
