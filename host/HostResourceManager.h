#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <istream>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "engine/zuvResourceManager.h"
#include "foundation/Logger.h"
#include "host/zuvCollectionInfo.h"
#include "host/zuvHostOSInfo.h"

// The host resource manager (module 1, "HostOSInfo"). Once per thread start it sends
// the operating-system boot and shutdown events when they are due for this boot; it
// then rebuilds the host item (OS facts, addresses, memory from esxtop) at once and
// every 60 seconds until it is stopped.
//
// The loop flags, the locks and the refresh time are class-wide; the records and the
// items belong to an object. The request server's temporary objects only raise test
// events.
class HostResourceManager : public zuvResourceManager {
public:
    HostResourceManager() = default;
    ~HostResourceManager() = default;

    static HostResourceManager* getInstance();

    void cacheBuild() override;
    void stopResourceManagerJob() override;
    void init() override;
    void startInventory() override;
    int getInventoryJsonObject(std::vector<Json::Value>& out) override;
    bool isRunning() override;
    bool isInventoryReady(int checkCount) override;

    // Raises a host test event (356, 359, 360, 434, 435) for the request server.
    void generateTestEvent(int eventId);

    // {total GiB, free GiB} from one batch run of esxtop; 0 for what is not found.
    std::vector<double> getTotalPhysicalMemory();
    // Reads esxtop's batch CSV: the "Machine MBytes" and "\Memory\Free MBytes" columns
    // of the first data line, in megabytes. Values not found stay as they were.
    static void parseMemoryFields(std::istream& in, long& totalMB, long& freeMB);

    void populateHostInfo();
    void populateCollectionInfo();
    void createJsonStringUsingJsonCpp();
    void backupInventory();

    // Copy of the host records; empty while a build runs.
    std::vector<zuvHostOSInfo> getHostInventory();
    // IPv4 addresses of the host's interfaces other than "lo", in interface order.
    std::vector<std::string> getIPAddress();

    // Operating-system boot and shutdown events, once per boot.
    void genOSBootLogic();
    void sendOSBootEvent();
    void readStartupValue(long& stamp);
    void updateStartupFile();

    // Typed records and the collection record, filled by every build.
    std::vector<zuvHostOSInfo> hostInfo;
    zuvCollectionInfo collectionInfo;
    // The current items (one host item after a build) and the copy taken when the
    // running or latest build started.
    std::vector<Json::Value> HostInventory;
    std::vector<Json::Value> prevHostInventory;
    // The value each build fills and copies into HostInventory.
    Json::Value hostItem;
    // Whether the latest esxtop run gave no figures: a failure is warned of once.
    zuvFailureNotice esxtopFailure;

    // A rebuild is due (the first one as soon as the loop starts).
    static std::atomic<bool> refreshCache;
    // Stop request; set once, never cleared.
    static std::atomic<bool> stopHost;
    // Real-time clock in milliseconds at the end of the latest build; 0 before the first.
    static std::atomic<int64_t> lastRefreshTime;
    static std::atomic<bool> _cacheBuildInProgress;

    // The loop's timed wait; refreshCache and stopHost change under cmutex.
    static pthread_mutex_t cmutex;
    static pthread_cond_t cond;
    // Guards the records, the items and a build as a whole; taken before prevInventoryLock.
    static std::mutex mlock;
    // Guards prevHostInventory.
    static std::mutex prevInventoryLock;
};
