/*
 * Keeps a JSON copy of the storage controllers, drives and volumes found by the registered
 * factories and hands it to readers. One loop, entered through init, sleeps on rm_cond and
 * rebuilds the copy or polls the devices when the schedule or a request from another thread calls
 * for it. During a rebuild the last items sit in a backup, so readers get those instead of waiting
 * for the hardware. Requests to the loop are flags under rm_cmutex, while a second mutex and
 * condition carry the stop handshake back to the caller. The rest builds storage events and hands
 * them to deliverEvent.
 */
#include "storage/SASResourceManager.h"

#include <errno.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvEventHandler.h"
#include "engine/zuvFactory.h"
#include "engine/zuvJsonAggregator.h"
#include "engine/zuvServer.h"
#include "foundation/Logger.h"
#include "foundation/zuvConfig.h"
#include "foundation/zuvTestHook.h"
#include "foundation/zuvUtils.h"
#include "storage/IzuvStorageControllerFactory.h"
#include "storage/zuvRegistryManager.h"
#include "storage/zuvSasSchedule.h"

namespace {

constexpr const char* kTag = "SAS_RM";
constexpr std::chrono::seconds kPollPeriod{10};
constexpr std::chrono::seconds kRunningRetryPause{5};
constexpr int kRunningAttempts = 3;
// The check count at which isInventoryReady stops merely reporting and arranges a push for when
// the first build ends.
constexpr int kLastReadinessCheck = 8;
constexpr unsigned char kAllFamilies = 0xFF;

using FactoryRegistry = zuvRegistryManager<IzuvStorageControllerFactory*>;

int readClock(struct timespec* now)
{
    return clock_gettime(CLOCK_REALTIME, now);
}

void deliverToEventHandler(zuvEvent event)
{
    zuvEventHandler handler;
    handler.generateEvent(std::move(event));
}

void requestAggregatorPush()
{
    zuvJsonAggregator::getInstance()->sendInventory(true);
}

// Whole seconds of the real-time clock; 0 when it cannot be read.
time_t nowSeconds()
{
    // Read through the replaceable pointer, so a substituted clock governs these time stamps as
    // well as the loop's deadlines.
    struct timespec now {};
    if (SASResourceManager::readRealTimeClock(&now) != 0)
        return 0;
    return now.tv_sec;
}

long pollPeriodSeconds()
{
    // The scaled period is in milliseconds and the division drops fractions: 10000 gives 10, while
    // 200 would give 0 and is raised to 1, so the poll period is never zero.
    long seconds = static_cast<long>(zuvTestHook::scaled(kPollPeriod).count() / 1000);
    return seconds > 0 ? seconds : 1;
}

std::string writeCompact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

Json::Value statusOf(zuvStatusInfo& record)
{
    Json::Value status(Json::objectValue);
    status["State"] = zuvStateName(record.getState());
    status["Health"] = zuvHealthName(record.getHealth());
    return status;
}

Json::Value controllerItem(zuvStorageControllerInfo& record)
{
    Json::Value item(Json::objectValue);
    item["Model"] = record.getModel();
    item["SerialNumber"] = record.getSerialNumber();
    item["FirmwareVersion"] = record.getFirmwareVersion();
    item["Protocol"] = record.getProtocol();
    item["Status"] = statusOf(record);
    Json::Value oem(Json::objectValue);
    oem["Description"] = record.getDescription();
    oem["PhysicalLocation"] = record.getPhysicalLocation();
    item["Oem"] = oem;
    return item;
}

Json::Value driveItem(zuvDiskInfo& record)
{
    Json::Value item(Json::objectValue);
    item["SerialNumber"] = record.getSerialNumber();
    item["PartNumber"] = record.getPartNumber();
    item["Model"] = record.getModel();
    // Capacities exceed 32 bits, for example 1000204886016, so the value is passed as an explicit
    // 64-bit JSON integer.
    item["CapacityBytes"] = Json::Value(static_cast<Json::UInt64>(record.getCapacityBytes()));
    item["Protocol"] = record.getProtocol();
    item["MediaType"] = record.getMediaType();
    item["Revision"] = record.getRevision();
    item["Status"] = statusOf(record);
    Json::Value oem(Json::objectValue);
    oem["Slot"] = record.getSlot();
    oem["PhysicalLocation"] = record.getPhysicalLocation();
    item["Oem"] = oem;
    return item;
}

Json::Value volumeItem(zuvLogicalDiskInfo& record)
{
    Json::Value item(Json::objectValue);
    item["DurableName"] = record.getDurableName();
    item["VolumeType"] = record.getRAIDLevel();
    item["CapacityBytes"] = Json::Value(static_cast<Json::UInt64>(record.getCapacityBytes()));
    // A volume without known member drives gets no "Drives" member at all, rather than an empty
    // array.
    if (record.getPhysicalDiskListSize() > 0) {
        Json::Value drives(Json::arrayValue);
        for (const std::string& serial : record.getPhysicalDiskVector())
            drives.append(serial);
        item["Drives"] = drives;
    }
    item["Status"] = statusOf(record);
    Json::Value oem(Json::objectValue);
    oem["DeviceName"] = record.getDeviceName();
    item["Oem"] = oem;
    return item;
}

// Rebuilds one kind's items; a kind found empty keeps the items of its last build,
// which the backup holds (the items were moved there before the build).
template <typename Record>
void rebuildItems(std::vector<Record>& records, std::vector<Json::Value>& items,
                  const std::vector<Json::Value>& lastBuild, Json::Value (*makeItem)(Record&),
                  const char* format)
{
    items.clear();
    if (records.empty()) {
        items = lastBuild;
        return;
    }
    items.reserve(records.size());
    for (size_t i = 0; i < records.size(); i++) {
        items.push_back(makeItem(records[i]));
        // The format comes in as a parameter, so each caller's text must hold %zu and %s in this
        // order.
        ZUV_LOG_DEBUG(kTag, format, i, writeCompact(items.back()).c_str());
    }
}

// Gives back the one reference per controller that the factory handed out. Clearing the list keeps
// a second call from releasing them again.
void releaseAll(std::vector<IzuvStorageController*>& controllers)
{
    for (IzuvStorageController* controller : controllers)
        controller->release();
    controllers.clear();
}

// Adapts the two-argument handler of the request server to generateTestEvent; events injected this
// way are not marked as service events.
void raiseStorageTestEvent(int id, const std::string& physicalLocation)
{
    SASResourceManager::generateTestEvent(id, physicalLocation, false);
}

} // namespace

// Starts true, so the loop builds the cache on its first pass instead of waiting for an interval.
// Guarded by rm_cmutex.
bool SASResourceManager::refreshCache = true;
// Guarded by rm_cmutex. It is not reset here, so a loop entered after a stop request ends on its
// first pass.
bool SASResourceManager::stopSAS = false;
// True once a stop has been carried out. Together with loopRunning it is guarded by rmstop_cmutex.
bool SASResourceManager::condSignal = false;
bool SASResourceManager::loopRunning = false;
bool SASResourceManager::sendInventoryToTQV = false;
// Atomic because getInventoryJsonObject2 reads it before it tries for cache_lock.
std::atomic<bool> SASResourceManager::_cacheBuildInProgress{false};
std::atomic<time_t> SASResourceManager::lastRefreshTime{0};
std::atomic<time_t> SASResourceManager::lastPollTime{0};
// Held for a whole build, discovery included, so anything that blocks on it may wait as long as
// the hardware takes.
std::mutex SASResourceManager::cache_lock;
// Guards the backup lists and is held briefly. A build takes it while holding cache_lock, so code
// that holds this one must not then wait for cache_lock.
std::mutex SASResourceManager::prevInventoryLock;
std::mutex SASResourceManager::rm_cmutex;
std::condition_variable SASResourceManager::rm_cond;
std::mutex SASResourceManager::rmstop_cmutex;
std::condition_variable SASResourceManager::rmstop_cond;
// The clock, the event delivery and the push request are called through pointers, so each can be
// replaced without touching the loop.
int (*SASResourceManager::readRealTimeClock)(struct timespec*) = readClock;
void (*SASResourceManager::deliverEvent)(zuvEvent) = deliverToEventHandler;
void (*SASResourceManager::requestInventoryPush)() = requestAggregatorPush;

namespace {
// The storage manager joins the resource-manager factory and the request server's
// storage test events while the library loads.
const bool kJoinedFactory =
    zuvFactory::registerManager(ZUV_MODULE_STORAGE, SASResourceManager::getInstance());
// Placed below the static members because dynamic initialisation within one source file runs from
// top to bottom.
const bool kJoinedServer = ZUVServer::registerTestEventHandler(5, raiseStorageTestEvent);
} // namespace

// The instance is created on the first call, which is normally the factory registration above,
// while the library loads.
SASResourceManager* SASResourceManager::getInstance()
{
    static SASResourceManager instance;
    return &instance;
}

SASResourceManager::SASResourceManager() = default;

SASResourceManager::~SASResourceManager() = default;

// Does not return until the loop ends through a stop or a clock failure, so the caller needs a
// thread to spare for it.
void SASResourceManager::init()
{
    ZUV_LOG_DEBUG(kTag, "Entered init");
    startInventory();
}

void SASResourceManager::startInventory()
{
    ZUV_LOG_DEBUG(kTag, "reached startInventory");
    // Both intervals are read once, before the loop; a changed setting has no effect on a loop
    // already running.
    zuvSasSchedule schedule{zuvConfig::getInstance()->getrefreshInterval("StorageControllers"),
                            pollPeriodSeconds()};
    ZUV_LOG_DEBUG(kTag, "SAS refresh interval: %ld", schedule.refreshSeconds);
    ZUV_LOG_DEBUG(kTag, "SAS poll interval: %ld", schedule.pollSeconds);
    const long wait = schedule.waitSeconds();

    {
        std::lock_guard<std::mutex> stopLock(rmstop_cmutex);
        loopRunning = true;
    }
    // Ends the loop's part in the stop handshake, so that a stop never waits for a
    // loop that is gone.
    auto loopEnded = [] {
        std::lock_guard<std::mutex> stopLock(rmstop_cmutex);
        loopRunning = false;
        rmstop_cond.notify_all();
    };

    std::unique_lock<std::mutex> lock(rm_cmutex);
    for (;;) {
        // Tested before refreshCache, so a stop requested during a build is honoured before any
        // further build.
        if (stopSAS) {
            refreshCache = false;
            lock.unlock();
            processResourceManagerStop();
            loopEnded();
            return;
        }
        if (refreshCache) {
            // Cleared before the build, not after it, so an invalidation that arrives meanwhile
            // leads to another build.
            refreshCache = false;
            // The lock has to be free here: cacheBuild takes rm_cmutex itself at its end, and a
            // std::mutex cannot be locked twice by one thread.
            lock.unlock();
            cacheBuild();
            lock.lock();
            // Goes back to the flag tests, because stop or refresh may have been set while the
            // lock was free and their notification found nobody waiting.
            continue;
        }

        struct timespec now {};
        if (readRealTimeClock(&now) != 0) {
            // Saved first, since logging may change errno.
            int error = errno;
            ZUV_LOG_ERROR(kTag, "Failed to get current time! (errno: %d)", error);
            lock.unlock();
            loopEnded();
            return;
        }
        // An absolute deadline: at 1000.5 s with a wait of 10 s the loop sleeps until 1010.5 s.
        // The whole seconds also serve the schedule as the time of this wake-up.
        const time_t deadlineSeconds = now.tv_sec + wait;
        const auto deadline = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(deadlineSeconds) + std::chrono::nanoseconds(now.tv_nsec)));
        // Flags are set under the same lock that this wait gives up, so a request cannot slip in
        // between the tests above and the sleep. A wake-up without a timeout may also be spurious,
        // so the schedule makes the decision.
        const bool timedOut = rm_cond.wait_until(lock, deadline) == std::cv_status::timeout;

        // Has to see refreshCache before it is cleared below, or an invalidation that ended the
        // wait would be lost.
        const bool buildDue =
            schedule.buildDue(timedOut, deadlineSeconds, lastRefreshTime.load(), refreshCache);
        const bool pollDue = schedule.pollDue(timedOut, deadlineSeconds, lastPollTime.load());
        refreshCache = false;
        // Copied while the lock is held, so the decision below does not read the shared flag
        // unprotected.
        const bool stopping = stopSAS;
        lock.unlock();

        // A stop wins over a build or poll that fell due in the same wake-up.
        if (stopping) {
            processResourceManagerStop();
            loopEnded();
            return;
        }
        if (buildDue)
            cacheBuild();
        if (pollDue)
            pollDevices();
        // Taken again before the next pass, which tests the flags and waits with the lock held.
        lock.lock();
    }
}

// Backs up the old items, collects new records and turns them into JSON, in that order. Push
// requests are dealt with after cache_lock has been released, so a reader that follows the push
// can get the new items.
void SASResourceManager::cacheBuild()
{
    ZUV_LOG_DEBUG(kTag, "Building storage cache.");
    {
        std::lock_guard<std::mutex> lock(cache_lock);
        // Set before the items are moved away, so readers turn to the backup while the current
        // lists are empty or incomplete.
        _cacheBuildInProgress = true;
        backupInventory();
        ControllerInfoList.clear();
        DiskInfoList.clear();
        LogicalDiskInfoList.clear();
        getInventory();
        createJsonStringUsingJsonCpp();
        _cacheBuildInProgress = false;
        // Stamped at the end, so the refresh interval counts from the completion of a build and a
        // long discovery does not shorten the pause after it.
        lastRefreshTime = nowSeconds();
    }
    // Means that a build has finished, not that it found anything; with no hardware present it
    // becomes true as well.
    inventoryReady = true;

    std::lock_guard<std::mutex> lock(rm_cmutex);
    // Both requests are met by one push and cleared together, so later builds do not push again
    // unless asked.
    if (pushWhenReady || sendInventoryToTQV) {
        ZUV_LOG_DEBUG(kTag, "SASRM requesting cache push");
        requestInventoryPush();
        pushWhenReady = false;
        sendInventoryToTQV = false;
    }
}

void SASResourceManager::backupInventory()
{
    // Moved, not copied: the build that follows makes the items anew (or copies
    // these back for a kind it finds empty), and readers take the backup until
    // it has ended.
    std::lock_guard<std::mutex> lock(prevInventoryLock);
    PrevControllerInventory = std::move(ControllerInventory);
    PrevDiskInventory = std::move(DiskInventory);
    PrevLogicalDiskInventory = std::move(LogicalDiskInventory);
    // A vector that was moved from is valid but its content is unspecified, so clear() makes the
    // empty state certain.
    ControllerInventory.clear();
    DiskInventory.clear();
    LogicalDiskInventory.clear();
}

// Gathers records factory by factory. A failure keeps what was read before it: a controller whose
// drive query fails still appears, without drives, and its volumes are not asked for.
int SASResourceManager::getInventory()
{
    std::vector<IzuvStorageControllerFactory*>& factories = FactoryRegistry::_registryList();
    for (size_t f = 0; f < factories.size(); f++) {
        // A fresh list per factory: a failed discovery hands out nothing to release.
        std::vector<IzuvStorageController*> controllers;
        int result = factories[f]->discoverControllers(controllers);
        // A failing factory is passed over, and the others still contribute to this build.
        if (result < 0) {
            ZUV_LOG_DEBUG(kTag, "discoverControllers() completed with %d.", result);
            continue;
        }
        for (IzuvStorageController* controller : controllers) {
            zuvStorageControllerInfo record;
            std::vector<zuvDiskInfo> drives;
            std::vector<zuvLogicalDiskInfo> volumes;
            // The early exits in this loop leave the references alone; releaseAll below returns
            // them for each controller of this factory, whether its queries succeeded or not.
            if (controller->discoverInventory(record) < 0)
                continue;
            ControllerInfoList.push_back(record);
            if (controller->discoverPhysicalDiskInventory(drives) < 0)
                continue;
            DiskInfoList.insert(DiskInfoList.end(), drives.begin(), drives.end());
            if (controller->discoverLogicalDiskInventory(volumes) < 0)
                continue;
            LogicalDiskInfoList.insert(LogicalDiskInfoList.end(), volumes.begin(), volumes.end());
            // Reached only when the three queries succeeded, so a partly readable controller does
            // not get its events enabled by this build.
            controller->enableEvents();
        }
        releaseAll(controllers);
    }
    return 0;
}

void SASResourceManager::createJsonStringUsingJsonCpp()
{
    // Needed because an empty kind copies its items back from the backup lists, which readers may
    // be using at the same time.
    std::lock_guard<std::mutex> lock(prevInventoryLock);
    rebuildItems(ControllerInfoList, ControllerInventory, PrevControllerInventory, controllerItem,
                 "Printing controller instance %zu:    %s");
    rebuildItems(DiskInfoList, DiskInventory, PrevDiskInventory, driveItem,
                 "Printing disk instance %zu:    %s");
    rebuildItems(LogicalDiskInfoList, LogicalDiskInventory, PrevLogicalDiskInventory, volumeItem,
                 "Printing logical disk instance %zu:    %s");
}

void SASResourceManager::pollDevices()
{
    ZUV_LOG_DEBUG(kTag, "Polling devices.");
    std::vector<IzuvStorageControllerFactory*>& factories = FactoryRegistry::_registryList();
    for (size_t f = 0; f < factories.size(); f++) {
        // The factory is polled before its controllers are fetched, so the list reflects whatever
        // that poll changed.
        factories[f]->poll();
        std::vector<IzuvStorageController*> controllers;
        factories[f]->getControllers(kAllFamilies, controllers);
        for (IzuvStorageController* controller : controllers)
            controller->poll();
        lastPollTime = nowSeconds();
        // References are held until the polls are done, then returned; without this each poll
        // round would leave one more reference on every controller.
        releaseAll(controllers);
    }
}

void SASResourceManager::processResourceManagerStop()
{
    ZUV_LOG_DEBUG(kTag, "Resource manager stop in progress.");
    std::vector<IzuvStorageControllerFactory*>& factories = FactoryRegistry::_registryList();
    // Factories are shut down before the signal is given, so a caller waiting for it resumes with
    // the factories already shut down.
    for (size_t f = 0; f < factories.size(); f++)
        factories[f]->shutdownFactory();
    std::lock_guard<std::mutex> lock(rmstop_cmutex);
    condSignal = true;
    rmstop_cond.notify_all();
}

void SASResourceManager::stopResourceManagerJob()
{
    ZUV_LOG_DEBUG(kTag, "Resource manager stop called.");
    {
        // Set under the loop's lock: the loop either finds the flag at its next test or is already
        // waiting and gets the notification.
        std::lock_guard<std::mutex> lock(rm_cmutex);
        stopSAS = true;
        rm_cond.notify_all();
    }
    ZUV_LOG_DEBUG(kTag, "Signalled for stop.");
    {
        // Waits only while a loop runs: with no loop (never started, or ended on a
        // clock failure) nothing would ever complete the handshake.
        std::unique_lock<std::mutex> lock(rmstop_cmutex);
        // A loop rather than a single wait, because condition variables may wake without cause.
        // condSignal stays true, so a later stop call returns without waiting.
        while (!condSignal && loopRunning) {
            rmstop_cond.wait(lock);
            ZUV_LOG_DEBUG(kTag, "Wait for resource manager stop completed with %d.", 0);
        }
    }
    ZUV_LOG_DEBUG(kTag, "Resource manager stopped.");
}

int SASResourceManager::getInventoryJsonObject(std::vector<Json::Value>&)
{
    return 0;
}

// Copies the items of one kind and returns 0 when they are current, or 1 when they come from the
// backup. Types 0 and 1 both mean controllers, 2 drives and 3 volumes.
int SASResourceManager::getInventoryJsonObject2(int type, std::vector<Json::Value>& out)
{
    ZUV_LOG_DEBUG(kTag, "reached getInventoryJsonObject2");
    if (_cacheBuildInProgress) {
        ZUV_LOG_DEBUG(kTag, "Cache build is in progress. Returning previously saved inventory.");
        fetchPrevInventoryOfType(type, out);
        return 1;
    }
    // Tries rather than waits, so a reader is not held up by a discovery. It also catches a build
    // that began after the test above. Another reader or isRunning may hold the lock too, so a
    // return of 1 does not prove that a build is running.
    std::unique_lock<std::mutex> lock(cache_lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        ZUV_LOG_DEBUG(kTag, "Cache build is in progress. Returning previously saved inventory. ");
        fetchPrevInventoryOfType(type, out);
        return 1;
    }
    switch (type) {
    case 0:
    case 1:
        out = ControllerInventory;
        break;
    case 2:
        out = DiskInventory;
        break;
    case 3:
        out = LogicalDiskInventory;
        break;
    // An unknown type leaves the caller's list as it was and still returns 0.
    default:
        ZUV_LOG_DEBUG(kTag, "Unsupported inventory type");
        break;
    }
    lock.unlock();
    ZUV_LOG_DEBUG(kTag, "returning Inventory size: %zu", out.size());
    return 0;
}

// Waits only for prevInventoryLock, which a build holds while it moves items or makes JSON, not
// while it queries the hardware.
void SASResourceManager::fetchPrevInventoryOfType(int type, std::vector<Json::Value>& out)
{
    std::lock_guard<std::mutex> lock(prevInventoryLock);
    switch (type) {
    case 0:
    case 1:
        out = PrevControllerInventory;
        break;
    case 2:
        out = PrevDiskInventory;
        break;
    case 3:
        out = PrevLogicalDiskInventory;
        break;
    default:
        ZUV_LOG_DEBUG(kTag, "Unsupported inventory type");
        break;
    }
}

bool SASResourceManager::isInventoryReady(int checkCount)
{
    const bool ready = inventoryReady;
    ZUV_LOG_INFO(kTag, "SAS RM cache status %d", ready ? 1 : 0);
    // Checks with other counts only report. When check 8 still finds no inventory, the next build
    // to finish requests a push, so the caller need not ask again.
    if (checkCount == kLastReadinessCheck && !ready)
        pushWhenReady = true;
    return ready;
}

// Answers whether the controllers deliver events. It blocks on cache_lock, so a call during a
// build waits for that build to end.
bool SASResourceManager::isRunning()
{
    for (int attempt = 0; attempt < kRunningAttempts; attempt++) {
        std::unique_lock<std::mutex> lock(cache_lock);
        const bool building = _cacheBuildInProgress;
        // An empty record list passes as well: without controllers from the last build there are
        // no items to wait for, and the factories are asked directly.
        if ((!building && !ControllerInventory.empty()) || ControllerInfoList.empty()) {
            std::vector<IzuvStorageControllerFactory*>& factories =
                FactoryRegistry::_registryList();
            for (size_t f = 0; f < factories.size(); f++) {
                std::vector<IzuvStorageController*> controllers;
                factories[f]->getControllers(kAllFamilies, controllers);
                for (IzuvStorageController* controller : controllers) {
                    if (!controller->isEventsEnabled()) {
                        ZUV_LOG_INFO(kTag, "LSI Events are disabled.Hence Storage Controllers is"
                                           "                                       "
                                           "partially functional.");
                        // The early return must give back the references of the whole list, not
                        // just those already looked at.
                        releaseAll(controllers);
                        return false;
                    }
                }
                releaseAll(controllers);
            }
            return true;
        }
        const size_t items = ControllerInventory.size();
        // Released before the pause, so that a build can take the lock and make progress between
        // attempts.
        lock.unlock();
        ZUV_LOG_WARNING(
            kTag, "_cacheBuildInProgress = %d,ControllerInventory.size() = %zu,retryCount = %d",
            building ? 1 : 0, items, attempt);
        // The pause follows the last attempt too, so three unsuccessful attempts take at least 15
        // s when unscaled.
        std::this_thread::sleep_for(zuvTestHook::scaled(kRunningRetryPause));
    }
    return false;
}

// Wakes the loop and returns without waiting for the build. Several calls made before the loop
// gets to run result in a single build.
void SASResourceManager::invalidateInventoryCache()
{
    ZUV_LOG_DEBUG(kTag, "Invalidating inventory cache.");
    {
        std::lock_guard<std::mutex> lock(rm_cmutex);
        refreshCache = true;
        rm_cond.notify_all();
    }
    ZUV_LOG_DEBUG(kTag, "Inventory cache invalidated.");
}

void SASResourceManager::sendInventorytToTQVOnCacheBuild()
{
    ZUV_LOG_DEBUG(kTag, "Signalling for inventory push to TQV on cache build.");
    {
        std::lock_guard<std::mutex> lock(rm_cmutex);
        // Sets the flag without waking the loop, so the push goes out with the next build,
        // whenever that falls due.
        sendInventoryToTQV = true;
    }
    ZUV_LOG_DEBUG(kTag, "Signalled inventory push.");
}

// Used when the location of the part is known; the overload below builds the event without one.
// Both take the details from the item's variable data.
zuvEvent SASResourceManager::buildEvent(int id, std::string physicalLocation, bool serviceEvent,
                                        zuvInventoryBase& item)
{
    return zuvEvent(id, std::move(physicalLocation), "SASHBA", serviceEvent, zuvUtils::getTime(),
                    "NotAvailable", item.getVariableData(), "ZUV");
}

zuvEvent SASResourceManager::buildEvent(int id, bool serviceEvent, zuvInventoryBase& item)
{
    return zuvEvent(id, "SASHBA", serviceEvent, zuvUtils::getTime(), item.getVariableData(), "ZUV");
}

void SASResourceManager::generateEvent(int id, std::string physicalLocation, bool serviceEvent,
                                       zuvInventoryBase& item)
{
    // Building is kept apart from delivery, so an event can be examined without being sent.
    deliverEvent(buildEvent(id, std::move(physicalLocation), serviceEvent, item));
}

void SASResourceManager::generateEvent(int id, bool serviceEvent, zuvInventoryBase& item)
{
    deliverEvent(buildEvent(id, serviceEvent, item));
}

// Fills a sample record of the kind the id belongs to and wraps it as an event. The ids are 397
// and 398 for controllers, 538 to 540 for drives, and 681 and 683 for volumes; any other id gives
// no event.
std::optional<zuvEvent> SASResourceManager::buildTestEvent(int id, std::string physicalLocation,
                                                           bool serviceEvent)
{
    Json::Value payload;
    switch (id) {
    case 397:
    case 398: {
        zuvStorageControllerInfo controller;
        controller.setModel("Intel C600/X79 series chipset SATA RAID Controller");
        controller.setSerialNumber("");
        controller.setFirmwareVersion("5.0.0.1139");
        controller.setProtocol("SAS/SATA");
        // Passed on without a move, because the location is needed again for the event itself.
        controller.setPhysicalLocation(physicalLocation);
        controller.setDescription("PCI 0000:00:17.0 r001i01s00");
        controller.setEventInfoString("Injected Event");
        payload = controller.getVariableData();
        break;
    }
    case 538:
    case 539:
    case 540: {
        zuvDiskInfo drive;
        drive.setSerialNumber("4TK8RWQ1");
        drive.setPartNumber("");
        drive.setModel("HDD1000SAS7K");
        drive.setCapacityBytes(1000204886016ULL);
        drive.setProtocol("SAS/SATA");
        drive.setMediaType("HDD");
        drive.setRevision("SN03");
        drive.setSlot(2);
        drive.setPhysicalLocation(physicalLocation);
        drive.setEventInfoString("Injected Event");
        payload = drive.getVariableData();
        break;
    }
    case 681:
    case 683: {
        zuvLogicalDiskInfo volume;
        volume.setDurableName("60012345678900000000000000ABCDEF");
        volume.setRAIDLevel("RAID1");
        volume.setCapacityBytes(999653638144ULL);
        // The same serial number as the sample drive above, so the injected volume names a member
        // that matches the injected drive events.
        std::string member = "4TK8RWQ1";
        volume.addPhysicalDisk(member);
        volume.setDeviceName("/dev/sde");
        volume.setEventInfoString("Injected Event");
        payload = volume.getVariableData();
        // Volume events do not use the caller's location; whatever was passed in is replaced here.
        physicalLocation = "NotAvailable";
        break;
    }
    default:
        return std::nullopt;
    }
    // The last argument differs from the "ZUV" given by buildEvent, which lets injected events be
    // told apart from real ones.
    return zuvEvent(id, std::move(physicalLocation), "SASHBA", serviceEvent, zuvUtils::getTime(),
                    "NotAvailable", payload, "ZUV-CLI");
}

void SASResourceManager::generateTestEvent(int id, std::string physicalLocation, bool serviceEvent)
{
    std::optional<zuvEvent> event = buildTestEvent(id, std::move(physicalLocation), serviceEvent);
    // An unknown id is logged and nothing is delivered; the caller gets no error back.
    if (!event) {
        ZUV_LOG_WARNING(kTag, "No storage test event for id %d.", id);
        return;
    }
    deliverEvent(std::move(*event));
}
