/*
 * Finds the host's Fibre Channel ports in sysfs, keeps one record and one JSON item for each, and
 * raises an event when the health of a known port changes. A loop on the caller's thread waits on
 * a condition variable and then rebuilds everything, checks port states, or stops. A build holds
 * mlock from start to end, copies the old items aside first, and clears its in-progress flag last.
 * Readers that find a build running get that earlier copy or an empty list instead of waiting.
 * Port checks read sysfs without mlock and ask for a full build when a state differs.
 */
#include "fc/FCResourceManager.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <thread>

#include "engine/zuvEvent.h"
#include "engine/zuvEventHandler.h"
#include "engine/zuvJsonAggregator.h"
#include "foundation/Logger.h"
#include "foundation/zuvConfig.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvLoopClock.h"
#include "foundation/zuvTestHook.h"
#include "foundation/zuvUtils.h"
#include "hwaccess/SysFs.h"
#include "hwaccess/utils.h"
#include "hwaccess/utils_pci.h"
#include "hwaccess/zuvPhyLoc.h"

const char* const FcaHostDir = "/sys/class/fc_host/";
const char* const ScsiHostDir = "/sys/class/scsi_host/";

namespace {

constexpr const char* kTag = "FC_RM";
constexpr const char* kModuleName = "FCHBA";
// Location reported when the PCI address cannot be split into the three parts that zuvPhyLoc
// needs.
constexpr const char* kNoLocation = "FFFFFFFFFFFFFFFF";
constexpr const char* kGenericModel = "Generic FCHBA Model";

// The loop's fixed periods, in seconds of the loop's clock.
constexpr int kWaitSeconds = 10;
constexpr int kPortCheckAtSeconds = 10; // check the ports when a wait ends this after a build
constexpr int kMinRebuildGapSeconds = 3;
constexpr int kDefaultRefreshSeconds = 30;
// isRunning pauses after every failed check, the last one included, so three checks of 3 s mean
// about 9 s before it answers false.
constexpr int kRunningChecks = 3;
constexpr auto kRunningCheckPause = std::chrono::seconds(3);

// Room of the fixed path buffers: a host's sysfs paths, the link texts read, and the
// attribute paths of the adapter readers.
constexpr size_t kPathRoom = 256;
// readLink cuts longer link texts at this length without an error, so a marker such as "/net/" or
// "0000:" beyond it is not found.
constexpr size_t kLinkRoom = 253;
// Counts the terminating NUL: host path and suffix together may take 1023 characters.
constexpr size_t kAttributeRoom = 1024;

// Suffixes appended to a host's sysfs directory. The order is fixed by AttributeIndex, so a row
// inserted in the middle shifts the meaning of all later indexes unless the enum moves with it.
const char* const kFcSysfsAttributes[FCResourceManager::kAttributeCount] = {
    "/device/../subsystem_device",
    "/device/../subsystem_vendor",
    "/unique_id",
    "/firmware_version",
    "/fwrev",
    "/fw_version",
    "/option_rom_version",
    "/optrom_bios_version",
    "/model_description",
    "/modeldesc",
    "/model_desc",
    "/state",
    "/device/state",
    "/device/rev",
    "/model",
    "/device/model",
    "/model_name",
    "/device/vendor",
    "/serial_number",
    "/serialnum",
    "/serial_num",
    "/node_name",
    "/port_name",
    "/port_state",
    "/size",
};

// Positions in kFcSysfsAttributes, named just for the rows this code reads. The gaps are rows
// without a name here, for example 2 for "/unique_id".
enum AttributeIndex {
    kSubsystemDevice = 0,
    kSubsystemVendor = 1,
    kFirmwareVersion = 3,
    kFwRev = 4,
    kFwVersion = 5,
    kOptionRomVersion = 6,
    kOptromBiosVersion = 7,
    kSerialNumber = 18,
    kSerialNum = 19,
    kSerialNum2 = 20,
    kNodeName = 21,
    kPortName = 22,
    kPortState = 23,
};

// Health by state code; states above the table are "Unknown".
const ZUV_RESOURCE_HEALTH kHealthOfState[] = {
    ZUV_HEALTH_UNKNOWN,  // 0 Unknown
    ZUV_HEALTH_WARNING,  // 1 Bypassed
    ZUV_HEALTH_UNKNOWN,  // 2
    ZUV_HEALTH_UNKNOWN,  // 3
    ZUV_HEALTH_UNKNOWN,  // 4
    ZUV_HEALTH_UNKNOWN,  // 5
    ZUV_HEALTH_UNKNOWN,  // 6
    ZUV_HEALTH_UNKNOWN,  // 7
    ZUV_HEALTH_WARNING,  // 8 Diagnostic mode
    ZUV_HEALTH_UNKNOWN,  // 9
    ZUV_HEALTH_CRITICAL, // 10 Error
    ZUV_HEALTH_UNKNOWN,  // 11
    ZUV_HEALTH_CRITICAL, // 12 Linkdown
    ZUV_HEALTH_WARNING,  // 13 Loopback
    ZUV_HEALTH_WARNING,  // 14 Offline
    ZUV_HEALTH_OK,       // 15 Online
};

// The scan of the last build. Only a build touches the lists (under mlock); the count
// of Fibre Channel hosts is also read by isRunning.
struct dirent** FcaHostlist = nullptr;
// Atomic because fca_select and isRunning read it without relying on the same lock. It takes
// scandir's result as it is, so it can be -1 on failure; readers test for less than 1.
std::atomic<int> NumFcaHost{0};
struct dirent** ScsiHostlist = nullptr;
int NumScsiHost = 0;

using zuvLoopClock::realtimeMs;
using zuvLoopClock::secondMs;
using zuvLoopClock::toMs;
using zuvLoopClock::wholeSeconds;

using Text = std::unique_ptr<char, decltype(&free)>;

// Hands ownership of the C string from get_sysfs_str to a pointer that calls free. The result is
// null when there is no text, so test it before use.
Text readAttribute(const std::string& path)
{
    return Text(get_sysfs_str(path.c_str()), &free);
}

// readlink of a target path under the host root, at most room bytes, terminated at the
// length read; false when the link cannot be read.
bool readLink(const std::string& path, size_t room, std::string& text)
{
    // readlink does not terminate what it writes, so the text is built from the returned length
    // and not from a NUL.
    char buffer[kAttributeRoom];
    if (room > sizeof(buffer))
        room = sizeof(buffer);
    ssize_t n = readlink(zuvHostRoot::map(path).c_str(), buffer, room);
    if (n < 0)
        return false;
    text.assign(buffer, static_cast<size_t>(n));
    return true;
}

// The number N of a host entry named "host" followed by decimal digits; false for any
// other name.
bool parseHostNumber(const char* name, int32_t& number)
{
    if (strncmp(name, "host", 4) != 0)
        return false;
    // The first character must be a digit because strtol would also accept a sign or leading
    // blanks: "host12" gives 12, while "host", "host-1" and "host 3" are refused.
    const char* digits = name + 4;
    if (*digits < '0' || *digits > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    long value = strtol(digits, &end, 10);
    // errno catches values too large for long, the end pointer catches trailing text such as
    // "host3a", and the last test keeps the cast to 32 bits exact.
    if (errno != 0 || *end != '\0' || value > INT32_MAX)
        return false;
    number = static_cast<int32_t>(value);
    return true;
}

// Frees the first count entries and then the array. A count of zero or below frees the array
// alone, which cacheBuild uses once it has freed the entries itself. The caller's pointer becomes
// null, so a second call does nothing.
void freeList(struct dirent**& list, int count)
{
    if (list == nullptr)
        return;
    for (int i = 0; i < count; ++i)
        free(list[i]);
    free(list);
    list = nullptr;
}

// The world-wide name text of an fc_host attribute: without its "0x" prefix, the
// remaining digits grouped in pairs. False when nothing is left to show.
bool wwnText(FCResourceManager& manager, char* text, std::string& out)
{
    char* digits = (strncmp(text, "0x", 2) == 0) ? text + 2 : text;
    if (*digits == '\0')
        return false;
    out = manager.portWWNtoString(digits);
    return true;
}

} // namespace

// scandir filter for the SCSI host directory: keeps just the names that the fc_host scan also
// found. It takes no context argument, so the first list and its count reach it through the file's
// globals, and both must be set before the scan and freed after it.
int fca_select(const struct dirent* entry)
{
    int count = NumFcaHost.load();
    if (count < 1 || FcaHostlist == nullptr)
        return 0;
    for (int i = 0; i < count; ++i) {
        if (strcmp(entry->d_name, FcaHostlist[i]->d_name) == 0)
            return 1;
    }
    return 0;
}

// cmutex and cond serve the loop's wait and the stop signal. mlock guards the records, items, host
// numbers and port states. prevInventoryLock guards just the previous copy of the items, and where
// both are held, mlock is taken first.
pthread_mutex_t FCResourceManager::cmutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t FCResourceManager::cond = PTHREAD_COND_INITIALIZER;
std::atomic<bool> FCResourceManager::stopFC{false};
// Starts as true so that the first pass of startInventory skips the wait and builds at once.
std::atomic<bool> FCResourceManager::refreshCache{true};
std::atomic<bool> FCResourceManager::checkPortState{false};
// Real time in milliseconds at the end of the last build that found hosts; 0 means none so far.
std::atomic<int64_t> FCResourceManager::lastRefreshTime{0};
std::atomic<bool> FCResourceManager::_cacheBuildInProgress{false};
std::mutex FCResourceManager::mlock;
std::mutex FCResourceManager::prevInventoryLock;

namespace {

// Each test starts from the manager of a fresh process: the loop's flags, the scan
// count, and the instance's records, items and port states.
void resetManager()
{
    FCResourceManager::stopFC = false;
    FCResourceManager::refreshCache = true;
    FCResourceManager::checkPortState = false;
    FCResourceManager::lastRefreshTime = 0;
    FCResourceManager::_cacheBuildInProgress = false;
    NumFcaHost = 0;
    FCResourceManager* manager = FCResourceManager::getInstance();
    manager->inventoryReady = false;
    manager->pushWhenReady = false;
    // Taken before prevInventoryLock, the same order as in cacheBuild with backupInventory; the
    // reverse order could deadlock with a build.
    std::lock_guard<std::mutex> guard(FCResourceManager::mlock);
    manager->_FCInfo.clear();
    manager->FCInventory.clear();
    manager->_prevFCInfo.clear();
    manager->portStateMap.clear();
    std::fill(std::begin(manager->hostNumbers), std::end(manager->hostNumbers), 0);
    std::lock_guard<std::mutex> previous(FCResourceManager::prevInventoryLock);
    manager->prevFCInventory.clear();
}

// The comma expression exists for its side effect: initialising this constant registers
// resetManager during static initialisation, with no call needed elsewhere.
[[maybe_unused]] const bool kResetAdded = (zuvTestHook::addReset(&resetManager), true);

} // namespace

FCResourceManager::FCResourceManager()
{
    for (int i = 0; i < kAttributeCount; ++i)
        fcSysfsAttributes[i] = kFcSysfsAttributes[i];
}

FCResourceManager::~FCResourceManager() = default;

FCResourceManager* FCResourceManager::getInstance()
{
    // Built on the first call; the language guarantees that concurrent first callers see one
    // finished instance.
    static FCResourceManager instance;
    return &instance;
}

// ----------------------------------------------------------------- lifecycle and loop

void FCResourceManager::init()
{
    ZUV_LOG_DEBUG(kTag, "Initializing FCRM");
    {
        // The lock lives only in this block. startInventory runs builds that lock mlock on this
        // same thread, and a std::mutex cannot be taken twice. Records already present mean a
        // build has run, so no second loop is started.
        std::lock_guard<std::mutex> guard(mlock);
        if (!_FCInfo.empty())
            return;
    }
    startInventory();
}

// Runs the loop on the calling thread and returns only on a stop, a clock failure or a too recent
// build. Each pass waits unless a stop or rebuild is already requested, then acts on the flags
// with cmutex released.
void FCResourceManager::startInventory()
{
    ZUV_LOG_DEBUG(kTag, "Entry startInventory");
    int64_t last = lastRefreshTime.load();
    // Compares whole seconds, not elapsed milliseconds: a build at 100.9 s and a call at 103.1 s
    // give 103 - 100 = 3, which is enough to go on although only 2.2 s have passed.
    if (last != 0 && wholeSeconds(realtimeMs()) - wholeSeconds(last) < kMinRebuildGapSeconds) {
        ZUV_LOG_DEBUG(kTag, "Cache was recently refreshed. skipping the current refresh cycle");
        return;
    }

    // Read once before the loop, so a changed setting takes effect only when startInventory is
    // called again. Zero or a negative value becomes 30 s in stepAfterWait.
    int64_t interval = zuvConfig::getInstance()->getrefreshInterval("FibreChannelDevices");

    pthread_mutex_lock(&cmutex);
    for (;;) {
        // Tested with cmutex held. stopResourceManagerJob sets its flag under the same mutex, so a
        // stop cannot slip in between this test and the wait and have its signal lost.
        if (!stopFC.load() && !refreshCache.load()) {
            timespec now;
            if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
                int err = errno;
                ZUV_LOG_ERROR(kTag, "Failed to get current time! (errno: %d)", err);
                pthread_mutex_unlock(&cmutex);
                return;
            }
            int64_t waitMs = zuvTestHook::scaled(std::chrono::seconds(kWaitSeconds)).count();
            // pthread_cond_timedwait takes an absolute time, by default on CLOCK_REALTIME, which
            // is why the current time was read from that clock.
            timespec deadline = now;
            deadline.tv_sec += static_cast<time_t>(waitMs / 1000);
            deadline.tv_nsec += static_cast<long>((waitMs % 1000) * 1000000);
            // tv_nsec must stay below one billion or the wait fails with EINVAL. With 900 ms on
            // the clock and a scaled wait of 200 ms, the sum of 1,100 ms becomes one more second
            // and 100 ms.
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            int rc = pthread_cond_timedwait(&cond, &cmutex, &deadline);
            // Only a full wait leads to a timed step. After a signal or a spurious wakeup the
            // flags below decide, and with none set the loop waits again.
            if (rc == ETIMEDOUT) {
                if (stopFC.load()) {
                    pthread_mutex_unlock(&cmutex);
                    return;
                }
                // Uses the planned deadline rather than the time of waking, so a late wakeup does
                // not change which step is chosen.
                LoopStep step = stepAfterWait(wholeSeconds(toMs(deadline)),
                                              wholeSeconds(lastRefreshTime.load()), interval);
                if (step == LoopStep::Rebuild)
                    refreshCache = true;
                else if (step == LoopStep::CheckPorts)
                    checkPortState = true;
            }
        }
        // Released before any work so that stopResourceManagerJob can set its flag during a long
        // build; the loop sees it on the next pass.
        pthread_mutex_unlock(&cmutex);

        if (stopFC.load())
            return;
        if (refreshCache.load()) {
            // Cleared before the build, so a request made while the build runs survives and causes
            // another one.
            refreshCache = false;
            cacheBuild();
        } else if (checkPortState.load()) {
            size_t count;
            {
                std::lock_guard<std::mutex> guard(mlock);
                count = _FCInfo.size();
            }
            // With no records the request stays set and is carried out once a build has found
            // hosts.
            if (count != 0) {
                checkPortState = false;
                if (waitOnPortState(static_cast<int>(count)))
                    cacheBuild();
            }
        }
        pthread_mutex_lock(&cmutex);
    }
}

// Chooses the step from the whole seconds between the last build and the deadline. With an
// interval of 30 and waits of 10 s, deadlines 10, 20 and 30 s after a build give CheckPorts, Wait
// and Rebuild. The rebuild test comes first, so an interval of 10 or less leaves no port check.
FCResourceManager::LoopStep FCResourceManager::stepAfterWait(int64_t deadlineSeconds,
                                                             int64_t lastRefreshSeconds,
                                                             int64_t interval)
{
    if (interval <= 0)
        interval = kDefaultRefreshSeconds;
    int64_t sinceBuild = deadlineSeconds - lastRefreshSeconds;
    if (sinceBuild >= interval)
        return LoopStep::Rebuild;
    // An exact match, so one build is followed by a check at the first deadline and not at every
    // later one.
    if (sinceBuild == kPortCheckAtSeconds)
        return LoopStep::CheckPorts;
    return LoopStep::Wait;
}

// Asks the loop to end and does not wait for it. A build in progress finishes first. Nothing in
// the normal flow clears stopFC, so a later startInventory returns without building.
void FCResourceManager::stopResourceManagerJob()
{
    ZUV_LOG_INFO(kTag, "Resource manager stop called.");
    pthread_mutex_lock(&cmutex);
    stopFC = true;
    pthread_cond_signal(&cond);
    pthread_mutex_unlock(&cmutex);
    ZUV_LOG_INFO(kTag, "Signalled for stop.");
}

// True when items exist and no build is running, or when the last scan found no Fibre Channel
// host, since then there is nothing to wait for. It may block on mlock during a build and sleeps
// between checks, so it does not suit a caller that must answer quickly.
bool FCResourceManager::isRunning()
{
    for (int retryCount = 0;;) {
        size_t items;
        {
            std::lock_guard<std::mutex> guard(mlock);
            items = FCInventory.size();
            if ((!_cacheBuildInProgress.load() && items != 0) || NumFcaHost.load() < 1)
                return true;
        }
        ZUV_LOG_WARNING(kTag, "_cacheBuildInProgress = %d,FCInventory.size() =%zu,retryCount = %d",
                        _cacheBuildInProgress.load() ? 1 : 0, items, retryCount);
        // Sleeps outside the block that holds mlock, so a build can start or finish in the
        // meantime.
        std::this_thread::sleep_for(zuvTestHook::scaled(kRunningCheckPause));
        if (++retryCount == kRunningChecks)
            return false;
    }
}

bool FCResourceManager::isInventoryReady(int checkNumber)
{
    bool ready = inventoryReady.load();
    ZUV_LOG_INFO(kTag, "FC cache status %d", ready ? 1 : 0);
    // An early caller on check number 8 leaves a request behind; the next build that finds hosts
    // sends the inventory itself.
    if (checkNumber == 8 && !ready)
        pushWhenReady = true;
    return ready;
}

// Returns 0 with the current items or 1 with the copy from before the running build. It does not
// wait for mlock, which a build holds throughout.
int FCResourceManager::getInventoryJsonObject(std::vector<Json::Value>& out)
{
    if (_cacheBuildInProgress.load()) {
        ZUV_LOG_DEBUG(kTag, "Cache build is in progress. Returning previous copy of inventory.");
        std::lock_guard<std::mutex> guard(prevInventoryLock);
        out = prevFCInventory;
        return 1;
    }
    {
        // The flag may have been clear a moment ago while a build was taking the lock, or another
        // reader may hold it. A failed attempt falls through to the previous copy.
        std::unique_lock<std::mutex> guard(mlock, std::try_to_lock);
        if (guard.owns_lock()) {
            out = FCInventory;
            return 0;
        }
    }
    {
        std::lock_guard<std::mutex> guard(prevInventoryLock);
        out = prevFCInventory;
    }
    ZUV_LOG_DEBUG(kTag, "Cache build is in progress. Returning previous copy of inventory.");
    return 1;
}

// Must be called with mlock held, because it reads FCInventory; cacheBuild does so before the
// items are replaced.
void FCResourceManager::backupInventory()
{
    std::lock_guard<std::mutex> guard(prevInventoryLock);
    prevFCInventory.clear();
    prevFCInventory = FCInventory;
}

// Reads each known host's port state once and reports whether one differs from the state stored by
// the last build. Despite the name it does not wait. The new state is not stored here: on true the
// caller runs cacheBuild, which records it and raises the events.
bool FCResourceManager::waitOnPortState(int count)
{
    SysFs tree;
    if (count < 1)
        return false;
    // hostNumbers has room for kMaxHosts entries, so a larger count would read past its end.
    if (count > kMaxHosts)
        count = kMaxHosts;
    // The hosts and their stored states are copied under mlock and sysfs is read
    // without it, so that readers are not sent to the previous copy for the length of
    // the check. A host missing from a non-empty map compares as "Unknown" and is
    // stored so afterwards.
    std::vector<int32_t> numbers;
    std::map<int32_t, ZUV_RESOURCE_STATE> stored;
    {
        std::lock_guard<std::mutex> guard(mlock);
        numbers.assign(hostNumbers, hostNumbers + count);
        stored = portStateMap;
    }
    std::vector<int32_t> missing;
    bool changed = false;
    for (int32_t number : numbers) {
        std::string hostPath = std::string(FcaHostDir) + "host" + std::to_string(number);
        tree.synchronize(hostPath);

        std::string attribute = hostPath + fcSysfsAttributes[kPortState];
        ZUV_RESOURCE_STATE state = ZUV_STATE_UNKNOWN;
        Text text = readAttribute(attribute);
        if (text) {
            state = getState(text.get());
        } else {
            ZUV_LOG_WARNING(kTag, "Unable to fetch state of %s", attribute.c_str());
        }
        // Without stored states there is nothing to compare with, so such a pass reports no
        // change.
        if (stored.empty())
            continue;
        auto inserted = stored.emplace(number, ZUV_STATE_UNKNOWN);
        if (inserted.second)
            missing.push_back(number);
        if (inserted.first->second != state) {
            changed = true;
            // One difference is enough, because the rebuild reads all hosts again.
            break;
        }
    }
    if (!missing.empty()) {
        std::lock_guard<std::mutex> guard(mlock);
        // emplace leaves an existing entry alone, so a state that a build stored since the copy
        // was taken is not overwritten with Unknown.
        for (int32_t number : missing)
            portStateMap.emplace(number, ZUV_STATE_UNKNOWN);
    }
    return changed;
}

// ----------------------------------------------------------------- discovery

void FCResourceManager::cacheBuild()
{
    ZUV_LOG_DEBUG(kTag, "Building FC Cache");
    std::unique_lock<std::mutex> guard(mlock);
    // Set under mlock and before the old items are touched, so readers turn to the previous copy.
    // Each way out of this method has to clear it, or they would keep getting that copy.
    _cacheBuildInProgress = true;
    backupInventory();
    // An empty build does not replace the records used for comparison, so a port that vanishes for
    // one build is still compared with its last known health when it returns.
    if (!_FCInfo.empty())
        _prevFCInfo = _FCInfo;
    _FCInfo.clear();

    bool found = false;
    int fcHosts =
        scandir(zuvHostRoot::map(FcaHostDir).c_str(), &FcaHostlist, file_select, alphasort);
    // Must be stored before the second scan, because fca_select reads this count to search
    // FcaHostlist.
    NumFcaHost = fcHosts;
    if (fcHosts < 1) {
        freeList(FcaHostlist, fcHosts);
        ZUV_LOG_DEBUG(kTag, "no FC HBA found!!!! Cache build terminating!!!");
    } else {
        NumScsiHost =
            scandir(zuvHostRoot::map(ScsiHostDir).c_str(), &ScsiHostlist, fca_select, alphasort);
        // The names are needed only by the filter, so the list can go as soon as the second scan
        // returns.
        freeList(FcaHostlist, fcHosts);
        if (NumScsiHost < 1) {
            freeList(ScsiHostlist, NumScsiHost);
            ZUV_LOG_DEBUG(kTag, "no scsi host found");
        } else {
            found = true;
        }
    }

    if (!found) {
        _cacheBuildInProgress = false;
        guard.unlock();
        // Finding no hosts is also a finished answer, so callers of isInventoryReady need not keep
        // asking. lastRefreshTime stays as it was, so the interval is still counted from the last
        // build that found hosts.
        inventoryReady = true;
        return;
    }

    for (int i = 0; i < NumScsiHost; ++i) {
        discoverHost(ScsiHostlist[i]->d_name);
        free(ScsiHostlist[i]);
        ScsiHostlist[i] = nullptr;
    }
    // The loop has already freed the entries, so a count of 0 frees just the array.
    freeList(ScsiHostlist, 0);
    createJsonStringUsingJsonCpp();

    _cacheBuildInProgress = false;
    lastRefreshTime = realtimeMs();
    guard.unlock();
    inventoryReady = true;
    if (pushWhenReady.load()) {
        ZUV_LOG_DEBUG(kTag, "FCRM requesting cache push");
        // Called after mlock is released and the flag cleared, so that a call to
        // getInventoryJsonObject made from it can take the lock and get the new items.
        zuvJsonAggregator::getInstance()->sendInventory(true);
        pushWhenReady = false;
    }
}

// Turns one host entry into a record, with mlock held by cacheBuild. The steps are the PCI
// address, the identity data for that kind of adapter, model and part number, names, port state
// and location. The record is then stored and compared with the previous build.
void FCResourceManager::discoverHost(const char* entryName)
{
    int32_t number = 0;
    if (!parseHostNumber(entryName, number)) {
        ZUV_LOG_DEBUG(kTag, "Skipping %s: not a host entry", entryName);
        return;
    }
    size_t position = _FCInfo.size();
    if (position >= static_cast<size_t>(kMaxHosts)) {
        ZUV_LOG_DEBUG(kTag, "Skipping %s: more than %d Fibre Channel hosts", entryName, kMaxHosts);
        return;
    }
    std::string scsiHost = std::string(ScsiHostDir) + entryName;
    std::string fcHost = std::string(FcaHostDir) + entryName;
    if (scsiHost.size() >= kPathRoom) {
        ZUV_LOG_DEBUG(kTag, "Skipping %s: path too long", entryName);
        return;
    }
    // The index equals the record's position in _FCInfo, because the checks that skip a host come
    // before this line. waitOnPortState relies on the first _FCInfo.size() numbers being filled.
    hostNumbers[position] = number;

    // A converged adapter's SCSI host hangs below a network interface; its PCI device is
    // the interface's.
    std::string address;
    bool converged = false;
    std::string link;
    if (readLink(scsiHost, kLinkRoom, link)) {
        size_t net = link.find("/net/");
        if (net != std::string::npos) {
            // The 5 is the length of "/net/". A link with ".../net/eth0.100/host5" leaves
            // "eth0.100/host5", and the text up to the first dot gives the interface "eth0".
            std::string rest = link.substr(net + 5);
            size_t dot = rest.find('.');
            std::string interface = rest.substr(0, dot);
            std::string netDevice = "/sys/class/net/" + interface + "/device";
            std::string deviceLink;
            // A dot may also come from a later path component; the text before it then contains a
            // slash and is refused. A host failing one of these tests is handled as an ordinary
            // PCI adapter.
            if (dot != std::string::npos && !interface.empty() &&
                interface.find('/') == std::string::npos && netDevice.size() < kPathRoom &&
                readLink(netDevice, kLinkRoom, deviceLink)) {
                size_t domain = deviceLink.find("0000:");
                if (domain != std::string::npos) {
                    converged = true;
                    // Keeps everything from the PCI domain on: "../../../0000:05:00.1" becomes
                    // "0000:05:00.1".
                    address = deviceLink.substr(domain);
                }
            }
        }
    }

    zuvFCDeviceInfo record;
    // Both ids start as 0xFFFF, so a device whose ids are not obtained gets the key 0xFFFFFFFF.
    unsigned int subsystemVendor = 0xFFFF;
    unsigned int subsystemDevice = 0xFFFF;
    if (!converged) {
        Text slotText(getPCISlotString(scsiHost.c_str()), &free);
        // Neither link of the host read: the address is unknown like one without a
        // PCI component.
        address = slotText ? slotText.get() : "NotAvailable";
        std::string geoID = zuvUtils::getGeoIDStr(address);
        if (geoID == "NotAvailable")
            geoID.clear();
        record.setzuvFCDescription("PCI " + address + " " + geoID);
        std::vector<std::string> ids = zuvUtils::getGeoIDInfo(address);
        // The third part of the location is the slot; "0" stands for an address that does not
        // yield three parts.
        record.setzuvFCSlot(ids.size() >= 3 ? ids[2] : "0");

        char hostPath[kPathRoom];
        snprintf(hostPath, sizeof(hostPath), "%s", scsiHost.c_str());
        Text serial(getFcHBASerialNum(hostPath), &free);
        if (serial)
            record.setzuvFCSerialNumber(serial.get());
        Text firmware(getFcHBAFWVer(hostPath), &free);
        if (firmware)
            record.setzuvFCFirmwareVersion(firmware.get());
        Text rom(getFcHBARomVer(hostPath), &free);
        if (rom)
            record.setzuvFCRomVersion(rom.get());

        subsystemDevice = get_sysfs_shex((scsiHost + fcSysfsAttributes[kSubsystemDevice]).c_str());
        subsystemVendor = get_sysfs_shex((scsiHost + fcSysfsAttributes[kSubsystemVendor]).c_str());
    } else {
        record.setzuvFCSlot(std::to_string(PciGetslot_str(address.c_str())));
        pci_node* node = PciGetnode_str(address.c_str());
        // Without a node in the PCI tree there are no ids and no VPD: the ids stay those
        // of an unreadable device.
        if (node != nullptr) {
            subsystemVendor = node->subsystem_vendor;
            subsystemDevice = node->subsystem_device;
            const char* serial = PciGetVPDtag(node, "SN");
            if (serial != nullptr)
                record.setzuvFCSerialNumber(serial);
            const char* firmware = PciGetVPDtag(node, "VA");
            // The firmware level is looked up under "VA" first and under "V3" only when that tag
            // is absent.
            if (firmware == nullptr)
                firmware = PciGetVPDtag(node, "V3");
            if (firmware != nullptr)
                record.setzuvFCFirmwareVersion(firmware);
        }
    }

    // Vendor in the low 16 bits and device in the high 16: 0xFC00 and 0x0101 give 0x0101FC00. The
    // rows of FcaHbaPartNum use the same layout, so both must change together.
    unsigned long key = static_cast<uint32_t>(subsystemVendor + (subsystemDevice << 16));
    record.setzuvFCModel(getFcaHostCntlrModel(key, nullptr, nullptr));
    record.setzuvFCPartNumber(getFcaHostCntlrPartNumber(key));

    std::string wwn;
    Text nodeName = readAttribute(fcHost + fcSysfsAttributes[kNodeName]);
    if (nodeName && wwnText(*this, nodeName.get(), wwn))
        record.setzuvFCWWNN(wwn);
    Text portName = readAttribute(fcHost + fcSysfsAttributes[kPortName]);
    if (portName && wwnText(*this, portName.get(), wwn))
        record.setzuvFCWWPN(wwn);

    ZUV_RESOURCE_STATE state = ZUV_STATE_UNKNOWN;
    ZUV_RESOURCE_HEALTH health = ZUV_HEALTH_UNKNOWN;
    Text portState = readAttribute(fcHost + fcSysfsAttributes[kPortState]);
    if (portState) {
        state = getState(portState.get());
        health = getHealth(state);
    }
    record.setzuvFCStatus(state, health);
    // This is the state waitOnPortState compares with later. It is stored even when unreadable, as
    // Unknown, so a port that stays unreadable does not cause a rebuild at each check.
    portStateMap[number] = state;

    // The converged path has no host address; its location comes from the address of
    // the network interface's device instead.
    std::string location = kNoLocation;
    std::vector<std::string> ids = zuvUtils::getGeoIDInfo(address);
    if (ids.size() >= 3)
        location = zuvPhyLoc::getPhyLoc(ids, pcie_slot, "NA");
    record.setzuvOemPhyLoc(location);

    _FCInfo.push_back(record);

    // _FCInfo is being refilled, but compareStatus looks in _prevFCInfo, so adding the record
    // first does not affect the result.
    int eventId = compareStatus(record.getzuvFCWWNN(), health, state);
    // Runs with mlock held. Nothing called from here on this thread may lock mlock again, or it
    // would block itself.
    if (eventId != 0)
        raisePortEvent(record, eventId);
}

char* FCResourceManager::getFcHBASerialNum(char* hostPath)
{
    // The order is serialnum, serial_num, serial_number; the first file that gives text wins. As
    // with the two readers below, the caller must free the result.
    return readFirstAttribute(hostPath, {kSerialNum, kSerialNum2, kSerialNumber});
}

char* FCResourceManager::getFcHBAFWVer(char* hostPath)
{
    return readFirstAttribute(hostPath, {kFwVersion, kFwRev, kFirmwareVersion});
}

char* FCResourceManager::getFcHBARomVer(char* hostPath)
{
    return readFirstAttribute(hostPath, {kOptionRomVersion, kOptromBiosVersion});
}

// Tries the suffixes in the given order and returns the first text found, which the caller frees.
// Null means that no attribute could be read, the host path was null, or a path was too long; a
// too long path ends the search without trying the rest.
char* FCResourceManager::readFirstAttribute(const char* hostPath, std::initializer_list<int> order)
{
    if (hostPath == nullptr)
        return nullptr;
    size_t hostLength = strlen(hostPath);
    for (int index : order) {
        const char* suffix = fcSysfsAttributes[index];
        if (hostLength + strlen(suffix) > kAttributeRoom - 1)
            return nullptr;
        char path[kAttributeRoom];
        snprintf(path, sizeof(path), "%s%s", hostPath, suffix);
        char* text = get_sysfs_str(path);
        if (text != nullptr)
            return text;
    }
    return nullptr;
}

// Looks the key up in the generated table and falls back to the generic name. modelBuffer and
// converged may be null. A given buffer needs the full size of a table name field, and converged
// is written only when a row matches.
std::string FCResourceManager::getFcaHostCntlrModel(unsigned long key, char* modelBuffer,
                                                    int* converged)
{
    for (size_t i = 0; i < gFcaHbaListCount; ++i) {
        const FcaHbaModel& row = gFcaHbaList[i];
        if (row.key != key)
            continue;
        // strnlen stops at the end of the field, so a name that fills it without a terminating NUL
        // is still read within bounds.
        std::string name(row.modelName, strnlen(row.modelName, sizeof(row.modelName)));
        if (modelBuffer != nullptr)
            snprintf(modelBuffer, sizeof(row.modelName), "%s", name.c_str());
        if (converged != nullptr)
            *converged = (name.find("Converged") != std::string::npos ||
                          name.find("Vamo") != std::string::npos)
                             ? 1
                             : 0;
        return name;
    }
    if (modelBuffer != nullptr)
        snprintf(modelBuffer, sizeof(gFcaHbaList[0].modelName), "%s", kGenericModel);
    return kGenericModel;
}

// Gives an empty text for a key without a row; unlike the model there is no generic value.
std::string FCResourceManager::getFcaHostCntlrPartNumber(unsigned long key)
{
    for (size_t i = 0; i < FcaHbaPartNumCount; ++i) {
        const FcaHbaPartNumber& row = FcaHbaPartNum[i];
        if (row.key == key)
            return std::string(row.partNumber, strnlen(row.partNumber, sizeof(row.partNumber)));
    }
    return "";
}

// Words are compared exactly, including case and spaces: "Linkdown" is known, while "LinkDown" or
// a word with a trailing newline counts as Unknown.
ZUV_RESOURCE_STATE FCResourceManager::getState(char* text)
{
    static const struct {
        const char* word;
        ZUV_RESOURCE_STATE state;
    } kWords[] = {
        {"Online", ZUV_STATE_ONLINE},
        {"Offline", ZUV_STATE_OFFLINE},
        {"Diagnostic Mode", ZUV_STATE_DIAGNOSTIC_MODE},
        {"Linkdown", ZUV_STATE_LINKDOWN},
        {"Loopback", ZUV_STATE_LOOPBACK},
        {"Bypassed", ZUV_STATE_BYPASSED},
        {"Error", ZUV_STATE_ERROR},
    };
    if (text == nullptr)
        return ZUV_STATE_UNKNOWN;
    for (const auto& w : kWords) {
        if (strcmp(text, w.word) == 0)
            return w.state;
    }
    return ZUV_STATE_UNKNOWN;
}

ZUV_RESOURCE_HEALTH FCResourceManager::getHealth(ZUV_RESOURCE_STATE state)
{
    // A negative state turns into a very large index here, so one comparison covers both ends of
    // the table. State 15 gives OK and state 16 gives Unknown.
    size_t index = static_cast<size_t>(state);
    return index < sizeof(kHealthOfState) / sizeof(kHealthOfState[0]) ? kHealthOfState[index]
                                                                      : ZUV_HEALTH_UNKNOWN;
}

// Sixteen digits fill all seven places: "1000000000000010" becomes "10:00:00:00:00:00:00:10". A
// null pointer gives an empty text.
std::string FCResourceManager::portWWNtoString(char* digits)
{
    std::string text = digits ? digits : "";
    // A separator goes only between two characters, never past the end of a short text.
    for (size_t position : {2, 5, 8, 11, 14, 17, 20}) {
        if (position >= text.size())
            break;
        text.insert(position, ":");
    }
    return text;
}

// ----------------------------------------------------------------- items and events

void FCResourceManager::jsonInventory(Json::Value& item, zuvFCDeviceInfo& record)
{
    item["Model"] = record.getzuvFCModel();
    item["SerialNumber"] = record.getzuvFCSerialNumber();
    item["PartNumber"] = record.getzuvFCPartNumber();
    item["FirmwareVersion"] = record.getzuvFCFirmwareVersion();
    item["RomVersion"] = record.getzuvFCRomVersion();
    item["WWPN"] = record.getzuvFCWWPN();
    item["WWNN"] = record.getzuvFCWWNN();
    Json::Value oem(Json::objectValue);
    oem["Description"] = record.getzuvFCDescription();
    oem["PhysicalLocation"] = record.getzuvFCOemPhyLoc().getFCPhysicalLocation();
    item["Oem"] = oem;
}

void FCResourceManager::createJsonStringUsingJsonCpp()
{
    if (_FCInfo.empty())
        return;
    FCInventory.clear();
    for (const zuvFCDeviceInfo& stored : _FCInfo) {
        // A copy, because jsonInventory takes a non-const reference and the stored record is const
        // here.
        zuvFCDeviceInfo record = stored;
        Json::Value item;
        jsonInventory(item, record);
        zuvFCDeviceStatusInfo status = record.getzuvFCStatus();
        size_t state = status.getFCDeviceState();
        size_t health = status.getFCDeviceHealth();
        Json::Value statusItem(Json::objectValue);
        // Codes outside the name tables use entry 0 instead of reading past the end.
        statusItem["State"] = zuvResourceStateMap[state < kZuvResourceStateCount ? state : 0];
        statusItem["Health"] = zuvResourceHealthMap[health < kZuvResourceHealthCount ? health : 0];
        item["Status"] = statusItem;
        FCInventory.push_back(item);
    }
}

// Finds the previous record with the same node name and returns the event number, or 0 for no
// event. The trigger is a change of health, not of state: Online to Linkdown goes from OK to
// Critical and gives 386, while Linkdown to Error stays Critical and gives 0. A name not seen
// before also gives 0, so the first build raises nothing.
int FCResourceManager::compareStatus(std::string WWNN, ZUV_RESOURCE_HEALTH health,
                                     ZUV_RESOURCE_STATE state)
{
    for (const zuvFCDeviceInfo& previous : _prevFCInfo) {
        if (previous.getzuvFCWWNN() != WWNN)
            continue;
        if (previous.getzuvFCStatus().getFCDeviceHealth() == health)
            return 0;
        switch (state) {
        case ZUV_STATE_ONLINE:
            return 384;
        case ZUV_STATE_OFFLINE:
            return 385;
        case ZUV_STATE_LINKDOWN:
            return 386;
        case ZUV_STATE_ERROR:
            return 388;
        default:
            return 0;
        }
    }
    return 0;
}

std::string FCResourceManager::getDescription(int eventId)
{
    switch (eventId) {
    case 0:
        return "Injected Event";
    case 385:
        return "The Fibre Channel device port has gone offline. Refer to /var/log/messages for "
               "further details.";
    case 386:
        return "Fibre channel device port has changed to a state of link down. Check the FC "
               "cabling to this port.";
    case 388:
        return "The Fibre Channel device port has failed. Refer to /var/log/messages for further "
               "details.";
    default:
        return "";
    }
}

// The record is taken by value because jsonInventory needs one it may modify. The event number
// affects just the EventInfo text, which is empty for numbers getDescription does not list, such
// as 384.
Json::Value FCResourceManager::getVariableData(zuvFCDeviceInfo record, int eventId)
{
    Json::Value data;
    jsonInventory(data, record);
    Json::Value payload(Json::objectValue);
    payload["Data"] = data;
    payload["Type"] = "FibreChannelDevice";
    payload["EventInfo"] = getDescription(eventId);
    return payload;
}

void FCResourceManager::raisePortEvent(const zuvFCDeviceInfo& record, int eventId)
{
    // Link down and failure count as service events; back online (384) and offline (385) are sent
    // as plain ones. generateTestEvent repeats this rule, so change both together.
    bool serviceEvent = (eventId == 386 || eventId == 388);
    zuvEvent event(eventId, record.getzuvFCOemPhyLoc().getFCPhysicalLocation(), kModuleName,
                   serviceEvent, zuvUtils::getTime(), record.getzuvFCPartNumber(),
                   getVariableData(record, eventId), "ZUV");
    zuvEventHandler().generateEvent(event);
}

// Sends an event built from fixed sample data without touching the records or the port states, so
// it works on a host with no adapter.
void FCResourceManager::generateTestEvent(int eventId, std::string physicalLocation)
{
    zuvFCDeviceInfo sample;
    sample.setzuvFCModel("Sample Fibre Channel 16Gb 2-port HBA");
    sample.setzuvFCSerialNumber("TESTSN0001");
    sample.setzuvFCPartNumber("TP0001");
    sample.setzuvFCFirmwareVersion("8.05.61 (d0d5)");
    sample.setzuvFCRomVersion("3.54");
    sample.setzuvFCWWPN("10:00:00:00:00:00:00:10");
    sample.setzuvFCWWNN("10:00:00:00:00:00:00:11");
    sample.setzuvOemPhyLoc(physicalLocation);

    bool serviceEvent = (eventId == 386 || eventId == 388);
    zuvEvent event(eventId, physicalLocation, kModuleName, serviceEvent, zuvUtils::getTime(),
                   "NOT AVAILABLE", getVariableData(sample, 0), "ZUV-CLI");
    zuvEventHandler().generateEvent(event);
}

// Returns a copy of the records without waiting for a build. An empty result can mean that no host
// was found or that mlock was busy, so it is no proof that there are no adapters.
std::vector<zuvFCDeviceInfo> FCResourceManager::getFCInventory()
{
    if (_cacheBuildInProgress.load())
        return {};
    std::unique_lock<std::mutex> guard(mlock, std::try_to_lock);
    if (!guard.owns_lock())
        return {};
    return _FCInfo;
}
