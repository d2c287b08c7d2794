/*
 * Watches the kernel's link notifications and writes changed port states into the stored
 * inventory. A producer thread blocks on a netlink socket and a stop pipe and moves received
 * datagrams into a bounded queue. A consumer thread drains the queue in batches, splits datagrams
 * into messages, filters them by interface kind and flags, then compares the port's fresh state
 * with the stored one. Queue, count and stop flags are static or global and are coordinated
 * through cmutex and two condition variables. The pipe must be open before the producer starts and
 * may close only after that thread is joined.
 */
#include "nic/NICEventMonitor.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <tuple>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvTestHook.h"
#include "nic/NICResourceManager.h"

namespace {

constexpr const char* kTag = "NIC_EVENT";
constexpr size_t kBufferBytes = 65536;
constexpr size_t kLinkTargetBytes = 512;
constexpr auto kConsumerPause = std::chrono::seconds(2);
constexpr int kWakeAttempts = 3;

// Both threads were started and not yet joined. Only start and stop touch it.
bool threadsRunning = false;

// Setting the ends back to -1 makes a second call harmless and lets wakeProducer see that no pipe
// is open.
void closeStopPipe()
{
    for (int& fd : pipefd) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// Writes the stop byte, at most three attempts. False when every write failed.
bool wakeProducer()
{
    for (int attempt = 0; attempt < kWakeAttempts; ++attempt) {
        // A closed pipe counts as success, since there is no producer to wake; a stop without a
        // preceding start therefore returns 0.
        if (pipefd[1] < 0) {
            ZUV_LOG_ERROR(kTag, "Invalid file descriptor");
            return true;
        }
        ssize_t written = write(pipefd[1], "S", 1);
        if (written == 1)
            return true;
        int err = errno;
        ZUV_LOG_ERROR(kTag, "Unable to write to pipe fd, result: %d, Error: %s",
                      static_cast<int>(written), strerror(err));
    }
    return false;
}

// Target of an interface's link under the interface directory; empty when unreadable.
std::string linkTarget(const std::string& name)
{
    char target[kLinkTargetBytes + 1];
    ssize_t n = readlink(zuvHostRoot::map(networkPath + name).c_str(), target, kLinkTargetBytes);
    // readlink adds no terminator, so the string is built from the returned length.
    if (n <= 0)
        return std::string();
    return std::string(target, static_cast<size_t>(n));
}

// Ports whose link target names them as not physical Ethernet ports.
const struct {
    // The first marker found in the link target decides which message is logged. A bond whose
    // target is ../../devices/virtual/net/bond0 matches "virtual" first and is reported as a
    // virtual interface.
    const char* marker;
    const char* message;
} kIgnoredKinds[] = {
    {"virtual", "Interface : %2s went for change of state. Ignoring as it is a virtual interface"},
    {"ib", "Interface : %2s went for change of state. Ignoring as it is a infiniband interface"},
    {"bond", "Interface : %2s went for change of state. Ignoring as it is a bond interface"},
    {"vlan", "Interface : %2s went for change of state. Ignoring as it is a vlan interface"},
};

} // namespace

// Slots fill from 0 upwards under cmutex. eventArrayIndex is both the next free slot and the
// number of queued datagrams, so the two meanings must stay in step whenever the lock is released.
std::unique_ptr<char[]> NICEventMonitor::eventArray[MAX_EVENTS];
int NICEventMonitor::eventSize[MAX_EVENTS] = {};
int NICEventMonitor::eventArrayIndex = 0;
std::mutex NICEventMonitor::cmutex;
std::condition_variable NICEventMonitor::startconsumer;
std::condition_variable NICEventMonitor::startproducer;
pthread_t NICEventMonitor::netlinkThread;
pthread_t NICEventMonitor::netlinkConsumerThread;
std::atomic<bool> NICEventMonitor::stopNICEvnt{false};

std::atomic<bool> stopNICProducer{false};
int pipefd[2] = {-1, -1};
NICPhysicalAdapter nic;
std::string networkPath = "/sys/class/net/";

namespace {
// A manager object of the monitor's own; the monitor reaches the records through the
// class-wide operations.
NICResourceManager nicMgr;
} // namespace

// ----------------------------------------------------------------- start and stop

int NICEventMonitor::startMonitoring()
{
    if (threadsRunning) {
        ZUV_LOG_ERROR(kTag, "Ethernet event monitoring is already running.");
        return -1;
    }
    ZUV_LOG_DEBUG(kTag, "Creating a producer thread");
    {
        std::lock_guard<std::mutex> guard(cmutex);
        // An earlier stop leaves both stop flags set, and new threads would end at once if they
        // were not cleared here before being created.
        for (int i = 0; i < MAX_EVENTS; ++i) {
            eventArray[i].reset();
            eventSize[i] = 0;
        }
        eventArrayIndex = 0;
        stopNICEvnt = false;
        stopNICProducer = false;
    }
    // The stop pipe exists before the producer, so that a stop at any moment reaches it.
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        ZUV_LOG_ERROR(kTag, "Unable to open a pipe for pipefd file descriptor");
        pipefd[0] = pipefd[1] = -1;
        return -1;
    }
    int rc = pthread_create(&netlinkThread, nullptr, startNetCheck, nullptr);
    if (rc != 0) {
        // pthread_create returns its error number instead of setting errno, so rc goes to
        // strerror.
        ZUV_LOG_ERROR(kTag, "Unable to start the monitoring service for the ethernet instances: %s",
                      strerror(rc));
        closeStopPipe();
        return -1;
    }
    ZUV_LOG_DEBUG(kTag, "Creating a consumer thread");
    rc = pthread_create(&netlinkConsumerThread, nullptr, processNICEvents, nullptr);
    if (rc != 0) {
        ZUV_LOG_ERROR(kTag, "Unable to start the monitoring service for the ethernet instances: %s",
                      strerror(rc));
        // No stop will come for a monitor that did not start: end the producer here.
        std::unique_lock<std::mutex> lock(cmutex);
        // The producer can be blocked in two places: the pipe byte ends its poll, while the flag
        // with the notification ends its wait for a free queue slot.
        stopNICProducer = true;
        bool woken = wakeProducer();
        startproducer.notify_all();
        lock.unlock();
        // The join is made only if the byte was delivered, because a producer still asleep in poll
        // would block it forever. The pipe then stays open too, as that thread is still polling
        // it.
        if (woken) {
            pthread_join(netlinkThread, nullptr);
            closeStopPipe();
        }
        return -1;
    }
    threadsRunning = true;
    return 0;
}

int NICEventMonitor::stopMonitoring()
{
    ZUV_LOG_DEBUG(kTag, "Stopping event monitoring for Ethernet");
    // The flags are set under the mutex so that a thread cannot test its wait condition, miss the
    // change and then go to sleep after the notification has passed.
    std::unique_lock<std::mutex> lock(cmutex);
    stopNICEvnt = true;
    stopNICProducer = true;
    if (!wakeProducer()) {
        ZUV_LOG_ERROR(kTag, "Unable to write to pipe fd");
        return -1;
    }
    startconsumer.notify_all();
    startproducer.notify_all();
    // Both threads may need cmutex to reach their exits, so joining with it held would deadlock.
    lock.unlock();
    if (threadsRunning) {
        pthread_join(netlinkThread, nullptr);
        pthread_join(netlinkConsumerThread, nullptr);
        threadsRunning = false;
        closeStopPipe();
    }
    ZUV_LOG_DEBUG(kTag, "Signalled for stop");
    return 0;
}

// ----------------------------------------------------------------- producer

void* startNetCheck(void*)
{
    int sock = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (sock < 0) {
        int err = errno;
        ZUV_LOG_ERROR(kTag, "socket call to monitor ethernet device failed: %s", strerror(err));
        return nullptr;
    }
    struct sockaddr_nl local;
    memset(&local, 0, sizeof(local));
    local.nl_family = AF_NETLINK;
    // Port id 0 lets the kernel assign a unique one; the RTMGRP_LINK group subscribes the socket
    // to link changes.
    local.nl_pid = 0;
    local.nl_groups = RTMGRP_LINK;
    if (bind(sock, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0) {
        int err = errno;
        ZUV_LOG_ERROR(kTag, "bind call to monitor ethernet device failed: %s", strerror(err));
        close(sock);
        return nullptr;
    }

    for (;;) {
        // The timeout of -1 waits without limit, so only a notification, the stop byte or an error
        // condition on a descriptor ends the wait normally.
        struct pollfd fds[2] = {{sock, POLLIN, 0}, {pipefd[0], POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0) {
            int err = errno;
            ZUV_LOG_DEBUG(kTag, "Error in select(): %s", strerror(err));
            sched_yield();
            continue;
        }
        if (ready == 0) {
            sched_yield();
            continue;
        }
        ZUV_LOG_DEBUG(kTag, "Waiting for event notification from netlink\n");
        // The stop comes first: a steady stream of notifications must not hold it off.
        if (fds[1].revents != 0) {
            close(sock);
            return nullptr;
        }
        if (fds[0].revents != 0) {
            // A new buffer is needed per datagram because its ownership passes to the queue and
            // the consumer frees it later.
            std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBufferBytes]());
            if (!buffer) {
                ZUV_LOG_WARNING(kTag, "Unable to allocate Memory for Ethernet Event");
                close(sock);
                return nullptr;
            }
            struct sockaddr_nl from;
            ssize_t received;
            int err = 0;
            // Only an interrupted receive is repeated. Another failure leaves the loop with a
            // negative length, which is queued as it is and which forEachLinkMessage later
            // ignores.
            do {
                memset(&from, 0, sizeof(from));
                socklen_t fromLength = sizeof(from);
                received = recvfrom(sock, buffer.get(), kBufferBytes, 0,
                                    reinterpret_cast<struct sockaddr*>(&from), &fromLength);
                if (received < 0) {
                    err = errno;
                    ZUV_LOG_ERROR(kTag, "recv failed : %s", strerror(err));
                }
            } while (received < 0 && err == EINTR);
            if (received >= 0 && from.nl_pid != 0) {
                // Only the kernel speaks for the links; anyone else may send to the port.
                ZUV_LOG_DEBUG(kTag, "Ignoring a netlink datagram from port %u.", from.nl_pid);
                continue;
            }
            if (received >= 0)
                ZUV_LOG_DEBUG(kTag, "recv() returned : %d\n", static_cast<int>(received));
            NICEventMonitor::NICEventList(std::move(buffer), static_cast<int>(received));
        }
        sched_yield();
    }
}

// Takes ownership of the buffer, which is either stored in the next free slot or freed. Runs on
// the producer thread and can block while the queue is full, until the consumer finishes a batch
// or a stop is signalled.
void NICEventMonitor::NICEventList(std::unique_ptr<char[]> buffer, int length)
{
    std::unique_lock<std::mutex> lock(cmutex);
    if (eventArrayIndex >= MAX_EVENTS) {
        // Full: wait for the consumer to drain its batch; this datagram is lost.
        startproducer.wait(lock, [] { return eventArrayIndex < MAX_EVENTS || stopNICProducer; });
        buffer.reset();
    } else if (stopNICProducer) {
        buffer.reset();
    } else if (eventArray[eventArrayIndex]) {
        ZUV_LOG_DEBUG(kTag, "Event Droped as consumer is slow to consume events\n");
        buffer.reset();
    } else {
        eventArray[eventArrayIndex] = std::move(buffer);
        eventSize[eventArrayIndex] = length;
        ++eventArrayIndex;
    }
    startconsumer.notify_all();
    lock.unlock();
    sched_yield();
}

// ----------------------------------------------------------------- consumer

void* processNICEvents(void*)
{
    NICEventMonitor monitor;
    monitor.consumeEventList();
    return nullptr;
}

// The caller must hold cmutex, as slots, sizes and count are reset together.
void NICEventMonitor::releaseQueued()
{
    for (int i = 0; i < MAX_EVENTS; ++i) {
        eventArray[i].reset();
        eventSize[i] = 0;
    }
    eventArrayIndex = 0;
}

// Holds cmutex except while waiting, so link messages are handled under the lock and the producer
// cannot add to the queue during a batch.
void NICEventMonitor::consumeEventList()
{
    std::unique_lock<std::mutex> lock(cmutex);
    for (;;) {
        // The stop is part of the condition, so one that came before this wait, or
        // during the pause, ends the loop as well.
        startconsumer.wait(lock, [] { return stopNICEvnt || eventArrayIndex != 0; });
        if (stopNICEvnt) {
            releaseQueued();
            return;
        }
        // The count is copied because the loop lowers eventArrayIndex. With 3 queued datagrams, n
        // stays 3 and the count ends at 0; testing against the live count would stop after two.
        const int n = eventArrayIndex;
        for (int i = 0; i < n; ++i) {
            if (!eventArray[i]) {
                ZUV_LOG_DEBUG(kTag,
                              "Consumer: No Event Posted in ED: eventArrayIndex [%d] cIndex %d\n",
                              eventArrayIndex, i);
                continue;
            }
            std::unique_ptr<char[]> buffer = std::move(eventArray[i]);
            int size = eventSize[i];
            eventSize[i] = 0;
            --eventArrayIndex;
            forEachLinkMessage(buffer.get(), size, handleLinkMessage);
            buffer.reset();
            if (stopNICEvnt) {
                releaseQueued();
                return;
            }
        }
        startproducer.notify_all();
        // The pause between batches; a stop ends it early.
        auto until = std::chrono::steady_clock::now() + zuvTestHook::scaled(kConsumerPause);
        // The wait releases cmutex, so datagrams collect during the pause and form the next batch.
        // Their notifications only re-test the stop flag; false means the time ran out.
        if (startconsumer.wait_until(lock, until, [] { return stopNICEvnt.load(); })) {
            releaseQueued();
            return;
        }
    }
}

// Walks the netlink messages packed in one datagram and calls handle with interface index and
// flags. A header whose length is below its own size or beyond the remaining bytes ends the walk.
void NICEventMonitor::forEachLinkMessage(const char* data, int length,
                                         const std::function<void(int, unsigned)>& handle)
{
    if (data == nullptr || length <= 0)
        return;
    const size_t total = static_cast<size_t>(length);
    size_t offset = 0;
    while (total - offset >= sizeof(struct nlmsghdr)) {
        struct nlmsghdr header;
        // Copying avoids reading structures through a pointer into raw bytes that may not be
        // suitably aligned.
        memcpy(&header, data + offset, sizeof(header));
        size_t messageLength = header.nlmsg_len;
        if (messageLength < sizeof(struct nlmsghdr) || messageLength > total - offset)
            return;
        // Messages too short to hold an ifinfomsg are stepped over without ending the walk.
        if (messageLength >= NLMSG_LENGTH(sizeof(struct ifinfomsg))) {
            struct ifinfomsg info;
            memcpy(&info, data + offset + NLMSG_HDRLEN, sizeof(info));
            handle(info.ifi_index, info.ifi_flags);
        }
        // Messages start on 4-byte boundaries, so one of 45 bytes advances the offset by 48. If it
        // is the last and total is 45, the check below returns first, which keeps total - offset
        // from wrapping around.
        size_t step = NLMSG_ALIGN(messageLength);
        if (step >= total - offset)
            return;
        offset += step;
    }
}

// Runs on the consumer thread with cmutex held. An index that no longer resolves to a name leaves
// it empty, which skips the path check and link lookup and goes on to the inventory check.
void NICEventMonitor::handleLinkMessage(int index, unsigned flags)
{
    char nameBuffer[IF_NAMESIZE + 1] = "";
    std::string name;
    if (index > 0 && if_indextoname(static_cast<unsigned>(index), nameBuffer) != nullptr)
        name.assign(nameBuffer, strnlen(nameBuffer, IF_NAMESIZE));

    std::string target;
    if (!name.empty()) {
        // The name goes into a path.
        if (!NICPhysicalAdapter::isPathAndIoctlSafeInterfaceName(name)) {
            ZUV_LOG_DEBUG(kTag, "Ignoring a link change of an interface named [%.64s].",
                          name.c_str());
            return;
        }
        target = linkTarget(name);
    }
    for (const auto& kind : kIgnoredKinds) {
        if (target.find(kind.marker) != std::string::npos) {
            ZUV_LOG_DEBUG(kTag, kind.message, name.c_str());
            return;
        }
    }
    ZUV_LOG_DEBUG(kTag, "Interface : %2s went for change of state", name.c_str());
    // Flags 0x1003 are up without running (0x40) and are skipped; 0x1043, up and running, and
    // 0x1002, down, go on.
    if ((flags & IFF_UP) && !(flags & IFF_RUNNING)) {
        ZUV_LOG_DEBUG(kTag, "Skipping transient event for Interface = %2s, ifimsg->ifi_flags = %x",
                      name.c_str(), flags);
        return;
    }
    ZUV_LOG_DEBUG(kTag, "Process only the RUNNING and DOWN events.");

    std::vector<std::string> existing = NICResourceManager::getHealthOfIntf(name.c_str());
    // Entries 0 and 1, the stored state and health, are both read below, so a shorter answer must
    // end here.
    if (existing.size() < 2) {
        ZUV_LOG_DEBUG(kTag,
                      "State change detected for interface : %2s. Ignoring as it is not part of "
                      "ZUV inventory",
                      name.c_str());
        return;
    }
    // The reader is given a writable, null-terminated copy rather than the string's own storage.
    std::vector<char> writable(name.begin(), name.end());
    writable.push_back('\0');
    std::string firmware, state, health, bus;
    std::tie(firmware, state, health, bus) = nic.get_ethtool_info(writable.data());
    // No state at all means the reader failed: that is no change of the port.
    if (state.empty()) {
        ZUV_LOG_DEBUG(kTag, "Unable to read the state of interface : %2s. Keeping its stored state",
                      name.c_str());
        return;
    }
    if (state == existing[0]) {
        ZUV_LOG_DEBUG(kTag,
                      "Ignoring state change notification for interface: %2s as no state change "
                      "detected",
                      name.c_str());
        return;
    }
    ZUV_LOG_DEBUG(kTag, "get<1> = %s, get<2>=%s, _existingStatus[0] = %s, _existingStatus[1] = %s",
                  state.c_str(), health.c_str(), existing[0].c_str(), existing[1].c_str());
    NICResourceManager::updateStateAndHealth(name.c_str(), state, health);
}
