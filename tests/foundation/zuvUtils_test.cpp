/*
 * Checks the host-information helpers against inputs the tests control: scripted interface lists
 * and a fixed clock put in through function pointers, and files and canned command output written
 * under a temporary root. Most tests walk a table of inputs and expected results, naming the case
 * in a trace so that a failure points to its row. The helpers keep the primary address, the OS
 * name and the GeoID map for the life of the process, so what one test leaves behind is seen by
 * the next, and several tests depend on their place in the file. Log checks search one log shared
 * by the whole run, which is why some of them first take a count or a size and compare against it.
 */
#include "foundation/zuvUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/zuvTestHook.h"
#include "tests/support/logSink.h"
#include "tests/support/testRoot.h"

namespace {

using Strings = std::vector<std::string>;

// Every test of this file reads the time in UTC and logs to the process's file log.
class UtcEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // The last argument replaces a TZ inherited from the runner, and tzset makes the C library
        // take it up. Expected texts are built from UTC moments, so another zone would shift each
        // of them.
        setenv("TZ", "UTC", 1);
        tzset();
        zuvtest::ProcessLog::get();
    }
};
// Registered during static initialisation, before the tests are run. The framework takes ownership
// of the object and deletes it, so nothing here may do so.
const testing::Environment* const kEnv = testing::AddGlobalTestEnvironment(new UtcEnvironment);

// Turns calendar fields into seconds since the epoch. struct tm counts years from 1900 and months
// from 0, so 2024 and 3 become 124 and 2. timegm reads the fields as UTC whatever TZ says, which
// keeps expected values independent of the zone setting.
time_t utc(int y, int mo, int d, int h, int mi, int s)
{
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

// ------------------------------------------------------------ interface list

// A scripted interface list: each entry a name and an IPv4 address (empty: an entry
// without an address, as interfaces without one appear).
struct FakeInterfaces {
    // What the next scan will report, in this order. A test replaces it before calling the helper;
    // nothing resets it between tests.
    static std::vector<std::pair<std::string, std::string>> entries;
    static bool fail;
    // The nodes, addresses and names point into one another, so they live in deques: push_back on
    // a deque leaves existing elements where they are. A vector could reallocate while the list is
    // being built and leave ifa_next, ifa_addr and ifa_name dangling.
    static std::deque<struct ifaddrs> nodes;
    static std::deque<struct sockaddr_in> addrs;
    static std::deque<std::string> names;

    // Has the signature of getifaddrs, so it can be assigned to the reader pointer. It builds the
    // linked list in static storage, so each successful call invalidates the list handed out
    // before; two scans must not overlap. On scripted failure it returns -1 and leaves *out
    // untouched.
    static int read(struct ifaddrs** out)
    {
        if (fail)
            return -1;
        nodes.clear();
        addrs.clear();
        names.clear();
        struct ifaddrs* prev = nullptr;
        for (const auto& e : entries) {
            // The empty initialiser zeroes the node, so ifa_next and ifa_addr are null unless set
            // below. That ends the list at the last node and marks an entry without an address.
            nodes.push_back({});
            struct ifaddrs* node = &nodes.back();
            names.push_back(e.first);
            node->ifa_name = const_cast<char*>(names.back().c_str());
            if (!e.second.empty()) {
                addrs.push_back({});
                addrs.back().sin_family = AF_INET;
                inet_pton(AF_INET, e.second.c_str(), &addrs.back().sin_addr);
                node->ifa_addr = reinterpret_cast<struct sockaddr*>(&addrs.back());
            }
            if (prev != nullptr)
                prev->ifa_next = node;
            prev = node;
        }
        *out = nodes.empty() ? nullptr : &nodes.front();
        return 0;
    }
    // Does nothing because the deques own the nodes. Handing them to freeifaddrs would free memory
    // it did not allocate.
    static void release(struct ifaddrs*) {}
};
std::vector<std::pair<std::string, std::string>> FakeInterfaces::entries;
bool FakeInterfaces::fail = false;
std::deque<struct ifaddrs> FakeInterfaces::nodes;
std::deque<struct sockaddr_in> FakeInterfaces::addrs;
std::deque<std::string> FakeInterfaces::names;

// Puts the scripted list in place of the system calls for one test and restores them afterwards,
// so later tests see the real interfaces. Reader and release are swapped as a pair, since each
// release function fits only the lists of its own reader.
class IPv4 : public testing::Test {
protected:
    void SetUp() override
    {
        zuvUtils::interfaceListReader = FakeInterfaces::read;
        zuvUtils::interfaceListRelease = FakeInterfaces::release;
        FakeInterfaces::fail = false;
    }
    void TearDown() override
    {
        zuvUtils::interfaceListReader = getifaddrs;
        zuvUtils::interfaceListRelease = freeifaddrs;
    }
};

} // namespace

// Runs first in this file: the address strings are still empty here.
TEST_F(IPv4, PrimaryBeforeAnyRefreshScansOnce)
{
    FakeInterfaces::entries = {{"lo", "127.0.0.1"}, {"vmk0", "10.0.0.5"}, {"vmk1", "10.0.1.7"}};
    EXPECT_EQ("10.0.0.5", zuvUtils::getPrimaryIPAddress());
    FakeInterfaces::entries = {{"vmk1", "10.0.1.7"}};
    EXPECT_EQ("10.0.0.5", zuvUtils::getPrimaryIPAddress()); // kept until the next refresh
}

TEST_F(IPv4, RefreshTransitions)
{
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> interfaces;
        bool fail;
        Strings list;
        const char* primary;
    } steps[] = {
        {"loopback skipped",
         {{"lo", "127.0.0.1"}, {"vmk0", "10.0.0.5"}, {"vmk1", "10.0.1.7"}},
         false,
         {"10.0.0.5", "10.0.1.7"},
         "10.0.0.5"},
        {"vmk0 loses its address",
         {{"lo", "127.0.0.1"}, {"vmk0", ""}, {"vmk1", "10.0.1.7"}},
         false,
         {"10.0.1.7"},
         "10.0.1.7"},
        {"the first address leads again",
         {{"vmk0", "10.0.0.5"}, {"vmk1", "10.0.1.7"}},
         false,
         {"10.0.0.5", "10.0.1.7"},
         "10.0.0.5"},
        {"loopback address on another name", {{"vmk9", "127.0.0.1"}}, false, {}, "127.0.0.1"},
        {"only loopback", {{"lo", "127.0.0.1"}}, false, {}, "127.0.0.1"},
        {"scan fails", {{"vmk0", "10.0.0.5"}}, true, {}, "127.0.0.1"},
        {"no interfaces", {}, false, {}, "127.0.0.1"},
        {"back", {{"vmnic0", "192.168.10.20"}}, false, {"192.168.10.20"}, "192.168.10.20"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        FakeInterfaces::entries = s.interfaces;
        FakeInterfaces::fail = s.fail;
        // The refresh must come before the primary is read: it returns the new list and also sets
        // the primary from its first entry.
        EXPECT_EQ(s.list, zuvUtils::updateAndFetchIPAddresses());
        EXPECT_EQ(s.primary, zuvUtils::getPrimaryIPAddress());
    }
    // A plain scan leaves the primary address alone.
    FakeInterfaces::entries = {{"vmk0", "10.0.0.9"}};
    EXPECT_EQ(Strings{"10.0.0.9"}, zuvUtils::getIPAddresses());
    EXPECT_EQ("192.168.10.20", zuvUtils::getPrimaryIPAddress());
    EXPECT_EQ(1, zuvUtils::setPrimaryIPAddress({}));
    EXPECT_EQ("127.0.0.1", zuvUtils::getPrimaryIPAddress());
}

TEST(ZuvUtils, Ipv4AddressTest)
{
    const struct {
        const char* text;
        bool ok;
    } cases[] = {{"10.0.0.5", true},  {"0.0.0.0", false},  {"256.1.1.1", false},
                 {"10.0.0", false},   {"", false},         {"::1", false},
                 {"127.0.0.1", true}, {"10.0.0.5 ", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.ok, zuvUtils::is_ipv4_address(c.text));
    }
}

// ------------------------------------------------------------ identity

TEST(ZuvUtils, OSNameFromLocalcliIsCachedOnceFound)
{
    // Needs an empty name cache and does not clear it, so no earlier test in the process may have
    // found a name.
    zuvtest::TestRoot root;
    EXPECT_EQ("", zuvUtils::readHostOSName()); // no such command data: nothing cached
    root.write("/simhost/localcli/system-version-get.txt",
               "   Product: VMware ESXi\n   Version: 7.0.3\n   Build: Releasebuild-21930508\n");
    // Blanks inside the value are removed as well, so "VMware ESXi" is returned as one word.
    EXPECT_EQ("VMwareESXi", zuvUtils::readHostOSName());
    root.write("/simhost/localcli/system-version-get.txt", "   Product: Other OS\n");
    EXPECT_EQ("VMwareESXi", zuvUtils::readHostOSName());
}

// Follows the name through no output, an empty value, a found value and the cached value, checking
// at each stage which log grew. The reset at the start drops the name cached by the test before;
// the one at the end keeps "Hypervisor" from reaching later tests.
TEST(ZuvUtils, OSNameRunsWithoutAValueAreWarnedOnce)
{
    zuvtest::TestRoot root; // no command data yet: localcli fails, grep finds nothing
    zuvTestHook::resetState();
    // Stops at the opening parenthesis so that it matches the message with any exit status; the
    // status is checked separately.
    const std::string line =
        "Command \"localcli system version get | grep -i Product\" gave no usable value (";
    auto count = [&](const std::string& log) {
        int n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    };
    const zuvtest::ProcessLog& logs = zuvtest::ProcessLog::get();
    // Earlier tests may have logged the same message, so only the growth from here on counts.
    const int warnings = count(logs.mainLog());
    const int debugLines = count(logs.debugLog());
    EXPECT_EQ("", zuvUtils::readHostOSName());
    EXPECT_EQ(warnings + 1, count(logs.mainLog()));
    // The status of a pipeline is that of its last command, and grep exits with 1 when no line
    // matches.
    EXPECT_NE(std::string::npos, logs.mainLog().find(line + "exit status 1)."));

    // Still no value: run again, told at debug level only.
    root.write("/simhost/localcli/system-version-get.txt", "   Product:\n   Version: 8.0\n");
    // The line "Product:" does match, so grep exits with 0, but nothing follows the colon. An exit
    // status of 0 alone therefore does not make a usable value.
    EXPECT_EQ("", zuvUtils::readHostOSName());
    EXPECT_EQ(warnings + 1, count(logs.mainLog()));
    // Just one more debug line since the start, so the first run's warning went to the main log
    // alone.
    EXPECT_EQ(debugLines + 1, count(logs.debugLog()));
    EXPECT_NE(std::string::npos, logs.debugLog().find(line + "exit status 0)."));

    root.write("/simhost/localcli/system-version-get.txt", "   Product: Hypervisor\n");
    EXPECT_EQ("Hypervisor", zuvUtils::readHostOSName());
    root.write("/simhost/localcli/system-version-get.txt", "   Product: Other\n");
    EXPECT_EQ("Hypervisor", zuvUtils::readHostOSName()); // cached: not run again
    EXPECT_EQ(warnings + 1, count(logs.mainLog()));
    EXPECT_EQ(debugLines + 1, count(logs.debugLog()));
    zuvTestHook::resetState();
}

TEST(ZuvUtils, OSVersionKeepsTextAfterTheFirstColon)
{
    zuvtest::TestRoot root;
    root.copyTree("sim/hosts/default");
    EXPECT_EQ("7.0.3", zuvUtils::readHostOSVersion());
    // An output without a colon keeps all of it, blanks removed (in a fresh process of
    // this test alone, as the name cache may be filled).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style the child runs the test binary again with this test only, so its
    // name cache starts empty. The result comes back as the exit status, 0 for a match.
    EXPECT_EXIT(
        {
            root.write("/simhost/localcli/system-version-get.txt",
                       "   Product VMware ESXi\n   Version: 8.0\n");
            bool colonless = zuvUtils::readHostOSName() == "ProductVMwareESXi";
            _exit(colonless ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ZuvUtils, HostNameAndDescriptionFromUname)
{
    // The expected texts come from the same system call on the running machine, so the test holds
    // on any host.
    struct utsname u;
    ASSERT_EQ(0, uname(&u));
    EXPECT_EQ(u.nodename, zuvUtils::readHostName());
    EXPECT_EQ(std::string(u.sysname) + " " + u.nodename + " " + u.release + " " + u.version + " " +
                  u.machine,
              zuvUtils::readHostOSDescription());
    int type = 0;
    EXPECT_EQ(1, zuvUtils::getOSType(type));
    EXPECT_EQ(104, type);
}

// ------------------------------------------------------------ time

namespace {
time_t g_fixedNow = 0;
// Keeps the contract of time(): the moment is returned and also stored through the pointer when it
// is not null, so either way of calling it works.
time_t fixedClock(time_t* out)
{
    if (out != nullptr)
        *out = g_fixedNow;
    return g_fixedNow;
}
} // namespace

TEST(ZuvUtils, TimeStampFormats)
{
    // The two formats treat small days differently: 7 March is "Mar 7" without padding in the
    // first and "03-07" in the second. Hours, minutes and seconds have two digits in both.
    const struct {
        time_t now;
        const char* dateTime;
        const char* time;
    } cases[] = {
        {utc(2024, 3, 7, 9, 5, 3), "Mar 7 09:05:03", "2024-03-07 09:05:03"},
        {utc(2024, 12, 17, 23, 45, 10), "Dec 17 23:45:10", "2024-12-17 23:45:10"},
        {utc(2025, 1, 1, 0, 0, 0), "Jan 1 00:00:00", "2025-01-01 00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dateTime);
        g_fixedNow = c.now;
        zuvUtils::timeReader = fixedClock;
        EXPECT_EQ(c.dateTime, zuvUtils::getDateTime());
        EXPECT_EQ(c.time, zuvUtils::getTime());
        // Restored within each round, so the real clock is back when the loop ends. EXPECT
        // failures do not leave the loop early.
        zuvUtils::timeReader = time;
    }
}

TEST(ZuvUtils, ToEpocReadsFixedFields)
{
    // Digits are taken by position and the separators are not checked, so slashes and a blank work
    // too. Something must follow the seconds: the 19 characters of "2019-06-10T20:19:38" give 0,
    // while a closing Z makes them valid. Fractions of a second are dropped.
    const struct {
        const char* stamp;
        long epoch; // 0: malformed
    } cases[] = {
        {"2019-06-10T20:19:38Z", utc(2019, 6, 10, 20, 19, 38)},
        {"2025-09-18T02:45:00.360Z", utc(2025, 9, 18, 2, 45, 0)},
        {"2019/06/10 20:19:38 x", utc(2019, 6, 10, 20, 19, 38)},
        {"2019-06-10T20:19:38", 0},
        {"", 0},
        {"abcd-06-10T20:19:38Z", 0},
        {"2019-xx-10T20:19:38Z", 0},
        {"2019-06-10T20:19:--Z", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        // Remembers where the log ends, so that a message from an earlier malformed stamp is not
        // taken for this one's.
        size_t before = zuvtest::ProcessLog::get().debugLog().size();
        EXPECT_EQ(c.epoch, zuvUtils::toEpoc(c.stamp));
        bool logged = zuvtest::ProcessLog::get().debugSince(before).find(
                          "ZUV_UTILS: Invalid time stamp format.") != std::string::npos;
        EXPECT_EQ(c.epoch == 0, logged);
    }
}

TEST(ZuvUtils, BootAndShutdownTimesFromSummaryLog)
{
    // A value no case expects from a parsed line, so finding it afterwards proves that the helper
    // left the output alone.
    constexpr long kUnset = -7;
    // Without a matching line lastBoot and lastShutdown keep their old value, but previousBoot is
    // set to 0. In the first case the boot line without "bootstop" still counts, and the power-off
    // of 19 December does not move lastShutdown, which stays at the reboot of 20 November. A boot
    // line with a malformed stamp is still found and gives 0, not the unset value.
    const struct {
        const char* what;
        const char* log; // nullptr: no summary log at all
        long lastBoot;
        long previousBoot;
        long lastShutdown;
    } cases[] = {
        {"several boots, every line form",
         "2026-11-02T08:14:51Z bootstop: Host has booted\n"
         "2026-11-02T09:00:00Z heartbeat: up 0d0h45m9s, 0 VMs; [] []\n"
         "2026-11-20T22:41:07Z bootstop: Host is rebooting\n"
         "2026-11-20T22:47:33Z bootstop: Host has booted\n"
         "2026-12-19T03:05:12.418Z bootstop[2101877]: Host is powering off\n"
         "2026-12-19T03:19:40.002Z Host has booted\n"
         "2026-12-19T04:00:00.360Z heartbeat[2100417]: up 0d0h40m20s, 6 VMs; [] []\n",
         utc(2026, 12, 19, 3, 19, 40), utc(2026, 11, 20, 22, 47, 33), utc(2026, 11, 20, 22, 41, 7)},
        {"one boot, one reboot with a process id",
         "2026-01-05T10:00:00Z bootstop: Host has booted\n"
         "2026-01-06T10:00:00Z bootstop[17]: Host is rebooting\n",
         utc(2026, 1, 5, 10, 0, 0), 0, utc(2026, 1, 6, 10, 0, 0)},
        {"no boot or shutdown lines", "2026-01-05T11:00:00Z heartbeat: up 1h\n", kUnset, 0, kUnset},
        {"empty log", "", kUnset, 0, kUnset},
        {"no log", nullptr, kUnset, 0, kUnset},
        {"malformed stamp", "2026-01-05T10:00:00 bootstop: Host has booted\n", 0, 0, kUnset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case, so the case without a log does not find the previous one's.
        zuvtest::TestRoot root;
        if (c.log != nullptr)
            root.write("/var/log/vmksummary.log", c.log);
        long lastBoot = kUnset, previousBoot = kUnset, lastShutdown = kUnset;
        // Both calls return 0 even when the log is absent, so the return value does not tell
        // whether a time was found.
        EXPECT_EQ(0, zuvUtils::fetchSystemBootTime(lastBoot, previousBoot));
        EXPECT_EQ(0, zuvUtils::fetchSystemShutdownTime(lastShutdown));
        EXPECT_EQ(c.lastBoot, lastBoot);
        EXPECT_EQ(c.previousBoot, previousBoot);
        EXPECT_EQ(c.lastShutdown, lastShutdown);
    }
}

TEST(ZuvUtils, SummaryLogPathWithShellCharactersStaysOnePath)
{
    zuvtest::TestRoot outer;
    // A quote, a blank and a command substitution in one folder name. If the shell split or
    // expanded the path, the log would not be found and lastBoot would stay 0.
    std::string odd = outer.path() + "/it's $(touch x) root";
    std::filesystem::create_directories(odd + "/var/log");
    {
        // The inner block closes the stream, which writes the line to disk before the helper reads
        // it.
        std::ofstream out(odd + "/var/log/vmksummary.log");
        out << "2026-01-05T10:00:00Z bootstop: Host has booted\n";
    }
    setenv("ZUV_ROOT", odd.c_str(), 1);
    long lastBoot = 0, previousBoot = 0;
    EXPECT_EQ(0, zuvUtils::fetchSystemBootTime(lastBoot, previousBoot));
    // Points the root back at the outer folder before that object is destroyed.
    setenv("ZUV_ROOT", outer.path().c_str(), 1);
    EXPECT_EQ(utc(2026, 1, 5, 10, 0, 0), lastBoot);
}

// ------------------------------------------------------------ GeoID map

TEST(ZuvUtils, GeoIDMapOfTheDefaultHost)
{
    zuvtest::TestRoot root;
    root.copyTree("sim/hosts/default");
    zuvUtils::initGeoIDMap();
    // The parts are the texts between "r" and "i", between "i" and "s", and after "s". The key is
    // the full address with its function number: 5e:00.0 and 5e:00.1 have entries of their own,
    // and "0000:03:00" finds nothing.
    const struct {
        const char* address;
        const char* geoID;
        Strings parts;
    } cases[] = {
        {"0000:03:00.0", "r001i05s03", {"001", "05", "03"}},
        {"0000:5e:00.0", "r001i05s01", {"001", "05", "01"}},
        {"0000:5e:00.1", "r001i05s01", {"001", "05", "01"}},
        {"0000:19:00.0", "NotAvailable", {}}, // plain slot description
        {"0000:00:1f.4", "NotAvailable", {}}, // free text containing " r"
        {"0000:00:17.0", "NotAvailable", {}}, // empty slot description
        {"s00000003.00", "NotAvailable", {}}, // a bus address of the device layer
        {"0000:03:00", "NotAvailable", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(c.geoID, zuvUtils::getGeoIDStr(c.address));
        EXPECT_EQ(c.parts, zuvUtils::getGeoIDInfo(c.address));
    }
    struct stat st;
    // A non-zero result means that the file does not exist, so loading the map leaves no topology
    // file behind.
    EXPECT_NE(0, stat(root.at("/opt/kvo/zuv/data/zuv_topology.txt").c_str(), &st));
    EXPECT_NE(std::string::npos,
              zuvtest::ProcessLog::get().debugLog().find("0000:03:00.0       r001i05s03"));
}

TEST(ZuvUtils, GeoIDMapPairingRules)
{
    zuvtest::TestRoot root;
    root.mkdirs("/opt/kvo/zuv/data");
    // Replaces the listing and reads it into the same map, so the loads below build on one
    // another.
    auto load = [&](const std::string& listing) {
        root.write("/simhost/localcli/hardware-pci-list.txt", listing);
        zuvUtils::initGeoIDMap();
    };
    load("0000:a1:00.0\n"
         "   Address: 0000:a1:00.0\n"
         "   Slot Description: r002i10s04\n"
         "\n"
         "0000:a2:00.0\n"
         "   Address: 0000:a2:00.0\n"
         "   Slot Description: r12s4\n"
         "\n"
         "0000:a3:00.0\n"
         "   Address: 0000:a3:00.0\n"
         "   Slot Description: r7i3\n"
         "\n"
         "0000:a4:00.0\n"
         "   Address: 0000:a4:00.0\n"
         "   Slot Description: CPU1 SLOT2 PCI-E 3.0 X4 (IN X8 SLOT)\n"
         "\n"
         "0000:a5:00.0\n"
         "   Address: 0000:a5:00.0\n"
         "   Device Layer Bus Address: s000000a5.00\n"
         "   Slot Description: r003i01s02\n");
    // Missing markers follow the rules of getSubStr. For "r12s4" the cut from "r" finds no "i" and
    // runs to the end, "12s4"; the cut from "i" to "s" starts at 0, "r12". For "r7i3" the last cut
    // finds no "s" and returns the whole text. The device layer address between the two lines of
    // a5 neither replaces its address nor becomes a key.
    const struct {
        const char* address;
        const char* geoID;
        Strings parts;
    } cases[] = {
        {"0000:a1:00.0", "r002i10s04", {"002", "10", "04"}},
        {"0000:a2:00.0", "r12s4", {"12s4", "r12", "4"}}, // no "i"
        {"0000:a3:00.0", "r7i3", {"7", "3", "r7i3"}},    // no "s"
        {"0000:a4:00.0", "NotAvailable", {}},
        {"0000:a5:00.0", "r003i01s02", {"003", "01", "02"}},
        {"s000000a5.00", "NotAvailable", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(c.geoID, zuvUtils::getGeoIDStr(c.address));
        EXPECT_EQ(c.parts, zuvUtils::getGeoIDInfo(c.address));
    }

    // Entries are added to the map; a later listing replaces a value it names again.
    load("0000:a1:00.0\n   Address: 0000:a1:00.0\n   Slot Description: r002i10s09\n");
    EXPECT_EQ("r002i10s09", zuvUtils::getGeoIDStr("0000:a1:00.0"));
    EXPECT_EQ("r003i01s02", zuvUtils::getGeoIDStr("0000:a5:00.0"));

    // A listing that does not start with an address is not read.
    size_t before = zuvtest::ProcessLog::get().debugLog().size();
    load("   Slot Description: r009i09s09\n   Address: 0000:b1:00.0\n"
         "   Slot Description: r009i09s08\n");
    // The whole listing is dropped, including the complete pair for b1 after the stray first line.
    EXPECT_EQ("NotAvailable", zuvUtils::getGeoIDStr("0000:b1:00.0"));
    EXPECT_NE(std::string::npos, zuvtest::ProcessLog::get().debugSince(before).find(
                                     "ZUV_UTILS: Unable to find topology information."));

    // A description waits for the next address when no pair was stored in between.
    load("   Address: 0000:c1:00.0\n   Slot Description: none\n   Slot Description: r004i02s01\n"
         "   Address: 0000:c2:00.0\n");
    // The description "none" stores nothing and leaves c1 in hand, so the next description goes to
    // c1. Nothing follows c2, so it gets no entry.
    EXPECT_EQ("r004i02s01", zuvUtils::getGeoIDStr("0000:c1:00.0"));
    EXPECT_EQ("NotAvailable", zuvUtils::getGeoIDStr("0000:c2:00.0"));
}

TEST(ZuvUtils, GeoIDMapCommandFailureLeavesTheMap)
{
    zuvtest::TestRoot root; // no localcli data: the command fails
    root.mkdirs("/opt/kvo/zuv/data");
    // Read from the map as earlier tests left it, so the comparison holds whether this test runs
    // after them or alone.
    std::string before = zuvUtils::getGeoIDStr("0000:03:00.0");
    zuvUtils::initGeoIDMap();
    EXPECT_EQ(before, zuvUtils::getGeoIDStr("0000:03:00.0"));
    EXPECT_EQ("NotAvailable", zuvUtils::getGeoIDStr("0000:e1:00.0"));
    EXPECT_TRUE(zuvUtils::getGeoIDInfo("0000:e1:00.0").empty());
    EXPECT_NE(
        std::string::npos,
        zuvtest::ProcessLog::get().mainLog().find("[ERROR]   ")); // the message's own line follows
    EXPECT_NE(std::string::npos,
              zuvtest::ProcessLog::get().mainLog().find(
                  "ZUV_UTILS: Error occurred in gathering topology information."));
    struct stat st;
    EXPECT_NE(0, stat(root.at("/opt/kvo/zuv/data/zuv_topology.txt").c_str(), &st));
}

TEST(ZuvUtils, SubStrCutsBetweenMarkers)
{
    // With both markers present the cut starts after the first and stops before the second: in
    // "r001i05s03" the "i" is at 4 and the "s" at 7, so positions 5 and 6 give "05". In the last
    // row "03" ends the text, so nothing is left to cut.
    const struct {
        const char* start;
        const char* end;
        const char* text;
        const char* cut;
    } cases[] = {
        {"r", "i", "r001i05s03", "001"},
        {"i", "s", "r001i05s03", "05"},
        {"x", "i", "r001i05s03", "r001"},      // no start: cut from 0
        {"r", "x", "r001i05s03", "001i05s03"}, // no end: to the end
        {"s", "r", "r001i05s03", "03"},        // end before start: rest after start
        {"r", "i", "", ""},
        {"03", "", "r001i05s03", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + "|" + c.end + "|" + c.text);
        EXPECT_EQ(c.cut, zuvUtils::getSubStr(c.start, c.end, c.text));
    }
}

// ------------------------------------------------------------ text and folders

TEST(ZuvUtils, TrimExtraSpaces)
{
    // Only blanks, and a newline at the end, are trimmed; tabs stay, even where a blank before
    // them goes. Blanks between words are kept.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  ab  \n", "ab"}, {"  ", ""},      {"\t", "\t"},     {"", ""},
        {" ", ""},          {"a b ", "a b"}, {"\tab", "\tab"}, {" \tab", "\tab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.in + "]");
        // Starts with other text to show that the output is overwritten even when the result is
        // empty.
        std::string out = "stale";
        zuvUtils::trimExtraSpaces(c.in, out);
        EXPECT_EQ(c.out, out);
    }
}

TEST(ZuvUtils, DirectoryListings)
{
    zuvtest::TestRoot root;
    root.mkdirs("/sys/bus/pci/devices/0000:03:00.0");
    root.mkdirs("/sys/bus/pci/devices/0000:00:17.0");
    root.mkdirs("/sys/bus/pci/devices/pci_bus");
    root.mkdirs("/sys/bus/usb");
    ASSERT_EQ(0, symlink("pci", root.at("/sys/bus/link").c_str()));

    Strings out;
    // The returned count includes "." and "..", which are left out of the list: three names give
    // 5. The list comes back sorted, and the path works without a leading slash.
    EXPECT_EQ(5, zuvUtils::dirList("sys/bus", out));
    EXPECT_EQ((Strings{"link", "pci", "usb"}), out);
    out.clear();
    // A link to a folder is listed by name above but not followed when it is the folder asked for:
    // the count is 0, while a missing folder gives -1.
    EXPECT_EQ(0, zuvUtils::dirList("/sys/bus/link", out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(-1, zuvUtils::dirList("/sys/none", out));
    // The count covers pci_bus as well, but only names in the form of a PCI address reach the
    // list.
    EXPECT_EQ(5, zuvUtils::dirPciList("/sys/bus/pci/devices", out));
    EXPECT_EQ((Strings{"0000:00:17.0", "0000:03:00.0"}), out);
}

TEST(ZuvUtils, LineFromFile)
{
    zuvtest::TestRoot root;
    root.write("/etc/x.txt", "alpha\nbeta one\nbeta two\nlast");
    // The first matching line wins and keeps its newline; the last line of the file has none to
    // keep. No match and no file both give an empty string.
    EXPECT_EQ("beta one\n", zuvUtils::getLineFromFile("/etc/x.txt", "beta"));
    EXPECT_EQ("last", zuvUtils::getLineFromFile("/etc/x.txt", "last"));
    EXPECT_EQ("", zuvUtils::getLineFromFile("/etc/x.txt", "gamma"));
    EXPECT_EQ("", zuvUtils::getLineFromFile("/etc/none.txt", "alpha"));
}

TEST(ZuvUtils, PCIStringPatternIsOneLiteralArgument)
{
    zuvtest::TestRoot root;
    root.write(
        "/simhost/localcli/storage-core-adapter-list.txt",
        "HBA Name  Driver   Link State  UID  Capabilities  Description\n"
        "vmhba2    lsi_mr3  link-n/a    sas  Second Level  (0000:03:00.0) Broadcom MegaRAID\n");
    std::string out;
    // The pattern matches whatever its case, and the address comes from the parentheses in the
    // description.
    EXPECT_EQ(1, zuvUtils::getPCIString("LSI_MR3", out));
    EXPECT_EQ("0000:03:00.0", out);
    out = "kept";
    std::string marker = root.at("/injected");
    // The quotes in this pattern would end a quoted shell argument and let touch create the marker
    // file. The pattern has to be searched for as plain text, so the file must not appear. The
    // call returns 1 here too, so only the unchanged output shows that nothing matched.
    EXPECT_EQ(1, zuvUtils::getPCIString("x'; touch '" + marker + "'; '", out));
    EXPECT_EQ("kept", out);
    struct stat st;
    EXPECT_NE(0, stat(marker.c_str(), &st));
}
