/*
 * Exercises the host manager on a simulated host: parsing esxtop output, turning it into GiB,
 * building the JSON item, serving readers around a build, and pushing or sending events. The
 * fixture replaces the interface and clock function pointers in zuvUtils, so addresses and times
 * are fixed, and puts the real ones back afterwards. The captured logs grow over the whole
 * process, so tests that count lines compare with a count or size taken beforehand. The build lock
 * and the in-progress flag are class-wide, so a test that takes or sets them must release them
 * before it ends.
 */
#include "host/HostResourceManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/zuvFactory.h"
#include "foundation/zuvTestHook.h"
#include "foundation/zuvUtils.h"
#include "tests/support/engineFakes.h"
#include "tests/support/logSink.h"
#include "tests/support/testRoot.h"

namespace {

class HostEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // Event times are checked as UTC text, so the zone is fixed before any test formats a
        // time.
        setenv("TZ", "UTC", 1);
        tzset();
        // Shortens the manager's waits by a factor of 1000.
        zuvTestHook::setWaitDivisor(1000);
        zuvtest::ProcessLog::get();
    }
};
// Registration happens during static initialisation; googletest takes ownership and runs SetUp
// once before the tests.
const testing::Environment* const kEnv = testing::AddGlobalTestEnvironment(new HostEnvironment);

std::string compact(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    // An empty indentation makes the writer put everything on one line without blanks, so the
    // result can be compared with a plain string.
    b["indentation"] = "";
    return Json::writeString(b, v);
}

int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// An esxtop batch sample with the two memory columns.
std::string esxtopMemorySample(const char* totalMB, const char* freeMB)
{
    // Both lines end in a comma before the line feed. The parser needs it on the header, so
    // dropping it there would turn every figure into 0.
    return std::string("\"(PDH-CSV 4.0) (UTC)(0)\",\"\\\\h\\Memory\\Machine MBytes\","
                       "\"\\\\h\\Memory\\Free MBytes\",\n\"t\",\"") +
           totalMB + "\",\"" + freeMB + "\",\n";
}

// Interfaces handed to the address scan: name and IPv4 address.
std::vector<std::pair<std::string, std::string>> g_interfaces;

// Produces a list in the shape getifaddrs returns. Each entry is pushed at the head, so the vector
// is walked backwards to keep its order in the list.
int fakeInterfaces(struct ifaddrs** out)
{
    struct ifaddrs* head = nullptr;
    for (auto it = g_interfaces.rbegin(); it != g_interfaces.rend(); ++it) {
        // The braces zero the remaining fields, as they do for the node below, so a reader never
        // meets an uninitialised pointer.
        auto* addr = new sockaddr_in{};
        addr->sin_family = AF_INET;
        inet_pton(AF_INET, it->second.c_str(), &addr->sin_addr);
        auto* node = new ifaddrs{};
        node->ifa_name = strdup(it->first.c_str());
        node->ifa_addr = reinterpret_cast<sockaddr*>(addr);
        node->ifa_next = head;
        head = node;
    }
    *out = head;
    return 0;
}

// Undoes fakeInterfaces allocation by allocation: the name came from strdup and goes to free, the
// address and node came from new. The real freeifaddrs must not be given such a list.
void releaseInterfaces(struct ifaddrs* list)
{
    while (list != nullptr) {
        // The link is read before the node that holds it is deleted.
        struct ifaddrs* next = list->ifa_next;
        free(list->ifa_name);
        // The address is cast back to the type it was allocated as, since deleting it through the
        // generic type would be undefined.
        delete reinterpret_cast<sockaddr_in*>(list->ifa_addr);
        delete list;
        list = next;
    }
}

time_t g_now = 0;
// Has the signature of time, including its optional output pointer, so it can stand in for it.
// Tests advance the clock by changing g_now.
time_t fixedClock(time_t* out)
{
    if (out != nullptr)
        *out = g_now;
    return g_now;
}

// A default simulated host with scripted interfaces and a fixed clock.
class HostRM : public testing::Test {
protected:
    void SetUp() override
    {
        root.copyTree("sim/hosts/default");
        g_interfaces = {{"lo", "127.0.0.1"}, {"vmk0", "10.0.0.5"}, {"vmk1", "10.0.1.7"}};
        // Reader and release function are replaced as a pair, because each can only handle the
        // other's memory.
        zuvUtils::interfaceListReader = fakeInterfaces;
        zuvUtils::interfaceListRelease = releaseInterfaces;
        struct tm t = {};
        // Years count from 1900 and months from 0, so these fields mean 7 March 2024, 09:05:03.
        t.tm_year = 2024 - 1900;
        t.tm_mon = 2;
        t.tm_mday = 7;
        t.tm_hour = 9;
        t.tm_min = 5;
        t.tm_sec = 3;
        // timegm reads the fields as UTC whatever the local zone is, which matches the zone set by
        // the environment.
        g_now = timegm(&t);
        zuvUtils::timeReader = fixedClock;
    }
    void TearDown() override
    {
        // The pointers outlive the fixture, so the real functions are restored for whatever runs
        // next in the process.
        zuvUtils::interfaceListReader = getifaddrs;
        zuvUtils::interfaceListRelease = freeifaddrs;
        zuvUtils::timeReader = time;
    }

    zuvtest::TestRoot root;
};

} // namespace

// Columns are found by header name, so their order does not matter. A header whose last field
// lacks a comma directly before the line feed gives 0 for both, even for the total column that has
// its own comma. Only the first data line is read, values must be quoted, decimals are cut off,
// and a number too large for a long gives 0.
TEST(EsxtopParse, MemoryColumnsOfTheFirstDataLine)
{
    // After unescaping, the field is a quoted name starting with two backslashes and the host,
    // here h.
    const std::string total = "\"\\\\h\\Memory\\Machine MBytes\"";
    const std::string free = "\"\\\\h\\Memory\\Free MBytes\"";
    const std::string first = "\"(PDH-CSV 4.0) (UTC)(0)\"";
    const struct {
        const char* what;
        std::string csv;
        long totalMB;
        long freeMB;
    } cases[] = {
        {"total then free", first + "," + total + "," + free + ",\n\"t\",\"8192.00\",\"2048\",\n",
         8192, 2048},
        {"swapped columns", first + "," + free + "," + total + ",\n\"t\",\"4096\",\"10240\",\n",
         10240, 4096},
        {"header without its trailing comma",
         first + "," + total + "," + free + "\n\"t\",\"8192\",\"2048\",\n", 0, 0},
        {"header with CRLF", first + "," + total + "," + free + ",\r\n\"t\",\"8192\",\"2048\",\r\n",
         0, 0},
        {"free column missing", first + "," + total + ",\n\"t\",\"8192\",\n", 8192, 0},
        {"no memory columns", first + ",\"x\",\n\"t\",\"8192\",\n", 0, 0},
        {"unquoted value", first + "," + total + "," + free + ",\n\"t\",8192,\"2048\",\n", 0, 2048},
        {"second data line is not read",
         first + "," + total + "," + free + ",\n\"t\",\"\",\"\",\n\"t2\",\"8192\",\"2048\",\n", 0,
         0},
        {"second data line after a full one",
         first + "," + total + "," + free +
             ",\n\"t\",\"1024\",\"512\",\n\"t2\",\"8192\",\"2048\",\n",
         1024, 512},
        {"value beyond a long", first + "," + total + ",\n\"t\",\"99999999999999999999\",\n", 0, 0},
        {"empty output", "", 0, 0},
        {"header only", first + "," + total + "," + free + ",\n", 0, 0},
        {"the sample's counters",
         "\"(PDH-CSV 4.0) (UTC)(0)\",\"\\\\rack1\\Memory\\Machine "
         "MBytes\",\"\\\\rack1\\Memory\\Kernel "
         "Managed MBytes\",\"\\\\rack1\\Memory\\Free MBytes\",\n\"12/21/2026 "
         "09:30:01\",\"392847.00\",\"390012.00\",\"301455.00\",\n",
         392847, 301455},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.csv);
        long totalMB = 0, freeMB = 0;
        HostResourceManager::parseMemoryFields(in, totalMB, freeMB);
        EXPECT_EQ(c.totalMB, totalMB);
        EXPECT_EQ(c.freeMB, freeMB);
    }
}

// Megabytes are divided by 1024 and rounded down: 1023 gives 0, 2047.99 gives 1, and 392847 / 1024
// = 383.6 gives 383.
TEST_F(HostRM, MemoryInWholeGiBFromEsxtop)
{
    const struct {
        const char* totalMB;
        const char* freeMB;
        double totalGiB;
        double freeGiB;
    } cases[] = {
        {"1023", "1024", 0, 1}, {"2047.99", "2048", 1, 2}, {"392847.00", "301455.00", 383, 294}};
    HostResourceManager rm;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.totalMB);
        root.write("/simhost/esxtop/batch.csv", esxtopMemorySample(c.totalMB, c.freeMB));
        EXPECT_EQ((std::vector<double>{c.totalGiB, c.freeGiB}), rm.getTotalPhysicalMemory());
        struct stat st;
        // A non-zero stat result means the work file is gone, so every call must clean up after
        // itself.
        EXPECT_NE(0, stat(root.at("/opt/kvo/zuv/data/zuv-mem.txt").c_str(), &st));
    }
}

// Had the old file been read, or the new sample appended to it, the first data line would give 2
// and 1 in place of 10 and 4.
TEST_F(HostRM, MemoryWorkFileLeftByAnInterruptedRunIsNotRead)
{
    root.write("/opt/kvo/zuv/data/zuv-mem.txt", esxtopMemorySample("2048", "1024"));
    root.write("/simhost/esxtop/batch.csv", esxtopMemorySample("10240", "4096"));
    HostResourceManager rm;
    EXPECT_EQ((std::vector<double>{10, 4}), rm.getTotalPhysicalMemory());
    struct stat st;
    EXPECT_NE(0, stat(root.at("/opt/kvo/zuv/data/zuv-mem.txt").c_str(), &st));
}

TEST_F(HostRM, MemoryFailuresReportZero)
{
    HostResourceManager rm;
    // esxtop fails (no sample): its empty output gives 0 and 0.
    unlink(root.at("/simhost/esxtop/batch.csv").c_str());
    // Failure cannot be told from a host without memory by the return value; both elements are
    // present and 0.
    EXPECT_EQ((std::vector<double>{0, 0}), rm.getTotalPhysicalMemory());
    // The work file cannot be made: the error, and 0 and 0.
    std::filesystem::remove_all(root.at("/opt/kvo/zuv/data"));
    // With its folder removed the work file cannot be created, which takes the error path before
    // any figures exist.
    EXPECT_EQ((std::vector<double>{0, 0}), rm.getTotalPhysicalMemory());
    EXPECT_NE(std::string::npos, zuvtest::ProcessLog::get().mainLog().find(
                                     "HOST_RM: Unable to fetch physical memory information.\n"));
}

// The rows depend on each other and must keep their order. The first failure warns, the second is
// only a debug line, the good third row re-arms the warning, the fourth warns again and the fifth
// is quiet. One missing value is enough to count as a failure.
TEST_F(HostRM, EsxtopFailuresAreWarnedWhenTheyStart)
{
    const std::string header = "\"(PDH-CSV 4.0) (UTC)(0)\",\"\\\\h\\Memory\\Machine MBytes\","
                               "\"\\\\h\\Memory\\Free MBytes\",\n";
    // The text stops at the bracket so that one prefix counts every variant, whatever the exit
    // status.
    const std::string line = "HOST_RM: Command esxtop gave no usable memory figures (";
    // In turn on one manager: the first failing run, and the first after a good one,
    // is a warning; the failing runs after it are debug lines.
    const struct {
        const char* what;
        const char* sample; // null: no sample, so esxtop fails
        bool withHeader;
        bool onPath;
        const char* logged; // null: nothing logged
        bool warned;
    } cases[] = {
        {"esxtop fails", nullptr, true, true, "exit status 1): total 0 MB, free 0 MB.", true},
        {"esxtop missing", "\"t\",\"8192\",\"4096\",\n", true, false, "exit status 127)", false},
        {"figures", "\"t\",\"8192\",\"4096\",\n", true, true, nullptr, false},
        {"output without the columns", "garbage\n", false, true,
         "exit status 0): total 0 MB, free 0 MB.", true},
        {"a value missing", "\"t\",\"8192\",\"\",\n", true, true,
         "exit status 0): total 8192 MB, free 0 MB.", false},
    };
    // Saved before the loop because one row shortens PATH; getenv may return null, which a string
    // cannot be built from.
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    HostResourceManager rm;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sample == nullptr)
            unlink(root.at("/simhost/esxtop/batch.csv").c_str());
        else
            root.write("/simhost/esxtop/batch.csv", (c.withHeader ? header : "") + c.sample);
        // With only the system folders on PATH the simulated esxtop is not found, and the shell
        // reports this as exit status 127.
        if (!c.onPath)
            setenv("PATH", "/usr/bin:/bin", 1);
        // Earlier tests may have logged the same line, so only the increase caused by this row is
        // checked.
        int warnings = countOf(zuvtest::ProcessLog::get().mainLog(), line);
        int debugLines = countOf(zuvtest::ProcessLog::get().debugLog(), line);
        rm.getTotalPhysicalMemory();
        // Restored straight after the call, so the next row finds the simulated tool again.
        setenv("PATH", path.c_str(), 1);
        std::string log = zuvtest::ProcessLog::get().mainLog();
        std::string debug = zuvtest::ProcessLog::get().debugLog();
        EXPECT_EQ(warnings + (c.warned ? 1 : 0), countOf(log, line));
        // A row with no expected text must add nothing to either log.
        EXPECT_EQ(debugLines + (c.logged != nullptr && !c.warned ? 1 : 0), countOf(debug, line));
        if (c.logged != nullptr) {
            EXPECT_NE(std::string::npos, (c.warned ? log : debug).find(line + c.logged));
        }
    }
}

TEST_F(HostRM, HostItemOfAFixedHost)
{
    // Host name and description come from the machine running the test, so the expected text is
    // put together from uname and not written out.
    struct utsname u;
    ASSERT_EQ(0, uname(&u));
    std::string description = std::string(u.sysname) + " " + u.nodename + " " + u.release + " " +
                              u.version + " " + u.machine;
    Json::Value expected;
    // Json::Value keeps object members sorted by name, which fixes the order of the keys here. The
    // loopback interface is absent from the addresses, and the day is printed without padding.
    std::string expectedText =
        "{\"CollectionInfo\":{\"CollectionFrequencyMin\":1440,\"CollectionType\":\"Kelmora\","
        "\"LastCollection\":\"Mar 7 09:05:03\"},\"HostOSInfo\":{\"HostName\":\"" +
        std::string(u.nodename) +
        "\",\"IPv4Addresses\":[{\"Address\":\"10.0.0.5\"},{\"Address\":\"10.0.1.7\"}],"
        "\"OSDescription\":\"" +
        description +
        "\",\"OSMemorySummary\":{\"TotalFreeSystemMemoryGiB\":294.0,"
        "\"TotalSystemMemoryGiB\":383.0},\"OSName\":\"VMwareESXi\",\"OSType\":104,"
        "\"OSVersion\":\"7.0.3\"}}";

    HostResourceManager rm;
    rm.cacheBuild();
    std::vector<Json::Value> items;
    EXPECT_EQ(0, rm.getInventoryJsonObject(items));
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(expectedText, compact(items[0]));
    // A whole number of GiB must still be stored as a double, which is why the text above shows
    // 383.0.
    EXPECT_TRUE(items[0]["HostOSInfo"]["OSMemorySummary"]["TotalSystemMemoryGiB"].isDouble());
    // The first address that is not loopback is the primary one, in the order of the interface
    // list.
    EXPECT_EQ("10.0.0.5", zuvUtils::getPrimaryIPAddress());

    // A second build leaves one item, with its own values; without an address the list
    // holds the bare loopback text.
    g_interfaces = {{"lo", "127.0.0.1"}};
    // Moving the clock by 61 s changes both minute and second, from 09:05:03 to 09:06:04, so a
    // stale time would show.
    g_now += 61;
    rm.cacheBuild();
    EXPECT_EQ(0, rm.getInventoryJsonObject(items));
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ("[\"127.0.0.1\"]", compact(items[0]["HostOSInfo"]["IPv4Addresses"]));
    EXPECT_EQ("Mar 7 09:06:04", items[0]["CollectionInfo"]["LastCollection"].asString());

    // Unused host fields never reach the item; an unknown collection type gives null.
    rm.hostInfo[0].setKernelCmdLine("quiet");
    rm.hostInfo[0].setCrashKernelMemBytes(42);
    rm.collectionInfo.setCollectionType("Other");
    // Builds the item again from the members just changed, without collecting from the host, so
    // the edits above survive.
    rm.createJsonStringUsingJsonCpp();
    ASSERT_EQ(1u, rm.HostInventory.size());
    EXPECT_TRUE(rm.HostInventory[0]["CollectionInfo"].isNull());
    EXPECT_EQ((std::vector<std::string>{"HostName", "IPv4Addresses", "OSDescription",
                                        "OSMemorySummary", "OSName", "OSType", "OSVersion"}),
              rm.HostInventory[0]["HostOSInfo"].getMemberNames());
}

// getInventoryJsonObject returns 0 with the current item, or 1 with the previous copy while a
// build is under way. getHostInventory has no previous copy to offer and gives an empty list
// during a build.
TEST_F(HostRM, ReadersBeforeAndDuringABuild)
{
    HostResourceManager rm;
    // The leftover entry shows that the output is emptied even when there is nothing to return.
    std::vector<Json::Value> items{Json::Value("stale")};
    EXPECT_EQ(0, rm.getInventoryJsonObject(items)); // no build started yet
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(rm.getHostInventory().empty());

    rm.cacheBuild();
    std::vector<Json::Value> first;
    ASSERT_EQ(0, rm.getInventoryJsonObject(first));
    // The two builds need different times, otherwise the previous and the current item would be
    // equal and the checks below could not tell them apart.
    g_now += 61;
    rm.cacheBuild(); // the previous copy is now the first build's item
    {
        // A build that holds the cache lock: readers get the previous copy at once.
        std::lock_guard<std::mutex> building(HostResourceManager::mlock);
        // The lock is held by this same thread, so a reader that waited for the mutex would never
        // come back.
        EXPECT_EQ(1, rm.getInventoryJsonObject(items));
        EXPECT_EQ(first, items);
        EXPECT_TRUE(rm.getHostInventory().empty());
    }
    // The flag alone, with the lock free, must lead to the same answer as a held lock.
    HostResourceManager::_cacheBuildInProgress.store(true);
    EXPECT_EQ(1, rm.getInventoryJsonObject(items));
    EXPECT_EQ(first, items);
    HostResourceManager::_cacheBuildInProgress.store(false);
    EXPECT_EQ(0, rm.getInventoryJsonObject(items));
    EXPECT_EQ("Mar 7 09:06:04", items[0]["CollectionInfo"]["LastCollection"].asString());
    EXPECT_EQ(1u, rm.getHostInventory().size());

    // A fresh manager mid-build before its first build completed: 1 and nothing.
    HostResourceManager fresh;
    HostResourceManager::_cacheBuildInProgress.store(true);
    EXPECT_EQ(1, fresh.getInventoryJsonObject(items));
    EXPECT_TRUE(items.empty());
    // The flag is class-wide, so leaving it set would make every later manager look as if it were
    // building.
    HostResourceManager::_cacheBuildInProgress.store(false);
}

TEST_F(HostRM, IsRunningBeforeAnyBuildTriesThreeTimes)
{
    HostResourceManager rm;
    // Remembering the size lets the checks below look only at what this call logs.
    size_t before = zuvtest::ProcessLog::get().mainLog().size();
    EXPECT_FALSE(rm.isRunning());
    std::string log = zuvtest::ProcessLog::get().mainLog().substr(before);
    // The attempts are numbered from 0, and each must be logged exactly once.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(1, countOf(log, "HOST_RM: _cacheBuildInProgress = 0,HostInventory.size() =0,"
                                  "retryCount =" +
                                      std::to_string(i) + "\n"))
            << i;
    }
    // One completed build is enough for isRunning to answer true.
    rm.cacheBuild();
    EXPECT_TRUE(rm.isRunning());
}

// A check with 7 does not arm the push, a check with 8 does while the cache is not ready. The next
// build then sends one push request and disarms it, so a further build sends none.
TEST_F(HostRM, ArmedAtTheLastReadinessCheckPushesOnce)
{
    HostResourceManager rm;
    int pushes = zuvtest::pushRequests();
    EXPECT_FALSE(rm.isInventoryReady(7));
    EXPECT_FALSE(rm.pushWhenReady.load());
    EXPECT_FALSE(rm.isInventoryReady(8));
    EXPECT_TRUE(rm.pushWhenReady.load());
    rm.cacheBuild();
    EXPECT_EQ(pushes + 1, zuvtest::pushRequests());
    EXPECT_FALSE(rm.pushWhenReady.load());
    // Once the cache is ready, the same last check returns true and must not arm another push.
    EXPECT_TRUE(rm.isInventoryReady(8));
    EXPECT_FALSE(rm.pushWhenReady.load());
    rm.cacheBuild();
    EXPECT_EQ(pushes + 1, zuvtest::pushRequests());
    EXPECT_NE(std::string::npos,
              zuvtest::ProcessLog::get().mainLog().find("HOST_RM: Host cache ready 1"));
}

// The registered handler sends its event without filling the shared manager, whose inventory and
// host list must stay empty. That holds only while no other test in this process builds on the
// singleton.
TEST_F(HostRM, TestEventOnATemporaryManager)
{
    HostResourceManager* singleton = HostResourceManager::getInstance();
    zuvFactory factory;
    EXPECT_EQ(singleton, factory.createInstance(1));
    ZUVServer::TestEventHandler handler = zuvtest::testEventHandler(2);
    ASSERT_NE(nullptr, handler);

    zuvtest::clearEvents();
    handler(356, "FFFFFFFFFFFFFFFF");
    auto events = zuvtest::events();
    ASSERT_EQ(1u, events.size());
    const zuvEvent& e = events[0];
    EXPECT_EQ(356, e.getEventID());
    EXPECT_EQ("Host", e.getModuleName());
    // A test event names a different source from the ZUV used for real boot events.
    EXPECT_EQ("ZUV-CLI", e.getSource());
    EXPECT_EQ("NotApplicable", e.getPhyLoc());
    EXPECT_EQ("Not-Available", e.getPartNum());
    EXPECT_FALSE(e.getisServiceEvent());
    EXPECT_TRUE(e.getVariableData().isNull());
    // The time comes from the fixture's fixed clock, formatted in UTC.
    EXPECT_EQ("2024-03-07 09:05:03", e.getEventTime());
    EXPECT_TRUE(singleton->HostInventory.empty());
    EXPECT_TRUE(singleton->hostInfo.empty());
}
