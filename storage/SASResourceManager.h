#pragma once

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "engine/zuvEvent.h"
#include "engine/zuvResourceManager.h"
#include "storage/zuvStorageInventory.h"

// The storage resource manager (module 2, "StorageControllers"): on its own thread it
// rebuilds the storage inventory through every registered controller factory, polls
// the factories and controllers between builds, and hands the controller, drive and
// volume items to the aggregator. Its static operations are the storage side of the
// event path for the controllers.
class SASResourceManager : public zuvResourceManager {
public:
    static SASResourceManager* getInstance();

    SASResourceManager();
    ~SASResourceManager();

    void cacheBuild() override;
    // Returns once the loop has shut the factories down, or at once when no loop runs.
    void stopResourceManagerJob() override;
    void init() override;
    void startInventory() override;
    int getInventoryJsonObject(std::vector<Json::Value>& out) override;
    // Types 0 or 1 controllers, 2 drives, 3 volumes: 0 current items, 1 previous copy.
    int getInventoryJsonObject2(int type, std::vector<Json::Value>& out) override;
    bool isRunning() override;
    bool isInventoryReady(int checkCount) override;

    static void invalidateInventoryCache();
    static void sendInventorytToTQVOnCacheBuild();
    static void generateEvent(int id, std::string physicalLocation, bool serviceEvent,
                              zuvInventoryBase& item);
    static void generateEvent(int id, bool serviceEvent, zuvInventoryBase& item);
    // Raises one of the storage test events 397, 398, 538, 539, 540, 681 and 683 with a
    // built-in sample record.
    static void generateTestEvent(int id, std::string physicalLocation, bool serviceEvent);

    // The events the three operations above raise.
    static zuvEvent buildEvent(int id, std::string physicalLocation, bool serviceEvent,
                               zuvInventoryBase& item);
    static zuvEvent buildEvent(int id, bool serviceEvent, zuvInventoryBase& item);
    // No event for an id outside the seven.
    static std::optional<zuvEvent> buildTestEvent(int id, std::string physicalLocation,
                                                  bool serviceEvent);

    // Where the manager reads the real-time clock, delivers its events and asks for an
    // inventory push: clock_gettime, the engine's event handler and the aggregator. A
    // test replaces them to observe or to make the clock fail.
    static int (*readRealTimeClock)(struct timespec* now);
    static void (*deliverEvent)(zuvEvent event);
    static void (*requestInventoryPush)();

private:
    int getInventory();
    void createJsonStringUsingJsonCpp();
    void backupInventory();
    void pollDevices();
    void processResourceManagerStop();
    void fetchPrevInventoryOfType(int type, std::vector<Json::Value>& out);

    std::vector<zuvStorageControllerInfo> ControllerInfoList;
    std::vector<zuvDiskInfo> DiskInfoList;
    std::vector<zuvLogicalDiskInfo> LogicalDiskInfoList;
    std::vector<Json::Value> ControllerInventory;
    std::vector<Json::Value> PrevControllerInventory;
    std::vector<Json::Value> DiskInventory;
    std::vector<Json::Value> PrevDiskInventory;
    std::vector<Json::Value> LogicalDiskInventory;
    std::vector<Json::Value> PrevLogicalDiskInventory;

    static bool refreshCache;
    static bool stopSAS;
    static bool condSignal;
    static bool loopRunning;
    static bool sendInventoryToTQV;
    static std::atomic<bool> _cacheBuildInProgress;
    static std::atomic<time_t> lastRefreshTime;
    static std::atomic<time_t> lastPollTime;
    static std::mutex cache_lock;
    static std::mutex prevInventoryLock;
    static std::mutex rm_cmutex;
    static std::condition_variable rm_cond;
    static std::mutex rmstop_cmutex;
    static std::condition_variable rmstop_cond;
};
