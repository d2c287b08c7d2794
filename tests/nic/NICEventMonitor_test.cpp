#include "nic/NICEventMonitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/zuvTestHook.h"
#include "nic/NICResourceManager.h"
#include "tests/support/childProcess.h"
#include "tests/support/engineFakes.h"
#include "tests/support/logSink.h"
#include "tests/support/testRoot.h"

namespace {

using Clock = std::chrono::steady_clock;

// The test process's own network namespace, entered once by the main thread, which
// runs every test; the threads a test starts are born in it. It goes, with every link
// in it, when the process ends. Empty when entered, else why it could not be made.
const std::string& ownNetNamespace()
{
    static const std::string why = [] {
        if (unshare(CLONE_NEWNET) != 0)
            return std::string("unshare(CLONE_NEWNET) failed: ") + strerror(errno);
        int status = -1;
        std::string out = zuvtest::runCapture("ip link set lo up 2>&1", &status);
        if (status != 0)
            return "ip does not work in the namespace: " + out;
        return std::string();
    }();
    return why;
}

int countOf(const std::string& text, const std::string& what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// One link message of 16 + 16 bytes, or with another length field.
std::vector<char> linkMessage(int index, unsigned flags, uint32_t lengthField = 32)
{
    std::vector<char> bytes(NLMSG_LENGTH(sizeof(struct ifinfomsg)), '\0');
    struct nlmsghdr header;
    memset(&header, 0, sizeof(header));
    header.nlmsg_len = lengthField;
    header.nlmsg_type = RTM_NEWLINK;
    struct ifinfomsg info;
    memset(&info, 0, sizeof(info));
    info.ifi_index = index;
    info.ifi_flags = flags;
    memcpy(bytes.data(), &header, sizeof(header));
    memcpy(bytes.data() + NLMSG_HDRLEN, &info, sizeof(info));
    return bytes;
}

std::unique_ptr<char[]> datagram(const std::vector<char>& bytes)
{
    std::unique_ptr<char[]> buffer(new char[bytes.size()]);
    memcpy(buffer.get(), bytes.data(), bytes.size());
    return buffer;
}

TEST(NicLinkDatagram, EveryMessageIsCheckedAgainstItsLength)
{
    auto join = [](std::vector<std::vector<char>> parts) {
        std::vector<char> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    std::vector<char> first = linkMessage(3, IFF_UP | IFF_RUNNING);
    std::vector<char> second = linkMessage(4, 0);
    std::vector<char> odd = linkMessage(5, IFF_UP, 33); // one byte of padding to follow
    odd.insert(odd.end(), 4, '\0');
    std::vector<char> headerOnly = linkMessage(6, 0, NLMSG_HDRLEN);
    headerOnly.resize(NLMSG_HDRLEN);
    std::vector<char> cut = join({first, second});
    cut.resize(cut.size() - 1);

    using Seen = std::vector<std::pair<int, unsigned>>;
    const int whole = INT_MIN; // the received length is the bytes' size
    const struct {
        const char* what;
        std::vector<char> bytes;
        int length;
        Seen seen;
    } cases[] = {
        {"two messages", join({first, second}), whole, {{3, IFF_UP | IFF_RUNNING}, {4, 0}}},
        {"truncated second message", cut, whole, {{3, IFF_UP | IFF_RUNNING}}},
        {"unaligned length", join({odd, second}), whole, {{5, IFF_UP}, {4, 0}}},
        {"header without a link part", join({headerOnly, second}), whole, {{4, 0}}},
        {"length field below a header", linkMessage(3, 0, 8), whole, {}},
        {"length field past the datagram", linkMessage(3, 0, 64), whole, {}},
        {"short datagram", std::vector<char>(first.begin(), first.begin() + 15), whole, {}},
        {"failed receive", first, -ENOBUFS, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An exact-size copy, so that a read past the end shows under AddressSanitizer.
        std::unique_ptr<char[]> buffer = datagram(c.bytes);
        Seen seen;
        int length = c.length == whole ? static_cast<int>(c.bytes.size()) : c.length;
        NICEventMonitor::forEachLinkMessage(buffer.get(), length, [&](int index, unsigned flags) {
            seen.emplace_back(index, flags);
        });
        EXPECT_EQ(c.seen, seen);
    }
}

// Veth pairs in the process's namespace, adapter records of the Ethernet manager and a
// fixture link of each port under the host root.
class LinkMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ownNetNamespace().empty())
            GTEST_SKIP() << "no network namespace of the test's own: " << ownNetNamespace();
        m_logStart = zuvtest::ProcessLog::get().debugLog().size();
        m_root.reset(new zuvtest::TestRoot);
        zuvTestHook::setWaitDivisor(20);
        zuvtest::clearEvents();
    }

    void TearDown() override
    {
        if (m_started) {
            EXPECT_EQ(0, NICEventMonitor::stopMonitoring());
        }
        for (const std::string& name : m_links)
            ip("link del " + name);
        {
            std::lock_guard<std::mutex> guard(NICResourceManager::mlock);
            NICResourceManager::_NICInfo.clear();
            NICResourceManager::getInstance()->NICInventory.clear();
        }
        zuvTestHook::setWaitDivisor(1);
        m_root.reset();
    }

    bool ip(const std::string& args)
    {
        int status = -1;
        std::string out = zuvtest::runCapture("ip " + args + " 2>&1", &status);
        EXPECT_EQ(0, status) << "ip " << args << ": " << out;
        return status == 0;
    }

    // A veth pair a/b, both up, with a's link in the interface directory pointing at
    // target (a PCI device by default).
    void addPair(const std::string& a, const std::string& b, std::string target = "")
    {
        ASSERT_TRUE(ip("link add " + a + " type veth peer name " + b));
        m_links.push_back(a);
        ASSERT_TRUE(ip("link set " + a + " up"));
        ASSERT_TRUE(ip("link set " + b + " up"));
        if (target.empty())
            target = "../../devices/pci0000:3a/0000:3a:00.0/0000:3b:00.0/net/" + a;
        m_root->mkdirs("/sys/class/net");
        ASSERT_EQ(0, symlink(target.c_str(), m_root->at("/sys/class/net/" + a).c_str()));
    }

    // A port of the manager's records, with its inventory item.
    void keep(const std::string& name, const std::string& state, const std::string& health)
    {
        PhyAdapterInventory record;
        record.setIntfName(name);
        record.setDeviceName(name);
        record.setState(state);
        record.setHealth(health);
        record.setLinkStatus("Up");
        std::lock_guard<std::mutex> guard(NICResourceManager::mlock);
        NICResourceManager::_NICInfo.push_back(record);
        NICResourceManager::getInstance()->createJsonStringUsingJsonCpp();
    }

    static std::vector<std::string> stored(const std::string& name)
    {
        return NICResourceManager::getHealthOfIntf(name.c_str());
    }

    static std::string itemState(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(NICResourceManager::mlock);
        for (const Json::Value& item : NICResourceManager::getInstance()->NICInventory) {
            if (item["Oem"]["DeviceName"].asString() == name)
                return item["Status"]["State"].asString();
        }
        return "";
    }

    std::string logged() const { return zuvtest::ProcessLog::get().debugSince(m_logStart); }

    bool waitLogged(const std::string& text, int count = 1, int timeoutMs = 10000) const
    {
        return zuvtest::waitFor([&] { return countOf(logged(), text) >= count; }, timeoutMs);
    }

    // Starts the monitor and waits until its socket listens to the link group.
    void start()
    {
        ASSERT_EQ(0, NICEventMonitor::startMonitoring());
        m_started = true;
        ASSERT_TRUE(zuvtest::waitFor([] { return linkListeners() > 0; }, 10000));
    }

    void stop()
    {
        m_started = false;
        EXPECT_EQ(0, NICEventMonitor::stopMonitoring());
    }

    // Route sockets of this namespace that joined the link group.
    static int linkListeners()
    {
        std::ifstream in("/proc/thread-self/net/netlink");
        std::string line;
        std::getline(in, line); // heading
        int count = 0;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string sk, protocol, port, groups;
            fields >> sk >> protocol >> port >> groups;
            unsigned long mask = strtoul(groups.c_str(), nullptr, 16);
            count += (protocol == "0" && (mask & RTMGRP_LINK)) ? 1 : 0;
        }
        return count;
    }

    bool m_started = false;
    std::vector<std::string> m_links;
    std::unique_ptr<zuvtest::TestRoot> m_root;
    size_t m_logStart = 0;
};

TEST_F(LinkMonitorTest, LinkDownAndUpReachTheRecordAndItsItem)
{
    addPair("zt0a", "zt0b");
    keep("zt0a", "Running", "OK");
    start();

    ASSERT_TRUE(ip("link set zt0a down"));
    ASSERT_TRUE(zuvtest::waitFor(
        [] {
            return stored("zt0a") == std::vector<std::string>{"Down", "Unknown"};
        },
        10000));
    EXPECT_EQ("Down", itemState("zt0a"));
    EXPECT_NE(std::string::npos, logged().find("get<1> = Down, get<2>=Unknown, "
                                               "_existingStatus[0] = Running, "
                                               "_existingStatus[1] = OK"));

    ASSERT_TRUE(ip("link set zt0a up"));
    ASSERT_TRUE(zuvtest::waitFor(
        [] {
            return stored("zt0a") == std::vector<std::string>{"Running", "OK"};
        },
        10000));
    EXPECT_EQ("Running", itemState("zt0a"));
    EXPECT_TRUE(zuvtest::events().empty()); // the monitor raises no event
}

TEST_F(LinkMonitorTest, PortsItDoesNotKeepAreLeftAlone)
{
    const struct {
        const char* name;
        const char* peer;
        std::string target; // empty: a PCI device
        const char* message;
    } ignored[] = {
        {"zt1a", "zt1b", "../../devices/virtual/net/zt1a",
         "Interface : zt1a went for change "
         "of state. Ignoring as it is a "
         "virtual interface"},
        {"zt2a", "zt2b", "../../devices/pci0000:00/0000:00:02.0/infiniband/zt2a",
         "Interface : zt2a went for change of state. Ignoring as it is a infiniband interface"},
        {"zt3a", "zt3b", "../../devices/bond0/net/zt3a",
         "Interface : zt3a went for change of state. Ignoring as it is a bond interface"},
        {"zt4a", "zt4b", "../../devices/vlan100/net/zt4a",
         "Interface : zt4a went for change of state. Ignoring as it is a vlan interface"},
    };
    for (const auto& p : ignored) {
        addPair(p.name, p.peer, p.target);
        keep(p.name, "Running", "OK");
    }
    addPair("zt5a", "zt5b"); // not in the records
    addPair("zt6a", "zt6b");
    keep("zt6a", "Down", "Critical"); // the state it will have, with another health
    addPair("zt7a", "zt7b");
    keep("zt7a", "Running", "OK");
    start();

    // One change at a time: a burst beyond the queue would lose some of them.
    for (const auto& p : ignored) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(ip(std::string("link set ") + p.name + " down"));
        EXPECT_TRUE(waitLogged(p.message));
        EXPECT_EQ((std::vector<std::string>{"Running", "OK"}), stored(p.name));
    }
    ASSERT_TRUE(ip("link set zt5a down"));
    EXPECT_TRUE(waitLogged("State change detected for interface : zt5a. Ignoring as it is not "
                           "part of ZUV inventory"));
    ASSERT_TRUE(ip("link set zt6a down"));
    EXPECT_TRUE(waitLogged("Ignoring state change notification for interface: zt6a as no state "
                           "change detected"));
    ASSERT_TRUE(ip("link set zt7b down")); // zt7a stays up, without a carrier
    EXPECT_TRUE(waitLogged("Skipping transient event for Interface = zt7a, ifimsg->ifi_flags = "));
    EXPECT_EQ((std::vector<std::string>{"Down", "Critical"}), stored("zt6a"));
    EXPECT_EQ((std::vector<std::string>{"Running", "OK"}), stored("zt7a"));
    EXPECT_TRUE(stored("zt5a").empty());
}

TEST_F(LinkMonitorTest, OnlyTheKernelIsHeard)
{
    addPair("zt8a", "zt8b");
    keep("zt8a", "Running", "OK");
    start();

    // A user-space sender on the link group: the message looks like a link going down.
    int sender = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    ASSERT_GE(sender, 0);
    std::vector<char> forged = linkMessage(static_cast<int>(if_nametoindex("zt8a")), 0);
    struct sockaddr_nl to;
    memset(&to, 0, sizeof(to));
    to.nl_family = AF_NETLINK;
    to.nl_groups = RTMGRP_LINK;
    ssize_t sent = sendto(sender, forged.data(), forged.size(), 0,
                          reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
    close(sender);
    ASSERT_EQ(static_cast<ssize_t>(forged.size()), sent) << strerror(errno);

    EXPECT_TRUE(waitLogged("Ignoring a netlink datagram from port "));
    EXPECT_EQ(std::string::npos, logged().find("Interface : zt8a went for change of state"));

    ASSERT_TRUE(ip("link set zt8a down")); // the kernel's own word still counts
    EXPECT_TRUE(waitLogged("Interface : zt8a went for change of state"));
    EXPECT_TRUE(zuvtest::waitFor(
        [] {
            return stored("zt8a") == std::vector<std::string>{"Down", "Unknown"};
        },
        10000));
}

// The queue without a producer thread: twelve datagrams fill it, a thirteenth waits
// until the consumer has drained them and is then dropped.
TEST_F(LinkMonitorTest, ThirteenthDatagramWaitsForTheBatchAndIsDropped)
{
    {
        std::lock_guard<std::mutex> guard(NICEventMonitor::cmutex);
        NICEventMonitor::stopNICEvnt = false;
        stopNICProducer = false;
    }
    const std::vector<char> lo = linkMessage(static_cast<int>(if_nametoindex("lo")), 0);
    const std::string seen = "Interface : lo went for change of state";
    for (int i = 0; i < MAX_EVENTS; ++i)
        NICEventMonitor::NICEventList(datagram(lo), static_cast<int>(lo.size()));
    {
        std::lock_guard<std::mutex> guard(NICEventMonitor::cmutex);
        EXPECT_EQ(MAX_EVENTS, NICEventMonitor::eventArrayIndex);
    }
    std::atomic<bool> queued{false};
    std::thread producer([&] {
        NICEventMonitor::NICEventList(datagram(lo), static_cast<int>(lo.size()));
        queued = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(queued.load()); // waits while the queue is full

    std::thread consumer(processNICEvents, nullptr);
    EXPECT_TRUE(zuvtest::waitFor([&] { return queued.load(); }, 10000));
    producer.join();
    EXPECT_TRUE(waitLogged(seen, MAX_EVENTS));
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // several pauses
    EXPECT_EQ(MAX_EVENTS, countOf(logged(), seen));
    {
        std::lock_guard<std::mutex> guard(NICEventMonitor::cmutex);
        EXPECT_EQ(0, NICEventMonitor::eventArrayIndex);
        NICEventMonitor::stopNICEvnt = true;
        NICEventMonitor::startconsumer.notify_all();
    }
    consumer.join();

    // A stop that comes before the consumer's first wait ends it and releases what is
    // queued, unprocessed.
    {
        std::lock_guard<std::mutex> guard(NICEventMonitor::cmutex);
        NICEventMonitor::stopNICEvnt = false;
    }
    for (int i = 0; i < 5; ++i)
        NICEventMonitor::NICEventList(datagram(lo), static_cast<int>(lo.size()));
    NICEventMonitor::stopNICEvnt = true;
    std::thread late(processNICEvents, nullptr);
    late.join();
    std::lock_guard<std::mutex> guard(NICEventMonitor::cmutex);
    EXPECT_EQ(0, NICEventMonitor::eventArrayIndex);
    for (const auto& slot : NICEventMonitor::eventArray)
        EXPECT_EQ(nullptr, slot.get());
    EXPECT_EQ(MAX_EVENTS, countOf(logged(), seen));
}

// When the driver information reader gives no state (no descriptor for its socket, or
// a name it refuses, as that of an index no longer known), the stored state and health
// stay: a failed read is no change of state.
TEST_F(LinkMonitorTest, UnreadablePortKeepsItsStoredState)
{
    keep("", "Running", "OK");
    {
        std::lock_guard<std::mutex> guard(NICEventMonitor::cmutex);
        NICEventMonitor::stopNICEvnt = false;
        stopNICProducer = false;
    }
    const std::vector<char> gone = linkMessage(INT_MAX, 0); // an index without a name
    NICEventMonitor::NICEventList(datagram(gone), static_cast<int>(gone.size()));
    std::thread consumer(processNICEvents, nullptr);
    EXPECT_TRUE(waitLogged("Process only the RUNNING and DOWN events."));
    {
        // Taken once the batch is done.
        std::lock_guard<std::mutex> guard(NICEventMonitor::cmutex);
        NICEventMonitor::stopNICEvnt = true;
        NICEventMonitor::startconsumer.notify_all();
    }
    consumer.join();
    EXPECT_EQ((std::vector<std::string>{"Running", "OK"}), stored(""));
    EXPECT_EQ("Running", itemState(""));
    EXPECT_NE(std::string::npos, logged().find("Unable to read the state of interface"));
}

TEST_F(LinkMonitorTest, BurstLargerThanTheQueueIsSurvived)
{
    addPair("zt9a", "zt9b");
    keep("zt9a", "Running", "OK");
    start();

    std::string batch;
    for (int i = 0; i < 30; ++i)
        batch += "link set zt9a down\nlink set zt9a up\n";
    m_root->write("/ip.batch", batch);
    ASSERT_TRUE(ip("-batch " + m_root->at("/ip.batch")));

    // Wait until the burst is worked off: no new link message for a while.
    const std::string seen = "went for change of state";
    int last = -1;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        int now = countOf(logged(), seen);
        if (now == last)
            break;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_GT(last, MAX_EVENTS);

    // The monitor still follows the link.
    ASSERT_TRUE(ip("link set zt9a down"));
    EXPECT_TRUE(zuvtest::waitFor(
        [] {
            return stored("zt9a") == std::vector<std::string>{"Down", "Unknown"};
        },
        10000));
    ASSERT_TRUE(ip("link set zt9a up"));
    EXPECT_TRUE(zuvtest::waitFor(
        [] {
            return stored("zt9a") == std::vector<std::string>{"Running", "OK"};
        },
        10000));
}

// A stop right after the start, while the consumer has yet to wait, and during the
// consumer's pause after a batch (at its full length of two seconds) ends both
// threads at once.
TEST_F(LinkMonitorTest, StopEndsBothThreadsAtAnyMoment)
{
    zuvTestHook::setWaitDivisor(1);
    addPair("zt10a", "zt10b");
    keep("zt10a", "Running", "OK");
    const auto bound = std::chrono::milliseconds(1500);
    for (int delayUs : {0, 0, 10, 100, 1000, 5000, 20000}) {
        SCOPED_TRACE(delayUs);
        ASSERT_EQ(0, NICEventMonitor::startMonitoring());
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        auto begin = Clock::now();
        EXPECT_EQ(0, NICEventMonitor::stopMonitoring());
        EXPECT_LT(Clock::now() - begin, bound);
    }

    start();
    ASSERT_TRUE(ip("link set zt10a down"));
    ASSERT_TRUE(waitLogged("Interface : zt10a went for change of state"));
    auto begin = Clock::now();
    stop();
    EXPECT_LT(Clock::now() - begin, bound);
    EXPECT_EQ(0, linkListeners()); // the producer closed its socket
}

// The producer ends at once when it finds no descriptor for its socket; the stop
// still wakes and joins both threads.
TEST_F(LinkMonitorTest, StopAfterTheProducerFailedStillJoins)
{
    // The main log is read through a descriptor opened beforehand: no new one is to be
    // had while the limit is tight.
    int logFd = -1;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (struct dirent* entry = readdir(dir)) {
            char target[4096];
            std::string link = std::string("/proc/self/fd/") + entry->d_name;
            ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
            std::string path(target, n > 0 ? static_cast<size_t>(n) : 0);
            if (path.size() > 8 && path.compare(path.size() - 8, 8, "/zuv.log") == 0) {
                logFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                break;
            }
        }
        closedir(dir);
    }
    ASSERT_GE(logFd, 0);
    auto logText = [&] {
        std::string text;
        char piece[4096];
        ssize_t n;
        while ((n = pread(logFd, piece, sizeof(piece), static_cast<off_t>(text.size()))) > 0)
            text.append(piece, static_cast<size_t>(n));
        return text;
    };
    const size_t start = logText().size();
    // A stop without a running monitor finds no stop pipe. Its error line also comes
    // before the limit: the sanitizers' own checks of the log stream need a descriptor
    // the first time.
    EXPECT_EQ(0, NICEventMonitor::stopMonitoring());
    EXPECT_NE(std::string::npos, logText().find("Invalid file descriptor", start));

    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    int first = dup(0);
    int second = dup(0);
    close(first);
    close(second);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(std::max(first, second) + 1); // room for the pipe only
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
    int rc = NICEventMonitor::startMonitoring();
    bool failed = rc == 0 && zuvtest::waitFor(
                                 [&] {
                                     return logText().find("socket call to monitor ethernet "
                                                           "device failed: Too many open "
                                                           "files",
                                                           start) != std::string::npos;
                                 },
                                 10000);
    setrlimit(RLIMIT_NOFILE, &saved);
    close(logFd);
    ASSERT_EQ(0, rc);
    EXPECT_TRUE(failed);
    auto begin = Clock::now();
    EXPECT_EQ(0, NICEventMonitor::stopMonitoring());
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(1500));
}

// The readers on a real link of the namespace.
TEST_F(LinkMonitorTest, ReadersFollowARealLink)
{
    ASSERT_TRUE(ip("link add zt11a address 02:ab:cd:ef:01:23 type veth peer name zt11b"));
    m_links.push_back("zt11a");
    ASSERT_TRUE(ip("link set zt11a up"));
    ASSERT_TRUE(ip("link set zt11b up"));
    NICPhysicalAdapter adapter;
    EXPECT_EQ("02:AB:CD:EF:01:23", adapter.getMACAddress("zt11a"));

    std::vector<char> name{'z', 't', '1', '1', 'a', '\0'};
    using Info = std::tuple<std::string, std::string, std::string, std::string>;
    EXPECT_EQ(Info("", "Running", "OK", ""), adapter.get_ethtool_info(name.data()));
    ASSERT_TRUE(ip("link set zt11b down")); // up without a carrier
    EXPECT_EQ(Info("", "Down", "Unknown", ""), adapter.get_ethtool_info(name.data()));
    ASSERT_TRUE(ip("link set zt11a down"));
    EXPECT_EQ(Info("", "Down", "Unknown", ""), adapter.get_ethtool_info(name.data()));
}

} // namespace
