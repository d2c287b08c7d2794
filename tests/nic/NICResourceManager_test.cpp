/*
 * Runs the NIC manager through parsing, builds, reads, link polls and events against a simulated
 * host whose list text is rewritten between steps. A build turns the list into records in _NICInfo
 * and JSON items in NICInventory, then compares the new records with those of the build before;
 * events and push requests land in fakes where the tests count them. The records, the build flag
 * and mlock are static, so they are shared by the local managers and the singleton. Tests
 * therefore set them directly to stage a state, and hold mlock to play a build that is still
 * running on another thread.
 */
#include "nic/NICResourceManager.h"

#include <unistd.h>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvFactory.h"
#include "foundation/zuvTestHook.h"
#include "tests/nic/nicSupport.h"
#include "tests/support/engineFakes.h"

namespace {

const char* kNicList = "/opt/kvo/zuv/data/zuv_niclist.txt";

// With an empty indentation the writer puts the value on one line, and object keys come out
// sorted, so whole payloads can be compared as plain strings.
std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// State and link follow from the health. The location carries the last character of the name, so
// vmnic1 gives 0000000010000001 and an event can be traced to its adapter. The name must not be
// empty, as substr would then throw.
PhyAdapterInventory adapter(const std::string& name, const std::string& health)
{
    PhyAdapterInventory r;
    r.setIntfName(name);
    r.setDeviceName(name);
    r.setHealth(health);
    r.setState(health == "OK" ? "Running" : "Down");
    r.setPhyLocation("00000000" + name.substr(name.size() - 1) + "0000001");
    r.setSpeed(10000);
    r.setLinkStatus(health == "OK" ? "Up" : "Down");
    return r;
}

TEST(NicList, TableParsing)
{
    const std::string header = "Name    PCI Device    Driver  Admin Status  Link Status  Speed  "
                               "Duplex  MAC Address  MTU  Description\n"
                               "------  ----  ----  ----  ----  ----  ----  ----  ----  ----\n";
    const std::string rowA = "vmnic0  0000:19:00.0  i40en  Up  Up  10000  Full  3c:ec:ef:12:34:50  "
                             "1500  Intel(R)  Ethernet   Controller X710\n";
    // The first nine words are one column each and the remaining words form the description,
    // joined by single blanks. A row with fewer than ten words gives -1 and ends the parse: the
    // rows before it are kept, the good row after it is not added. Input without a single line is
    // no failure, just no rows.
    const struct {
        const char* what;
        std::string text;
        int rc;
        size_t rows;
        const char* description; // of the first row
    } cases[] = {
        {"runs of blanks become one", header + rowA, 0, 1, "Intel(R) Ethernet Controller X710"},
        {"one-word description",
         header + "vmnic9 0000:af:00.0 igbn Up Down 0 Half 00:11:22:33:44:55 1500 Acme\n", 0, 1,
         "Acme"},
        {"header and rule only", header, 0, 0, ""},
        {"a short row anywhere",
         header + rowA + "vmnic1 0000:19:00.1 i40en Up Up 1 Full x 1500\n" + rowA, -1, 1,
         "Intel(R) Ethernet Controller X710"},
        {"an empty line is a short row", header + rowA + "\n", -1, 1,
         "Intel(R) Ethernet Controller X710"},
        {"an error text instead of the table", "Error: Unknown command or namespace\n" + rowA, -1,
         0, ""},
        {"nothing at all", "", 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.text);
        std::vector<std::vector<std::string>> rows;
        EXPECT_EQ(c.rc, NICResourceManager::parseInterfaceList(in, rows));
        ASSERT_EQ(c.rows, rows.size());
        for (const auto& r : rows) {
            // Holds for the failing cases too, so index 9 can be used on whatever rows come back.
            EXPECT_EQ(10u, r.size());
        }
        if (!rows.empty()) {
            EXPECT_EQ(c.description, rows[0][9]);
        }
    }
}

TEST(NicList, ReadsTheToolAndRemovesTheWorkFile)
{
    nictest::NicRoot root;
    // Lines a crashed run left behind must not be read in front of the fresh table.
    root.root().write(kNicList, "garbage that is no table\n");
    NICResourceManager manager;
    std::vector<std::vector<std::string>> rows;
    ASSERT_EQ(0, manager.getInterfaceDetails(rows));
    ASSERT_EQ(4u, rows.size());
    EXPECT_EQ("vmnic1", rows[1][0]);
    EXPECT_EQ("0000:19:00.1", rows[1][1]);
    EXPECT_EQ("Down", rows[1][4]);
    EXPECT_EQ("0", rows[1][5]);
    EXPECT_EQ("b8:59:9f:a0:10:20", rows[2][7]);
    EXPECT_EQ("Mellanox Technologies MT27710 Family [ConnectX-4 Lx]", rows[3][9]);
    EXPECT_FALSE(root.exists(kNicList));

    // The tool failing: an error line, no rows, no work file.
    unlink(root.root().at("/simhost/localcli/network-nic-list.txt").c_str());
    // The vector still holds the four rows of the first call, so this also shows that a failed
    // read empties it instead of leaving old data.
    EXPECT_EQ(-1, manager.getInterfaceDetails(rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(root.exists(kNicList));
    EXPECT_EQ(1, root.countLogLines("Error occurred in gathering network interface information."));
}

TEST(NicList, BuildsWithoutRecordsOnAShortRowOrAnEmptyTable)
{
    nictest::NicRoot root;
    std::string list = root.localcli("network-nic-list.txt");
    NICResourceManager manager;

    // The added row has nine words. One such row costs the whole build its records, including the
    // four adapters that were listed correctly.
    root.writeLocalcli("network-nic-list.txt", list + "vmnic9 0000:af:00.0 x Up Up 1 Full m 1\n");
    manager.getInventory();
    EXPECT_TRUE(NICResourceManager::_NICInfo.empty());
    EXPECT_FALSE(root.exists(kNicList));

    root.writeLocalcli("network-nic-list.txt", list.substr(0, list.find("vmnic0")));
    manager.getInventory();
    EXPECT_TRUE(NICResourceManager::_NICInfo.empty());
    // The log spans both builds, so just one of them may report this.
    EXPECT_EQ(1, root.countLogLines("No NIC found!"));
}

TEST(NicList, InjectedAdapterNameIsSkipped)
{
    nictest::NicRoot root;
    std::string list = root.localcli("network-nic-list.txt");
    root.writeLocalcli("network-nic-list.txt",
                       list + "x$(touch${IFS}INJ)  0000:af:00.0  igbn  Up  Up  1000  Full  "
                              "00:11:22:33:44:55  1500  Acme NIC\n");
    NICResourceManager manager;
    manager.cacheBuild();
    // Unlike a short row, a refused name drops that adapter alone: the four others keep their
    // records and their order.
    ASSERT_EQ(4u, NICResourceManager::_NICInfo.size());
    EXPECT_EQ("vmnic3", NICResourceManager::_NICInfo.back().getIntfName());
    EXPECT_FALSE(root.exists("/INJ"));
    struct stat st;
    EXPECT_NE(0, stat("INJ", &st));
    EXPECT_EQ(1, root.countLogLines("Skipping adapter with unsafe name"));
}

TEST(NicInventory, ItemsOfTheDefaultHost)
{
    nictest::NicRoot root;
    NICResourceManager manager;
    std::vector<Json::Value> items;
    EXPECT_EQ(0, manager.getInventoryJsonObject(items));
    EXPECT_TRUE(items.empty());

    manager.cacheBuild();
    EXPECT_TRUE(manager.inventoryReady.load());
    ASSERT_EQ(0, manager.getInventoryJsonObject(items));
    ASSERT_EQ(4u, items.size());
    // The whole text is compared, so an added, lost or retyped key fails. The adapter that is down
    // is used because it shows the less usual values: speed 0, health Unknown and, without a slot,
    // a description that ends in a blank.
    EXPECT_EQ(
        "{\"FirmwareVersion\":\"8.50 0x8000b6c8 1.3082.0\",\"MACAddress\":\"3c:ec:ef:12:34:51\","
        "\"Model\":\"Intel(R) Ethernet Controller X710 for 10GbE SFP+\","
        "\"Oem\":{\"Description\":\"PCI 0000:19:00.1 \",\"DeviceName\":\"vmnic1\","
        "\"PhysicalLocation\":\"FFFFFFFFFFFFFFFF\"},\"PartNumber\":\"900002-001\","
        "\"SerialNumber\":\"\",\"SpeedMbps\":0,"
        "\"Status\":{\"Health\":\"Unknown\",\"State\":\"Down\"}}",
        compact(items[1]));
    EXPECT_EQ("PCI 0000:5e:00.0 r001i05s01", items[2]["Oem"]["Description"].asString());
    EXPECT_TRUE(items[2]["SpeedMbps"].isInt());
    EXPECT_EQ(1, root.countLogLines("Printing Ethernet Instance 3:    {"));

    // A build that finds nothing keeps the items of the last one that did.
    unlink(root.root().at("/simhost/localcli/network-nic-list.txt").c_str());
    manager.cacheBuild();
    // Records and items part ways here: the records are emptied, while readers still get the four
    // items. isRunning below goes by the items and stays true, and no event is raised because
    // there is no current record to compare.
    EXPECT_TRUE(NICResourceManager::_NICInfo.empty());
    ASSERT_EQ(0, manager.getInventoryJsonObject(items));
    EXPECT_EQ(4u, items.size());
    zuvTestHook::setWaitDivisor(1000);
    EXPECT_TRUE(manager.isRunning());
    EXPECT_TRUE(zuvtest::events().empty());
}

TEST(NicInventory, ReadersGetThePreviousCopyDuringABuild)
{
    nictest::NicRoot root;
    NICResourceManager manager;
    manager.cacheBuild();
    // A marker in place of the real copy makes it plain which of the two lists a reader was given.
    manager.prevNICInventory = {Json::Value("previous")};
    std::vector<Json::Value> items;

    NICResourceManager::_cacheBuildInProgress = true;
    EXPECT_EQ(1, manager.getInventoryJsonObject(items));
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ("previous", items[0].asString());
    NICResourceManager::_cacheBuildInProgress = false;

    // mlock held by a build on another thread: the previous copy, without waiting.
    std::unique_lock<std::mutex> build(NICResourceManager::mlock);
    int rc = -1;
    // The read needs its own thread, since a thread must not try to lock a std::mutex it already
    // holds. The join comes before the unlock on purpose: a reader that waited for mlock would
    // hang the test here. The join also makes rc and items readable afterwards.
    std::thread reader([&] { rc = manager.getInventoryJsonObject(items); });
    reader.join();
    build.unlock();
    EXPECT_EQ(1, rc);
    EXPECT_EQ(0, manager.getInventoryJsonObject(items));
    EXPECT_EQ(4u, items.size());
}

TEST(NicInventory, ReadinessArmsOnePushOnTheLastCheck)
{
    nictest::NicRoot root;
    NICResourceManager manager;
    EXPECT_FALSE(manager.isInventoryReady(7));
    EXPECT_FALSE(manager.pushWhenReady.load());
    // Check 7 only reports that nothing is ready; check 8 also arms the push. The next build then
    // requests one push and disarms it, which is why the second build below leaves the count at 1.
    EXPECT_FALSE(manager.isInventoryReady(8));
    EXPECT_TRUE(manager.pushWhenReady.load());
    manager.cacheBuild();
    EXPECT_EQ(1, zuvtest::pushRequests());
    EXPECT_FALSE(manager.pushWhenReady.load());
    EXPECT_TRUE(manager.isInventoryReady(8));
    manager.cacheBuild();
    EXPECT_EQ(1, zuvtest::pushRequests());
    EXPECT_EQ(2, root.countLogLines("NIC resource status 0"));
    EXPECT_EQ(1, root.countLogLines("NICRM requesting cache push"));
}

TEST(NicInventory, IsRunningGivesUpAfterThreeChecks)
{
    nictest::NicRoot root;
    // Shortens the waits between the checks, which would otherwise run at their real length.
    zuvTestHook::setWaitDivisor(100);
    NICResourceManager manager;
    EXPECT_FALSE(manager.isRunning());
    for (int check = 0; check < 3; ++check)
        EXPECT_EQ(1, root.countLogLines("_cacheBuildInProgress = 0,NICInventory.size() =0, "
                                        "retryCount = " +
                                        std::to_string(check)));

    // A build holding mlock the whole time.
    manager.cacheBuild();
    // Items exist now, so the lock alone makes the answer false. As the join comes before the
    // unlock, isRunning has to give up by itself.
    std::unique_lock<std::mutex> build(NICResourceManager::mlock);
    bool running = true;
    std::thread asker([&] { running = manager.isRunning(); });
    asker.join();
    EXPECT_FALSE(running);
    build.unlock();
    EXPECT_TRUE(manager.isRunning());
}

TEST(NicLinkPoll, ComparesLinkTextWithTheStoredRecords)
{
    nictest::NicRoot root;
    NICResourceManager manager;
    EXPECT_FALSE(manager.checkLinkState()); // no records yet
    manager.cacheBuild();
    // Links are matched by adapter name and compared with letter case; an adapter without a record
    // is ignored. A poll does not store what it saw: had the third case saved UP for vmnic0, the
    // last one, which lists Up again, would report a change.
    const struct {
        const char* what;
        std::string list;
        bool changed;
    } cases[] = {
        {"unchanged", root.localcli("network-nic-list.txt"), false},
        {"vmnic1 came up", nictest::nicListWithLink("vmnic1", "Up", "10000"), true},
        {"letter case only", nictest::nicListWithLink("vmnic0", "UP", "10000"), true},
        {"unknown adapter",
         root.localcli("network-nic-list.txt") + "vmnic7 0000:af:00.0 x Up Up 1 Full m 1 Acme\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        root.writeLocalcli("network-nic-list.txt", c.list);
        EXPECT_EQ(c.changed, manager.checkLinkState());
        EXPECT_FALSE(root.exists(kNicList));
    }
    unlink(root.root().at("/simhost/localcli/network-nic-list.txt").c_str());
    // A list that cannot be read counts as no change, not as links that went down.
    EXPECT_FALSE(manager.checkLinkState());
}

TEST(NicHealthEvents, ReturnToHealthBetweenTwoBuilds)
{
    nictest::NicRoot root;
    NICResourceManager manager;
    manager.cacheBuild();
    EXPECT_TRUE(zuvtest::events().empty()); // the first build compares nothing
    root.writeLocalcli("network-nic-list.txt", nictest::nicListWithLink("vmnic1", "Up", "10000"));
    manager.cacheBuild();
    std::vector<zuvEvent> events = zuvtest::events();
    ASSERT_EQ(1u, events.size());
    const zuvEvent& e = events[0];
    EXPECT_EQ(680, e.getEventID());
    EXPECT_EQ("FFFFFFFFFFFFFFFF", e.getPhyLoc());
    EXPECT_EQ("NICEVENT", e.getModuleName());
    EXPECT_FALSE(e.getisServiceEvent());
    EXPECT_EQ("Not Available", e.getPartNum());
    EXPECT_EQ("ZUV", e.getSource());
    EXPECT_EQ(19u, e.getEventTime().size());
    // The payload is the new item without its status. Json::Value copies deeply, so removing the
    // member here leaves the manager's item whole for the state check at the end.
    Json::Value expected = manager.NICInventory[1];
    expected.removeMember("Status");
    EXPECT_EQ(compact(expected), compact(e.getVariableData()["Data"]));
    EXPECT_EQ("EthernetDevice", e.getVariableData()["Type"].asString());
    EXPECT_EQ("", e.getVariableData()["EventInfo"].asString());
    EXPECT_EQ(10000, e.getVariableData()["Data"]["SpeedMbps"].asInt());
    EXPECT_EQ("Running", manager.NICInventory[1]["Status"]["State"].asString());
}

TEST(NicHealthEvents, OnlyAReturnToOkRaisesAnEvent)
{
    nictest::NicRoot root;
    NICResourceManager manager;
    // Each current record is compared with the first previous record of the same name, and an
    // event follows only when the health differs and is now OK. With two namesakes, OK and then
    // Critical, the OK one is found, so nothing has changed. An adapter without a predecessor
    // raises nothing. Events come in the order of the current records, hence vmnic2 before vmnic1.
    const struct {
        const char* what;
        std::vector<PhyAdapterInventory> previous;
        std::vector<PhyAdapterInventory> current;
        std::vector<std::string> raisedFor;
        int changeLines; // "State change noticed from OK to Warning"
    } cases[] = {
        {"critical to ok",
         {adapter("vmnic1", "Critical")},
         {adapter("vmnic1", "OK")},
         {"vmnic1"},
         0},
        {"unknown to ok", {adapter("vmnic1", "Unknown")}, {adapter("vmnic1", "OK")}, {"vmnic1"}, 0},
        {"ok to critical", {adapter("vmnic1", "OK")}, {adapter("vmnic1", "Critical")}, {}, 0},
        {"ok to warning", {adapter("vmnic1", "OK")}, {adapter("vmnic1", "Warning")}, {}, 1},
        {"unchanged", {adapter("vmnic1", "OK")}, {adapter("vmnic1", "OK")}, {}, 0},
        {"new adapter", {adapter("vmnic1", "OK")}, {adapter("vmnic2", "OK")}, {}, 0},
        {"first of two namesakes",
         {adapter("vmnic1", "OK"), adapter("vmnic1", "Critical")},
         {adapter("vmnic1", "OK")},
         {},
         0},
        {"two adapters",
         {adapter("vmnic1", "Unknown"), adapter("vmnic2", "Critical")},
         {adapter("vmnic2", "OK"), adapter("vmnic1", "OK")},
         {"vmnic2", "vmnic1"},
         0},
        {"no current adapters", {adapter("vmnic1", "Critical")}, {}, {}, 0},
    };
    // The log is not cleared between cases, so the expected count is a running total.
    int changeLines = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zuvtest::clearEvents();
        NICResourceManager::_prevNICInfo = c.previous;
        NICResourceManager::_NICInfo = c.current;
        manager.compareStatusAndGenerateEvent();
        std::vector<zuvEvent> events = zuvtest::events();
        ASSERT_EQ(c.raisedFor.size(), events.size());
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(680, events[i].getEventID());
            EXPECT_EQ(c.raisedFor[i],
                      events[i].getVariableData()["Data"]["Oem"]["DeviceName"].asString());
            EXPECT_EQ(adapter(c.raisedFor[i], "OK").getPhyLocation(), events[i].getPhyLoc());
        }
        changeLines += c.changeLines;
        EXPECT_EQ(changeLines, root.countLogLines("State change noticed from OK to Warning"));
        EXPECT_TRUE(NICResourceManager::mlock.try_lock()); // left free
        // The successful try_lock took the mutex, so it has to be given back before the next case.
        NICResourceManager::mlock.unlock();
    }
    EXPECT_EQ(0, root.countLogLines("State change noticed from OK to Critical"));

    // An adapter without a device name still raises its event, without payload.
    zuvtest::clearEvents();
    // The interface name stays vmnic1, so the record is still matched with its predecessor. Only
    // the payload depends on the device name, and it is left null.
    PhyAdapterInventory nameless = adapter("vmnic1", "OK");
    nameless.setDeviceName("");
    NICResourceManager::_prevNICInfo = {adapter("vmnic1", "Critical")};
    NICResourceManager::_NICInfo = {nameless};
    manager.compareStatusAndGenerateEvent();
    ASSERT_EQ(1u, zuvtest::events().size());
    EXPECT_TRUE(zuvtest::events()[0].getVariableData().isNull());
}

TEST(NicTestEvents, RaisedThroughTheRequestServerOnATemporary)
{
    nictest::NicRoot root;
    NICResourceManager* singleton = NICResourceManager::getInstance();
    // The factory hands out the singleton itself, so whatever the handler changed there would show
    // in the checks at the end.
    EXPECT_EQ(singleton, zuvFactory().createInstance(ZUV_MODULE_ETHERNET));
    ZUVServer::TestEventHandler handler = zuvtest::testEventHandler(3);
    ASSERT_NE(nullptr, handler);

    const struct {
        int id;
        const char* location;
    } cases[] = {{678, "0123456789ABCDEF"}, {680, "FFFFFFFFFFFFFFFF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        zuvtest::clearEvents();
        handler(c.id, c.location);
        std::vector<zuvEvent> events = zuvtest::events();
        ASSERT_EQ(1u, events.size());
        const zuvEvent& e = events[0];
        EXPECT_EQ(c.id, e.getEventID());
        EXPECT_EQ(c.location, e.getPhyLoc());
        EXPECT_EQ("NICEVENT", e.getModuleName());
        EXPECT_FALSE(e.getisServiceEvent());
        EXPECT_EQ("Not Available", e.getPartNum());
        EXPECT_EQ("ZUV-CLI", e.getSource());
        // The adapter data is a fixed sample in which only the location comes from the caller. The
        // source ZUV-CLI and the text Injected Event tell it from a real change, which carries ZUV
        // and an empty EventInfo.
        EXPECT_EQ("{\"Data\":{\"FirmwareVersion\":\"3.2d 0x80000b5c 0.0.0\","
                  "\"MACAddress\":\"02:1C:2D:3E:4F:50\",\"Model\":\"Sample Ethernet 1Gb 2-port "
                  "Adapter\",\"Oem\":{\"Description\":\"PCI 0000:c3:00.0 r001i01s00\","
                  "\"DeviceName\":\"/sys/class/net/eth0\",\"PhysicalLocation\":\"" +
                      std::string(c.location) +
                      "\"},\"PartNumber\":\"\",\"SerialNumber\":\"\",\"SpeedMbps\":1000},"
                      "\"EventInfo\":\"Injected Event\",\"Type\":\"EthernetDevice\"}",
                  compact(e.getVariableData()));
    }
    // The singleton's state plays no part.
    EXPECT_FALSE(singleton->inventoryReady.load());
    EXPECT_TRUE(singleton->NICInventory.empty());
    // The two event numbers differ here: 678 has a description text, while 680 gives an empty
    // string.
    EXPECT_EQ("Errors detected on NIC, use 'ip' command for status. Refer to syslog for further "
              "details.",
              singleton->getDescription(678));
    EXPECT_EQ("", singleton->getDescription(680));
}

} // namespace
