/*
 * Checks what NICPhysicalAdapter reports about network interfaces: speed, MAC address, driver
 * texts, product and serial number, and slot location. The sysfs and tool-output tests write their
 * input under a temporary test root, call the adapter and compare both its results and the lines
 * it added to the process-wide log. MachineInterfacesMatchSysfsAndEthtool instead compares against
 * the interfaces of the machine it runs on. The ethtool reader keeps one socket open for the whole
 * process, so the tests of that socket run in child processes and judge it by counting open
 * descriptors.
 */
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/zuvUtils.h"
#include "hwaccess/physloc.h"
#include "hwaccess/zuvPhyLoc.h"
#include "nic/NICPhysicalAdapter.h"
#include "tests/support/childProcess.h"
#include "tests/support/logSink.h"
#include "tests/support/testRoot.h"

namespace {

const char* kDetails = "/opt/kvo/zuv/data/zuv_nicAddDetails.txt";

// A test root beside the process's log; the log's lines since the start of the test
// are in logged().
class ReaderTest : public ::testing::Test {
protected:
    // The log is shared by the whole process, so the offset keeps lines of earlier tests from
    // satisfying an expectation here. m_logStart is declared before m_root and is therefore taken
    // before the root is set up.
    ReaderTest() : m_logStart(zuvtest::ProcessLog::get().debugLog().size()) {}

    std::string logged() const { return zuvtest::ProcessLog::get().debugSince(m_logStart); }
    zuvtest::TestRoot& root() { return m_root; }

private:
    size_t m_logStart;
    zuvtest::TestRoot m_root;
};

// Gives the readers that take a non-const char* a terminated buffer. Keep the vector alive during
// the call; an empty text still yields one byte, the terminator.
std::vector<char> writable(const std::string& text)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return buffer;
}

// Only the difference between two counts means anything: the total also includes "." and ".." and
// the descriptor opendir itself holds while counting. The result is 0 when the directory cannot be
// opened.
int openDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            ++count;
        closedir(dir);
    }
    return count;
}

std::string upper(std::string text)
{
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string firstLine(const std::string& text)
{
    // Without a line end find returns npos, and substr then keeps the whole text.
    return text.substr(0, text.find('\n'));
}

TEST_F(ReaderTest, SpeedFromSysfs)
{
    // 65535 is 0xffff, and both -1 and 131071 (0x1ffff) have those same low 16 bits, so the three
    // count as no speed. "1000" without a line end must still be read in full.
    const struct {
        const char* name;
        const char* content; // nullptr: no speed file
        int speed;
    } cases[] = {
        {"vmnic0", "10000\n", 10000}, {"vmnic1", "65535\n", 0},
        {"vmnic2", "-1\n", 0},     // the kernel's speed of a link that is down
        {"vmnic3", "131071\n", 0}, // low 16 bits all ones
        {"vmnic4", "1000", 1000},     {"vmnic5", nullptr, 0},
        {"vmnic6", "fast\n", 0},
    };
    for (const auto& c : cases) {
        if (c.content != nullptr)
            root().write(std::string("/sys/class/net/") + c.name + "/speed", c.content);
    }
    NICPhysicalAdapter adapter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> name = writable(c.name);
        EXPECT_EQ(c.speed, adapter.getSpeedMbps(name.data()));
    }
}

TEST_F(ReaderTest, NamesAndAddressesOutsideTheirPatternAreRefused)
{
    // A slash, or a name that is only "." or "..", would lead the sysfs path out of the
    // interface's own directory. The length limit comes from the 16-byte name field of the
    // interface ioctls.
    const struct {
        const char* name;
        bool valid;
    } names[] = {
        {"vmnic0", true},
        {"eth0.100", true},
        {"a", true},
        {"abcdefghijklmno", true}, // 15 characters and the terminator fill the field
        {"abcdefghijklmnop", false},
        {"", false},
        {".", false},
        {"..", false},
        {"../net", false},
        {"vmnic0/..", false},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(n.valid, NICPhysicalAdapter::isPathAndIoctlSafeInterfaceName(n.name));
    }

    // The rows fix the ranges: a domain of four to eight hex digits in either case, a two-digit
    // bus, a device up to 1f and a function up to 7. Nothing may follow, not even a space.
    const struct {
        const char* address;
        bool valid;
    } addresses[] = {
        {"0000:3b:00.0", true},     {"ABCD:ff:1f.7", true},
        {"10000:01:00.0", true},    {"ffffffff:01:00.0", true},
        {"000:3b:00.0", false},     {"100000000:01:00.0", false},
        {"1000g:01:00.0", false},   {":3b:00.0", false},
        {"3b:00.0", false},         {"0000:3b:00.8", false},
        {"0000:3b:20.0", false},    {"0000:3b:00.0 ", false},
        {"0000:3b:00", false},      {"0000-3b:00.0", false},
        {"0000:3g:00.0", false},    {"", false},
        {"0000:3b:00.0;id", false},
    };
    for (const auto& a : addresses) {
        SCOPED_TRACE(a.address);
        EXPECT_EQ(a.valid, NICPhysicalAdapter::isValidPciAddress(a.address));
    }

    // ".." would read /sys/class/speed; a refused name reads nothing.
    root().write("/sys/class/speed", "1000\n");
    NICPhysicalAdapter adapter;
    std::vector<char> up = writable("..");
    // The planted file holds 1000, so a result of 0 shows that the name was refused, not merely
    // that no file was found.
    EXPECT_EQ(0, adapter.getSpeedMbps(up.data()));
    EXPECT_EQ("", adapter.getMACAddress("../lo"));
    std::vector<char> longName = writable("abcdefghijklmnop");
    auto info = adapter.get_ethtool_info(longName.data());
    // An accepted name without a device yields "Other" here, as
    // EthtoolInfoLeavesTheDiscoveryWorkFile expects. The empty text therefore tells a refusal from
    // a failed lookup.
    EXPECT_EQ("", std::get<1>(info));

    // An address that would change the command line runs nothing.
    std::string marker = root().at("/injected");
    // If this text reached a shell, the part after the semicolon would create the marker file; the
    // failing stat below shows that it did not run.
    auto lspci = adapter.get_lspci_info("0000:3b:00.0; touch '" + marker + "'");
    EXPECT_EQ("", lspci.first);
    EXPECT_EQ("", lspci.second);
    struct stat st;
    EXPECT_NE(0, stat(marker.c_str(), &st));
    EXPECT_NE(std::string::npos, logged().find("Refusing the lspci listing of PCI address"));
    EXPECT_NE(std::string::npos, logged().find("Refusing the speed of an interface named [..]"));
}

TEST_F(ReaderTest, InterfaceListOfSysfs)
{
    NICPhysicalAdapter adapter;
    EXPECT_TRUE(adapter.discoverEthDir().empty()); // no interface directory at all

    for (const char* name : {"vmnic1", "lo", "vmnic0"})
        root().mkdirs(std::string("/sys/class/net/") + name);
    // The directories are made in a different order, so this also requires the list to be sorted
    // by name. The loopback interface is not filtered out.
    EXPECT_EQ((std::vector<std::string>{"lo", "vmnic0", "vmnic1"}), adapter.discoverEthDir());
    EXPECT_NE(std::string::npos, logged().find("Discovering ethernet instances list"));
}

TEST(NicToolValue, CutsWithinTheText)
{
    // In the rows with no colon, or with little or nothing after it, a cut at a fixed distance
    // past the colon would run beyond the end of the text. They must give an empty value instead.
    const struct {
        const char* text;
        const char* value;
    } cases[] = {
        {"\t\tProduct Name: Ethernet 25Gb 2-port Adapter\n", "Ethernet 25Gb 2-port Adapter"},
        {"\t\t\t[SN] Serial number: A0B1C2\n", "A0B1C2"},
        {"Product Name: X", "X"}, // no line end: nothing of the value is lost
        {"Product Name:\n", ""},
        {"Product Name: \n", ""},
        {"Product Name:", ""},
        {"Product Name\n", ""},
        {"", ""},
        {":", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value, NICPhysicalAdapter::cutToolValue(c.text));
    }
}

// A PCI function as the kernel shows it in sysfs, with an optional Vital Product Data
// capability whose bytes lspci decodes itself.
void writePciFunction(zuvtest::TestRoot& root, const std::string& address, bool withVpd,
                      const std::string& productName,
                      const std::vector<std::pair<std::string, std::string>>& keywords)
{
    std::string dir = "/sys/bus/pci/devices/" + address;
    // The size of the standard configuration space. Bytes not set below stay zero, and two-byte
    // fields are little-endian, which is why 8086 is stored as 86, 80.
    std::string config(256, '\0');
    config[0] = '\x86'; // vendor 8086
    config[1] = '\x80';
    config[2] = '\x72'; // device 1572
    config[3] = '\x15';
    config[0x0b] = '\x02'; // network controller
    if (withVpd) {
        // This status bit makes a reader follow the pointer at 0x34 to offset 0x40. The byte at
        // 0x41, the link to the next capability, stays zero and so ends the list.
        config[0x06] = '\x10'; // capability list present
        config[0x34] = '\x40';
        config[0x40] = '\x03'; // Vital Product Data, last capability
    }
    root.write(dir + "/config", config);
    root.write(dir + "/vendor", "0x8086\n");
    root.write(dir + "/device", "0x1572\n");
    root.write(dir + "/class", "0x020000\n");
    root.write(dir + "/subsystem_vendor", "0x8086\n");
    root.write(dir + "/subsystem_device", "0x0000\n");
    root.write(dir + "/revision", "0x02\n");
    root.write(dir + "/irq", "0\n");
    std::string resource;
    // One line of start, end and flags for the six base address registers and one for the
    // expansion ROM; zeros mean the function has no such region.
    for (int i = 0; i < 7; ++i)
        resource += "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
    root.write(dir + "/resource", resource);
    // Without the capability in config there must be no vpd file either, and productName and
    // keywords go unused.
    if (!withVpd)
        return;

    // Builds a large resource item: tag, two-byte length with the low byte first, then the data.
    // The 41 characters of the X710-2 product name give 0x82, 0x29, 0x00 and the text.
    auto large = [](char tag, const std::string& data) {
        std::string out(1, tag);
        out += static_cast<char>(data.size() & 0xff);
        out += static_cast<char>(data.size() >> 8);
        return out + data;
    };
    // A keyword is two letters, one length byte and the value, so a value can have at most 255
    // bytes. The 12 characters of A0B1C2D3E4F5 are stored as S, N, 0x0c and the text.
    std::string readOnly;
    for (const auto& k : keywords)
        readOnly += k.first + static_cast<char>(k.second.size()) + k.second;
    // RV must come last, with one data byte that is zero until the checksum is known. The
    // terminator is added to a std::string, so it is stored as a real byte; grouping the literal
    // with '\0' first would be pointer arithmetic and lose it.
    std::string vpd = large('\x82', productName) + large('\x90', readOnly + "RV\x01" + '\0');
    unsigned char sum = 0;
    // Stops before the last byte, the place kept for the checksum.
    for (size_t i = 0; i + 1 < vpd.size(); ++i)
        sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(vpd[i]));
    // Makes the bytes up to and including this one add up to 0 modulo 256: a sum of 0x30 gives
    // 0xd0. The end tag may only be added afterwards, because back() has to be the checksum byte
    // here.
    vpd.back() = static_cast<char>(-sum); // checksum over everything up to RV's data
    vpd += '\x78';                        // end tag
    root.write(dir + "/vpd", vpd);
}

TEST_F(ReaderTest, LspciProductAndSerialFromVpd)
{
    // Checked before PATH is changed, so a skipped test leaves the environment as it was.
    if (access("/usr/bin/lspci", X_OK) != 0)
        GTEST_SKIP() << "lspci (Debian package pciutils) is not installed";
    // The stand-in lspci of tests/support/bin runs the real one on the root's sysfs.
    std::string bin = zuvtest::sourceDir() + "/tests/support/bin";
    const char* path = getenv("PATH");
    setenv("PATH", (bin + ":" + (path ? path : "")).c_str(), 1);

    writePciFunction(root(), "0000:3b:00.0", true, "Ethernet Converged Network Adapter X710-2",
                     {{"PN", "X710DA2G1P"}, {"SN", "A0B1C2D3E4F5"}});
    writePciFunction(root(), "0000:3b:00.1", true, "", {{"PN", "X710DA2G1P"}});
    writePciFunction(root(), "0000:5e:00.0", false, "", {});
    // Behind a volume-management domain.
    writePciFunction(root(), "10000:01:00.0", true, "Ethernet Adapter E810-2",
                     {{"SN", "VMD0SERIAL"}});

    const struct {
        const char* address;
        const char* product;
        const char* serial;
    } cases[] = {
        {"0000:3b:00.0", "Ethernet Converged Network Adapter X710-2", "A0B1C2D3E4F5"},
        {"0000:3b:00.1", "", ""}, // an empty name, no serial number
        {"0000:5e:00.0", "", ""}, // no product data at all
        {"10000:01:00.0", "Ethernet Adapter E810-2", "VMD0SERIAL"},
        {"0000:af:00.0", "", ""}, // no such device
    };
    // One adapter serves the whole table. A product or serial number left over from the first
    // function would show up in the empty rows after it.
    NICPhysicalAdapter adapter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto values = adapter.get_lspci_info(c.address);
        EXPECT_EQ(c.product, values.first);
        EXPECT_EQ(c.serial, values.second);
    }
    // The tool itself agrees on the bytes of the fixture.
    std::string listing = zuvtest::runCapture("lspci -vv -s 0000:3b:00.0 2>/dev/null");
    EXPECT_NE(std::string::npos,
              listing.find("Product Name: Ethernet Converged Network Adapter X710-2\n"));
    EXPECT_NE(std::string::npos, logged().find("Unable to obtain the Serial Number"));
    EXPECT_NE(std::string::npos, logged().find("Unable to obtain the Product Name"));
    setenv("PATH", path ? path : "", 1);
}

TEST_F(ReaderTest, OemValuesFollowTheSlotMap)
{
    root().copyTree("sim/hosts/default");
    root().mkdirs("/opt/kvo/zuv/data");
    // Written after the host tree is copied, so this list is the one that stands even if the tree
    // brings its own, and before initGeoIDMap is called.
    root().write("/simhost/localcli/hardware-pci-list.txt",
                 "0000:19:00.1\n   Address: 0000:19:00.1\n   Slot Description: r001i05s00\n\n"
                 "0000:5e:00.0\n   Address: 0000:5e:00.0\n   Slot Description: r001i05s03\n\n");
    zuvUtils::initGeoIDMap();
    // Slot r001i05s03 splits into "001", "05" and "03". Slot 00 is expected as chassis_lan with
    // port "1", slot 03 as pcie_slot with "NA". An address missing from the list keeps the
    // trailing space in its description and gets a location of sixteen F characters. Expected
    // locations come from getPhyLoc itself, so its encoding is not tested here.
    const struct {
        const char* address;
        std::string description;
        std::string location;
    } cases[] = {
        {"0000:19:00.1", "PCI 0000:19:00.1 r001i05s00",
         zuvPhyLoc::getPhyLoc({"001", "05", "00"}, chassis_lan, "1")},
        {"0000:5e:00.0", "PCI 0000:5e:00.0 r001i05s03",
         zuvPhyLoc::getPhyLoc({"001", "05", "03"}, pcie_slot, "NA")},
        {"0000:af:00.0", "PCI 0000:af:00.0 ", "FFFFFFFFFFFFFFFF"},
    };
    NICPhysicalAdapter adapter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto values = adapter.getOemValues(c.address);
        EXPECT_EQ(c.description, std::get<0>(values));
        EXPECT_EQ(c.location, std::get<1>(values));
    }
}

// The machine's own interfaces: the MAC address against the kernel's sysfs text, the
// driver's firmware and bus texts against ethtool.
TEST_F(ReaderTest, MachineInterfacesMatchSysfsAndEthtool)
{
    bool haveEthtool = access("/usr/sbin/ethtool", X_OK) == 0;
    NICPhysicalAdapter adapter;
    int compared = 0;
    DIR* dir = opendir("/sys/class/net");
    ASSERT_NE(nullptr, dir);
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string address = firstLine(zuvtest::readFile("/sys/class/net/" + name + "/address"));
        // Six two-digit bytes and five colons make 17 characters; interfaces with an address of
        // another length, or none, are not compared. Sysfs writes lower case where the adapter
        // returns upper case.
        if (address.size() == 17) {
            EXPECT_EQ(upper(address), adapter.getMACAddress(name));
            ++compared;
        }
        if (!haveEthtool)
            continue;
        int status = 0;
        std::string out =
            zuvtest::runCapture("/usr/sbin/ethtool -i '" + name + "' 2>/dev/null", &status);
        std::map<std::string, std::string> fields;
        size_t start = 0;
        while (start < out.size()) {
            size_t end = out.find('\n', start);
            std::string line = out.substr(start, end == std::string::npos ? end : end - start);
            // Cuts at the first colon followed by a space, so "bus-info: 0000:3b:00.0" keeps the
            // colons inside its value. A line that ends in a bare colon is stored with an empty
            // value.
            size_t colon = line.find(": ");
            if (colon != std::string::npos)
                fields[line.substr(0, colon)] = line.substr(colon + 2);
            else if (!line.empty() && line.back() == ':')
                fields[line.substr(0, line.size() - 1)] = "";
            // The last line had no line end; going on would wrap end + 1 round to 0 and parse the
            // text again from the start.
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        std::vector<char> buffer = writable(name);
        auto info = adapter.get_ethtool_info(buffer.data());
        // When ethtool fails for an interface, the adapter must return empty texts as well. A
        // field ethtool did not print also compares as empty, since the map creates it on access.
        EXPECT_EQ(status == 0 ? fields["firmware-version"] : "", std::get<0>(info));
        EXPECT_EQ(status == 0 ? fields["bus-info"] : "", std::get<3>(info));
    }
    // Keeps the test from passing without having compared a single MAC address.
    EXPECT_GT(compared, 0);
    // Skips only at the end, after the MAC addresses have been compared.
    if (!haveEthtool)
        GTEST_SKIP() << "ethtool (Debian package ethtool) is not installed; MAC addresses only";
}

TEST_F(ReaderTest, EthtoolInfoLeavesTheDiscoveryWorkFile)
{
    // The values differ from what a missing interface yields: a reader that took its answer from
    // this file would return firmware 1.2.3 instead of an empty text.
    const std::string details = "Firmware Version: 1.2.3\n   Cable Type: FIBRE\n";
    root().write(kDetails, details);
    NICPhysicalAdapter adapter;
    std::vector<char> name = writable("nosuchnic0");
    auto info = adapter.get_ethtool_info(name.data());
    EXPECT_EQ("", std::get<0>(info));
    EXPECT_EQ("Other", std::get<1>(info)); // no flags to read: undetermined, cable or not
    EXPECT_EQ("Unknown", std::get<2>(info));
    EXPECT_EQ("", std::get<3>(info));
    EXPECT_EQ(details, zuvtest::readFile(root().at(kDetails)));
    EXPECT_NE(std::string::npos,
              logged().find("ioctl call failed while obtaining firmware_version and bus_info : "
                            "No such device"));

    // Counted after get_ethtool_info, whose socket stays open for the process. Counting earlier
    // could blame that socket on getMACAddress.
    int before = openDescriptors();
    EXPECT_EQ("", adapter.getMACAddress("nosuchnic0"));
    EXPECT_EQ(before, openDescriptors()); // its socket is closed again
    EXPECT_NE(std::string::npos,
              logged().find("ioctl call failed while obtaining MAC address of the ethernet "
                            "device: No such device"));
}

// Runs in a fresh process of its own, so that the reader's socket is not yet open.
TEST(NicEthtoolSocket, FailedOpenIsTriedAgainAndThenKept)
{
    // The child ends without destructors: its log root is made inside this one, which
    // this process removes.
    zuvtest::TestRoot root;
    // This style starts the test program anew for the child. A plain fork would inherit a socket
    // that an earlier test had already opened, and the failing open could not be provoked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // dup(0) yields the lowest free descriptor number, and the soft limit is one above the highest
    // number allowed. If dup returns 5, a limit of 5 leaves only 0 to 4, so the socket call fails.
    // Only the soft limit is lowered, so it can be raised again. The failed call must return four
    // empty texts, the next must succeed in opening the socket, and the third must give the same
    // values without another descriptor.
    EXPECT_EXIT(
        {
            zuvtest::ProcessLog::get();
            NICPhysicalAdapter adapter;
            std::vector<char> name = writable("lo");
            // A first debug line before the limit: the sanitizers' own checks of the log
            // stream need a descriptor the first time.
            std::vector<char> refused = writable("..");
            adapter.get_ethtool_info(refused.data());
            struct rlimit saved;
            getrlimit(RLIMIT_NOFILE, &saved);
            int lowest = dup(0);
            close(lowest);
            struct rlimit tight = saved;
            tight.rlim_cur = static_cast<rlim_t>(lowest); // no descriptor is left
            setrlimit(RLIMIT_NOFILE, &tight);
            auto failed = adapter.get_ethtool_info(name.data());
            setrlimit(RLIMIT_NOFILE, &saved);
            bool ok = std::get<0>(failed).empty() && std::get<1>(failed).empty() &&
                      std::get<2>(failed).empty() && std::get<3>(failed).empty();
            auto first = adapter.get_ethtool_info(name.data()); // opens the socket
            int afterOpen = openDescriptors();
            auto second = adapter.get_ethtool_info(name.data()); // keeps it
            ok = ok && !std::get<1>(first).empty() && first == second &&
                 afterOpen == openDescriptors() &&
                 zuvtest::ProcessLog::get().debugLog().find(
                     "Socket call to obtain ethtool information failed : Too many open files") !=
                     std::string::npos;
            fprintf(stderr, ok ? "retried and kept\n" : "not as expected\n");
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "retried and kept");
}

// First calls from several threads at once share one socket.
TEST(NicEthtoolSocket, ConcurrentFirstCallsOpenOneSocket)
{
    // As above, the child must start without the socket; if it were inherited, the count before
    // the calls would already include it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's own roots are made inside this one, which goes with the test.
    zuvtest::TestRoot root;
    // The log is opened before the first count, so its descriptor does not count as a new one. The
    // flag outlives the threads that refer to it because they are joined before the block ends.
    EXPECT_EXIT(
        {
            zuvtest::ProcessLog::get();
            int before = openDescriptors();
            std::atomic<bool> go{false};
            std::vector<std::thread> callers;
            for (int i = 0; i < 8; ++i) {
                callers.emplace_back([&] {
                    // Holds the threads back until all eight have been started, so that their
                    // first calls overlap as far as possible.
                    while (!go.load())
                        std::this_thread::yield();
                    // Each thread has its own adapter, destroyed before the final count. Exactly
                    // one extra descriptor then shows that the socket belongs to the process, not
                    // to an object; two threads each leaving a socket open would give before + 2.
                    NICPhysicalAdapter adapter;
                    std::vector<char> name = writable("lo");
                    adapter.get_ethtool_info(name.data());
                });
            }
            go = true;
            for (std::thread& t : callers)
                t.join();
            bool ok = openDescriptors() == before + 1;
            fprintf(stderr, ok ? "one socket\n" : "not as expected\n");
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "one socket");
}

} // namespace
