/*
 * Keeps a cached description of the host (names, OS, memory, IPv4 addresses) as JSON, rebuilt by a
 * timed loop, and raises OS boot and shutdown events at start. init runs the boot logic, then
 * enters the loop in startInventory, which stays on the calling thread until it is stopped. Each
 * rebuild in cacheBuild saves the old inventory, gathers fresh data and turns it into JSON while
 * holding mlock. Readers of the JSON get the saved copy when mlock is busy. prevInventoryLock may
 * be taken inside mlock, not the other way round, and cmutex with cond only paces the loop.
 */
#include "host/HostResourceManager.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <thread>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvEvent.h"
#include "engine/zuvEventHandler.h"
#include "engine/zuvFactory.h"
#include "engine/zuvJsonAggregator.h"
#include "engine/zuvServer.h"
#include "foundation/Logger.h"
#include "foundation/zuvConfig.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvLoopClock.h"
#include "foundation/zuvTestHook.h"
#include "foundation/zuvUtils.h"

namespace {

constexpr const char* kTag = "HOST_RM";
constexpr const char* kEsxtopConf = "/opt/kvo/zuv/data/esxtopconf";
constexpr const char* kMemFile = "/opt/kvo/zuv/data/zuv-mem.txt";
constexpr const char* kStartupFile = "/opt/kvo/zuv/data/kvoZUVStartup.txt";
constexpr const char* kModuleName = "Host";
constexpr const char* kLocation = "NotApplicable";
constexpr const char* kPartNumber = "Not-Available";
constexpr const char* kCollectionType = "Kelmora";

constexpr int kOSBootEvent = 356;
constexpr int kGracefulShutdownEvent = 359;
constexpr int kCriticalShutdownEvent = 360;

// These durations go through zuvTestHook::scaled before use, so a change here also changes the
// scaled timings that tests see.
constexpr auto kRefreshWait = std::chrono::seconds(60);
// Must stay below kRefreshWait: a wait that starts right after a rebuild has to exceed this limit
// when it times out, or that rebuild would be put off by another full wait.
constexpr auto kRefreshAfter = std::chrono::seconds(59); // a wait ending later than this rebuilds
constexpr auto kMinRebuildGap = std::chrono::seconds(3);
constexpr auto kBootLogicDelay = std::chrono::seconds(10);
constexpr auto kRunningCheckPause = std::chrono::seconds(3);
constexpr int kRunningChecks = 3;

using zuvLoopClock::realtimeMs;

template <typename D> int64_t scaledMs(D d)
{
    return zuvTestHook::scaled(d).count();
}

// A data field of the form '"' followed by a decimal number; false for anything else.
bool scanQuotedNumber(const std::string& field, long& value)
{
    if (field.empty() || field[0] != '"')
        return false;
    const char* begin = field.c_str() + 1;
    char* end = nullptr;
    errno = 0;
    // Parsing stops at the first character that is not part of an integer, so a field of
    // "65432.00" gives 65432. The closing quote is not required, and value keeps its old content
    // on failure.
    long v = strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE)
        return false;
    value = v;
    return true;
}

void raiseEvent(const zuvEvent& event)
{
    zuvEventHandler handler;
    handler.generateEvent(event);
}

// The request server raises type-2 test events on a temporary manager.
void raiseHostTestEvent(int eventId, const std::string&)
{
    // generateTestEvent reads no inventory, so a manager that has never been filled is enough.
    HostResourceManager temporary;
    temporary.generateTestEvent(eventId);
}

} // namespace

// Starts true so that the first pass of the loop builds at once instead of waiting a full period.
std::atomic<bool> HostResourceManager::refreshCache{true};
std::atomic<bool> HostResourceManager::stopHost{false};
// Realtime milliseconds at the end of the latest rebuild; 0 means that none has finished yet.
std::atomic<int64_t> HostResourceManager::lastRefreshTime{0};
// Written only while mlock is held. Readers also test it without the lock, as a quick hint to use
// another answer.
std::atomic<bool> HostResourceManager::_cacheBuildInProgress{false};
pthread_mutex_t HostResourceManager::cmutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t HostResourceManager::cond = PTHREAD_COND_INITIALIZER;
// Guards hostInfo and HostInventory. It is held for a whole rebuild, including the run of esxtop,
// so a plain lock on it can block for that long.
std::mutex HostResourceManager::mlock;
std::mutex HostResourceManager::prevInventoryLock;

namespace {
// Joins the factory (module 1) and the request server's type-2 test events at load.
const bool kFactoryJoined =
    zuvFactory::registerManager(ZUV_MODULE_HOST, HostResourceManager::getInstance());
const bool kTestEventsJoined = ZUVServer::registerTestEventHandler(2, raiseHostTestEvent);
} // namespace

// The first call comes during static initialisation, from kFactoryJoined. A function-local static
// is constructed at that moment, so the factory gets a built object whatever the initialisation
// order of other files.
HostResourceManager* HostResourceManager::getInstance()
{
    static HostResourceManager instance;
    return &instance;
}

// ----------------------------------------------------------------- lifecycle and loop

void HostResourceManager::init()
{
    ZUV_LOG_DEBUG(kTag, "Entry init()");
    bool built;
    {
        std::lock_guard<std::mutex> guard(mlock);
        // A filled hostInfo shows that a rebuild has already taken place; the lock is needed
        // because cacheBuild clears and refills the vector.
        built = !hostInfo.empty();
    }
    if (built) {
        ZUV_LOG_DEBUG(kTag, "ZUV thread for host already active. Cannot spawn another one.");
        return;
    }
    // Runs before the loop because startInventory does not return in normal service. The delay
    // inside the boot logic therefore also postpones the first inventory.
    genOSBootLogic();
    startInventory();
}

void HostResourceManager::startInventory()
{
    ZUV_LOG_DEBUG(kTag, "Entry startInventory");
    int64_t last = lastRefreshTime.load();
    if (last != 0) {
        ZUV_LOG_DEBUG(kTag, "Attempting to refresh Cache.");
        // Applies only on entry, not to later passes. With a last rebuild at 100000 ms and a call
        // at 102000 ms, 2000 is below 3000 and the method returns without entering the loop.
        if (realtimeMs() - last < scaledMs(kMinRebuildGap)) {
            ZUV_LOG_DEBUG(kTag, "cache was recently refreshed. skipping the current refresh cycle");
            return;
        }
    }
    pthread_mutex_lock(&cmutex);
    for (;;) {
        // A pending stop or refresh skips the wait. Both flags are tested with cmutex held, so a
        // stop cannot slip in between this test and the wait.
        if (!stopHost.load() && !refreshCache.load()) {
            timespec now;
            if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
                int err = errno;
                ZUV_LOG_ERROR(kTag, "Failed to get current time! (errno: %d)", err);
                pthread_mutex_unlock(&cmutex);
                return;
            }
            int64_t waitMs = scaledMs(kRefreshWait);
            // pthread_cond_timedwait takes an absolute time, by default on CLOCK_REALTIME, which
            // is why the deadline is built from that same clock.
            timespec deadline = now;
            deadline.tv_sec += static_cast<time_t>(waitMs / 1000);
            deadline.tv_nsec += static_cast<long>(waitMs % 1000) * 1000000L;
            // Carries into the seconds, since a nanosecond part of 1000000000 or more is rejected
            // as invalid. For example, 700000000 plus a 500 ms remainder gives 1200000000, which
            // becomes one more second and 200000000.
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            int rc = pthread_cond_timedwait(&cond, &cmutex, &deadline);
            int64_t deadlineMs =
                static_cast<int64_t>(deadline.tv_sec) * 1000 + deadline.tv_nsec / 1000000;
            // A signal or spurious wake-up requests no rebuild by itself. After a rebuild at
            // 1000000 ms, a wait ending at 1060000 gives 60000, above 59000, so one is due. Had
            // another rebuild finished at 1005000, the gap would be 55000 and the loop would wait
            // again.
            if (rc == ETIMEDOUT && deadlineMs - lastRefreshTime.load() > scaledMs(kRefreshAfter))
                refreshCache.store(true);
        }
        // Released before the rebuild so that stopResourceManagerJob is not held up by it. A stop
        // set meanwhile is noticed on the next pass, which skips the wait and returns.
        pthread_mutex_unlock(&cmutex);
        if (stopHost.load())
            return;
        // Reads and clears the request in one step before building, so a request made during the
        // rebuild survives for the next pass.
        if (refreshCache.exchange(false))
            cacheBuild();
        pthread_mutex_lock(&cmutex);
    }
}

void HostResourceManager::stopResourceManagerJob()
{
    ZUV_LOG_INFO(kTag, "Resource manager stop called.");
    pthread_mutex_lock(&cmutex);
    // Set under cmutex so that the loop either sees the flag before waiting or is already waiting
    // when the signal comes. The call does not wait for the loop to end.
    stopHost.store(true);
    pthread_cond_signal(&cond);
    pthread_mutex_unlock(&cmutex);
    ZUV_LOG_INFO(kTag, "Signalled for stop.");
}

// ----------------------------------------------------------------------- rebuild

void HostResourceManager::cacheBuild()
{
    ZUV_LOG_DEBUG(kTag, "Starting Host resource manager cache build.");
    {
        std::lock_guard<std::mutex> guard(mlock);
        _cacheBuildInProgress.store(true);
        // Must come before anything is cleared: this copy is what getInventoryJsonObject hands out
        // during the rebuild. On the first rebuild it is empty.
        backupInventory();
        hostInfo.clear();
        populateHostInfo();
        populateCollectionInfo();
        createJsonStringUsingJsonCpp();
        _cacheBuildInProgress.store(false);
        // Taken at the end, so the time spent rebuilding does not count towards the age of the
        // cache.
        lastRefreshTime.store(realtimeMs());
    }
    // Set before pushWhenReady is examined, so a caller that asks from here on is told the
    // inventory is ready.
    inventoryReady.exchange(true);
    if (pushWhenReady.load()) {
        ZUV_LOG_DEBUG(kTag, "hostRM Requesting cache push");
        // Called after mlock is released, so that code reached from here can read the new
        // inventory.
        zuvJsonAggregator::getInstance()->sendInventory(true);
        pushWhenReady.exchange(false);
    }
    ZUV_LOG_DEBUG(kTag, "Exiting CacheBuild");
}

void HostResourceManager::backupInventory()
{
    std::lock_guard<std::mutex> guard(prevInventoryLock);
    prevHostInventory.clear();
    prevHostInventory = HostInventory;
}

void HostResourceManager::populateHostInfo()
{
    ZUV_LOG_DEBUG(kTag, " Populating host information.");
    zuvHostOSInfo info;
    info.setHostName(zuvUtils::readHostName());
    info.setOSName(zuvUtils::readHostOSName());
    info.setOSVersion(zuvUtils::readHostOSVersion());
    info.setOSDescription(zuvUtils::readHostOSDescription());
    int osType = 0;
    // The return code is not used; osType stays 0 if the call writes nothing.
    zuvUtils::getOSType(osType);
    info.setOSType(osType);
    info.setIPv4Addresses(zuvUtils::updateAndFetchIPAddresses());
    std::vector<double> memory = getTotalPhysicalMemory();
    info.setOSMemorySummary(memory.size() > 0 ? memory[0] : 0, memory.size() > 1 ? memory[1] : 0);
    hostInfo.push_back(info);
}

void HostResourceManager::populateCollectionInfo()
{
    collectionInfo.setCollectionType(kCollectionType);
    // Read from the configuration on each rebuild, so a changed interval appears in the next
    // inventory.
    collectionInfo.setCollectionFrequencyMin(
        static_cast<int>(zuvConfig::getInstance()->getInventoryPushIntervalSettings()));
    collectionInfo.setLastCollection(zuvUtils::getDateTime());
}

void HostResourceManager::createJsonStringUsingJsonCpp()
{
    // Leaves the existing HostInventory in place when there is no host record to convert.
    if (hostInfo.empty())
        return;
    HostInventory.clear();
    zuvHostOSInfo info = hostInfo.front();

    Json::Value host(Json::objectValue);
    host["HostName"] = info.getHostName();
    host["OSName"] = info.getOSName();
    host["OSVersion"] = info.getOSVersion();
    host["OSDescription"] = info.getOSDescription();
    host["OSType"] = info.getOSType();
    Json::Value memory(Json::objectValue);
    memory["TotalSystemMemoryGiB"] = info.getOSMemorySummary().getTotalSystemMemGiB();
    memory["TotalFreeSystemMemoryGiB"] = info.getOSMemorySummary().getTotalFreeSystemMemoryGiB();
    host["OSMemorySummary"] = memory;
    Json::Value addresses(Json::arrayValue);
    std::vector<std::string> list = info.getIPv4Addresses().getIPv4Address();
    if (list.empty()) {
        addresses.append("127.0.0.1");
    } else {
        Json::Value element(Json::objectValue);
        for (const auto& address : list) {
            element["Address"] = address;
            // append stores a copy, so reusing element for the next address does not alter those
            // already added.
            addresses.append(element);
        }
    }
    host["IPv4Addresses"] = addresses;

    Json::Value collection; // null unless the collection type is known
    if (collectionInfo.getCollectionType() == kCollectionType) {
        collection["CollectionType"] = collectionInfo.getCollectionType();
        collection["CollectionFrequencyMin"] = collectionInfo.getCollectionFrequencyMin();
        collection["LastCollection"] = collectionInfo.getLastCollection();
    }

    // hostItem is a member kept between rebuilds; both of its keys are overwritten each time, so
    // no old section remains.
    hostItem["CollectionInfo"] = collection;
    hostItem["HostOSInfo"] = host;
    HostInventory.push_back(hostItem);
}

// ----------------------------------------------------------------------- memory

std::vector<double> HostResourceManager::getTotalPhysicalMemory()
{
    // The command appends: a file left by an interrupted run must not be read first.
    std::string work = zuvHostRoot::map(kMemFile);
    unlink(work.c_str());
    std::string command = "esxtop -c " + zuvHostRoot::quoted(kEsxtopConf) + " -b -n 1 >> " +
                          zuvHostRoot::quoted(kMemFile);
    // Blocks until the command ends, and cacheBuild holds mlock meanwhile. The status serves only
    // for the warning; the file is parsed even after a failure.
    int status = zuvUtils::runShellCommand(command);
    long totalMB = 0;
    long freeMB = 0;
    {
        std::ifstream in(work, std::ios::binary);
        if (!in)
            ZUV_LOG_ERROR(kTag, "Unable to fetch physical memory information.\n");
        else
            parseMemoryFields(in, totalMB, freeMB);
    }
    unlink(work.c_str());
    // The output decides the figures; runs that fail or give none are warned of when
    // they start to.
    if (status != 0 || totalMB <= 0 || freeMB <= 0)
        ZUV_LOG_FAILURE(esxtopFailure, kTag,
                        "Command esxtop gave no usable memory figures (%s): total %ld MB, free "
                        "%ld MB.",
                        zuvUtils::describeExitStatus(status).c_str(), totalMB, freeMB);
    else
        esxtopFailure.succeeded();
    // The division is on integers, so the result is whole GiB rounded down: 65432 MB gives 63, and
    // anything under 1024 MB gives 0. Figures that were not found are also reported as 0.
    return {static_cast<double>(totalMB / 1024), static_cast<double>(freeMB / 1024)};
}

// Finds the columns by header text, then picks the same positions from the first data row. For a
// header of "t","Machine MBytes","\Memory\Free MBytes", followed by a newline and
// "x","65432","20480", the columns are 2 and 3, giving 65432 and 20480.
void HostResourceManager::parseMemoryFields(std::istream& in, long& totalMB, long& freeMB)
{
    long counter = 0;
    long totalColumn = 0;
    long freeColumn = 0;
    bool header = true;
    std::string field;
    while (std::getline(in, field, ',')) {
        ++counter;
        if (header) {
            // Only commas split the input, so the header's end shows as a field starting with a
            // newline, which relies on a comma closing the header line. That field is already
            // column 1 of the data. Without it, both results stay untouched.
            if (!field.empty() && field[0] == '\n') {
                header = false;
                counter = 1;
                continue;
            }
            if (field.find("Machine MBytes") != std::string::npos)
                totalColumn = counter;
            if (field.find("\\Memory\\Free MBytes") != std::string::npos)
                freeColumn = counter;
            continue;
        }
        // A column of 0 means the header was not found and never matches, as counter is at least
        // 1. counter is not reset after the first data row, so later rows cannot replace the
        // figures.
        if (counter == totalColumn)
            scanQuotedNumber(field, totalMB);
        if (counter == freeColumn)
            scanQuotedNumber(field, freeMB);
    }
}

// ----------------------------------------------------------------------- readers

int HostResourceManager::getInventoryJsonObject(std::vector<Json::Value>& out)
{
    if (!_cacheBuildInProgress.load()) {
        // Never waits for a rebuild. The attempt also fails while another reader holds mlock, so a
        // result of 1 means an older copy was given, not necessarily that a rebuild is running.
        std::unique_lock<std::mutex> lock(mlock, std::try_to_lock);
        if (lock.owns_lock()) {
            out = HostInventory;
            return 0;
        }
    }
    ZUV_LOG_DEBUG(kTag, "Cache build is in progress. Returning previous copy of inventory.");
    std::lock_guard<std::mutex> guard(prevInventoryLock);
    out = prevHostInventory;
    return 1;
}

bool HostResourceManager::isRunning()
{
    for (int attempt = 0; attempt < kRunningChecks; ++attempt) {
        bool building;
        size_t items;
        {
            // Waits here for a running rebuild to finish. The lock is dropped before the pause so
            // that the loop can build in between.
            std::lock_guard<std::mutex> guard(mlock);
            building = _cacheBuildInProgress.load();
            items = HostInventory.size();
            if (!building && items != 0)
                return true;
        }
        ZUV_LOG_WARNING(kTag, "_cacheBuildInProgress = %d,HostInventory.size() =%zu,retryCount =%d",
                        building ? 1 : 0, items, attempt);
        // Follows every failed check, the last one included, so a false result takes at least 9
        // seconds at unscaled timing.
        std::this_thread::sleep_for(zuvTestHook::scaled(kRunningCheckPause));
    }
    return false;
}

bool HostResourceManager::isInventoryReady(int checkCount)
{
    bool ready = inventoryReady.load();
    ZUV_LOG_INFO(kTag, "Host cache ready %d", ready ? 1 : 0);
    // Only the check numbered exactly 8 asks for a push; cacheBuild then sends the inventory once
    // it is complete.
    if (checkCount == 8 && !inventoryReady.load())
        pushWhenReady.exchange(true);
    // Loaded afresh, because a rebuild may have finished since the first read.
    return inventoryReady.load();
}

std::vector<zuvHostOSInfo> HostResourceManager::getHostInventory()
{
    // An empty result can mean busy as well as not yet built; unlike getInventoryJsonObject, there
    // is no fall back to the previous copy.
    if (_cacheBuildInProgress.load())
        return {};
    std::unique_lock<std::mutex> lock(mlock, std::try_to_lock);
    if (!lock.owns_lock())
        return {};
    return hostInfo;
}

std::vector<std::string> HostResourceManager::getIPAddress()
{
    std::vector<std::string> addresses;
    struct ifaddrs* list = nullptr;
    if (zuvUtils::interfaceListReader(&list) != 0)
        return addresses;
    for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        // getifaddrs can list interfaces that have no address, so the pointer is tested before the
        // family is read.
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = "";
        const auto* in4 = reinterpret_cast<const struct sockaddr_in*>(ifa->ifa_addr);
        if (inet_ntop(AF_INET, &in4->sin_addr, text, sizeof(text)) == nullptr)
            continue;
        const char* name = (ifa->ifa_name != nullptr) ? ifa->ifa_name : "";
        ZUV_LOG_DEBUG(kTag, "%s IP Address %s\n", name, text);
        // Loopback is recognised by interface name, not by address.
        if (strcmp(name, "lo") == 0)
            continue;
        addresses.push_back(text);
    }
    // The list can be released here because each address was copied into its own string.
    if (list != nullptr)
        zuvUtils::interfaceListRelease(list);
    return addresses;
}

// ----------------------------------------------------------------------- events

void HostResourceManager::generateTestEvent(int eventId)
{
    zuvEvent event(eventId, kLocation, kModuleName, false, zuvUtils::getTime(), kPartNumber,
                   Json::Value(), "ZUV-CLI");
    raiseEvent(event);
}

void HostResourceManager::genOSBootLogic()
{
    std::this_thread::sleep_for(zuvTestHook::scaled(kBootLogicDelay));
    long lastBoot = 0;
    long previousBoot = 0;
    // On failure no event is sent and the stamp file is left alone, so the next start makes the
    // decision again.
    if (zuvUtils::fetchSystemBootTime(lastBoot, previousBoot) != 0) {
        ZUV_LOG_WARNING(kTag, "Error occurred in fetching OS boot time");
        return;
    }
    long stamp = 0;
    readStartupValue(stamp);
    // A stamp of 0 means no usable record. With a last boot at 5000, a stamp of 4000 belongs to an
    // earlier boot and the events are sent, while 5300 means they were already sent in this boot.
    if (stamp == 0 || stamp < lastBoot) {
        ZUV_LOG_DEBUG(kTag, "Sending OS boot events");
        sendOSBootEvent();
    } else {
        ZUV_LOG_DEBUG(kTag, "ZUV restarted in current boot. Refrain from sending OS boot events");
    }
}

void HostResourceManager::sendOSBootEvent()
{
    // Built before the shutdown history is examined, so its time stamp is taken first even though
    // it is raised last.
    zuvEvent bootEvent(kOSBootEvent, kLocation, kModuleName, false, zuvUtils::getTime(),
                       kPartNumber, "ZUV");
    long lastBoot = 0;
    long previousBoot = 0;
    long lastShutdown = 0;
    bool history = zuvUtils::fetchSystemBootTime(lastBoot, previousBoot) == 0 &&
                   zuvUtils::fetchSystemShutdownTime(lastShutdown) == 0;
    if (!history) {
        ZUV_LOG_DEBUG(kTag, "System shutdown history not available.");
    } else if (previousBoot == 0 && lastShutdown == 0) {
        ZUV_LOG_DEBUG(
            kTag, "previous boot and shutdown time are 0. Hence not generating shutdown event.");
    } else if (previousBoot < lastShutdown && lastShutdown < lastBoot) {
        // The shutdown lies between the two boots, for example boot at 1000, shutdown at 4000 and
        // boot again at 5000.
        ZUV_LOG_DEBUG(kTag, "Last shutdown was graceful.");
        raiseEvent(zuvEvent(kGracefulShutdownEvent, kLocation, kModuleName, false,
                            zuvUtils::getTime(), kPartNumber, "ZUV"));
    } else {
        // No shutdown was recorded between the boots: with boots at 1000 and 5000, a last shutdown
        // of 900 belongs to an earlier run. Equal times also end up here.
        ZUV_LOG_DEBUG(kTag, "Last shutdown was critical.");
        raiseEvent(zuvEvent(kCriticalShutdownEvent, kLocation, kModuleName, false,
                            zuvUtils::getTime(), kPartNumber, "ZUV"));
    }
    raiseEvent(bootEvent);
    // Comes after the events, so a process that ends before this point sends them again at its
    // next start.
    updateStartupFile();
}

void HostResourceManager::readStartupValue(long& stamp)
{
    stamp = 0;
    std::ifstream in(zuvHostRoot::map(kStartupFile));
    if (!in) {
        ZUV_LOG_DEBUG(kTag, "File does not exist");
        return;
    }
    // A separate variable is needed because a failed extraction can still write to its target;
    // this way stamp stays 0, which the caller takes as no record.
    long value = 0;
    if (!(in >> value)) {
        ZUV_LOG_WARNING(kTag, "Unable to determine event timestamp for OS boot events.");
        return;
    }
    stamp = value;
}

void HostResourceManager::updateStartupFile()
{
    // The current time written here is normally later than the last boot, which keeps
    // genOSBootLogic quiet on further restarts within the same boot.
    std::ofstream out(zuvHostRoot::map(kStartupFile), std::ios::out | std::ios::trunc);
    if (out)
        out << static_cast<long>(time(nullptr));
    // Closing flushes the buffer, so a write error such as a full disk can show up only now; the
    // stream state is therefore tested again afterwards.
    if (out)
        out.close();
    // A stamp that did not reach the file counts as not recorded.
    if (!out || out.fail())
        ZUV_LOG_WARNING(kTag, "Unable to record event history! OS boot events will be re-sent upon "
                              "restart of ZUV.");
}
