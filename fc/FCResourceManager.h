#pragma once

#include <dirent.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvResourceManager.h"
#include "fc/zuvFCDeviceInfo.h"

// Scan directories of the Fibre Channel and SCSI hosts (target paths).
extern const char* const FcaHostDir;
extern const char* const ScsiHostDir;

// Directory-scan filter of the SCSI host scan: keeps the entries whose name is one of
// the Fibre Channel hosts of the current scan.
int fca_select(const struct dirent* entry);

// One row of the adapter model table, keyed by the adapter's PCI subsystem ids
// (subsystem vendor id in the low 16 bits, subsystem device id in the high 16 bits).
struct FcaHbaModel {
    uint32_t key;
    uint32_t shortNameLength;
    char shortName[32];
    unsigned char adapterCode;
    char modelName[131]; // NUL-terminated, may be empty
};
static_assert(sizeof(FcaHbaModel) == 172, "model table row layout");

// One row of the adapter part-number table, keyed as the model table.
struct FcaHbaPartNumber {
    uint32_t key;
    char partNumber[32]; // NUL-terminated
};
static_assert(sizeof(FcaHbaPartNumber) == 36, "part-number table row layout");

extern const FcaHbaModel gFcaHbaList[];
extern const size_t gFcaHbaListCount;
extern const FcaHbaPartNumber FcaHbaPartNum[];
extern const size_t FcaHbaPartNumCount;

// The Fibre Channel resource manager (module 0, "FibreChannelDevices"): one port record
// and one inventory item per Fibre Channel host in sysfs, rebuilt on the configured
// refresh interval, with a port-state check in between and an event when a port's
// health changes. The running system creates no instance; the class is complete so
// that a resource-manager thread could run init() on it like on the other managers.
//
// The loop flags and locks are class-wide; the records and items belong to an object.
class FCResourceManager : public zuvResourceManager {
public:
    static constexpr int kMaxHosts = 256;
    static constexpr int kAttributeCount = 25;

    FCResourceManager();
    ~FCResourceManager();

    static FCResourceManager* getInstance();

    void cacheBuild() override;
    void stopResourceManagerJob() override;
    void init() override;
    void startInventory() override;
    int getInventoryJsonObject(std::vector<Json::Value>& out) override;
    bool isRunning() override;
    bool isInventoryReady(int checkNumber) override;

    // What the loop does after a wait that timed out at deadlineSeconds, with the last
    // build that found hosts at lastRefreshSeconds (0 before one) and the configured
    // refresh interval (not positive: 30 s). All in whole seconds of the loop's clock.
    enum class LoopStep { Wait, CheckPorts, Rebuild };
    static LoopStep stepAfterWait(int64_t deadlineSeconds, int64_t lastRefreshSeconds,
                                  int64_t interval);

    // The current items become the previous copy; called by a build with mlock held.
    void backupInventory();
    // True when the port state of one of the first count hosts of the last scan now
    // differs from the state the last build read.
    bool waitOnPortState(int count);

    // Adapter readers. Each result is malloc'ed text that the caller frees, or null.
    char* getFcHBASerialNum(char* hostPath);
    char* getFcHBAFWVer(char* hostPath);
    char* getFcHBARomVer(char* hostPath);
    // The model name of the adapter with the given subsystem-id key, "Generic FCHBA
    // Model" for an unknown one. modelBuffer (room for 131 bytes) and converged may be
    // null.
    std::string getFcaHostCntlrModel(unsigned long key, char* modelBuffer, int* converged);
    // The part number of the adapter with that key; empty for an unknown one.
    std::string getFcaHostCntlrPartNumber(unsigned long key);
    ZUV_RESOURCE_STATE getState(char* text);
    ZUV_RESOURCE_HEALTH getHealth(ZUV_RESOURCE_STATE state);
    // Hexadecimal digits in pairs joined by ":" ("1000..." -> "10:00:..."), for at most
    // eight pairs; a shorter text gets the separators that fit inside it.
    std::string portWWNtoString(char* digits);

    // Items and events.
    void jsonInventory(Json::Value& item, zuvFCDeviceInfo& record);
    // Rebuilds FCInventory from _FCInfo; keeps it when _FCInfo is empty.
    void createJsonStringUsingJsonCpp();
    // The event a port's new health and state call for, against the previous build's
    // record with the same node name; 0 for none.
    int compareStatus(std::string WWNN, ZUV_RESOURCE_HEALTH health, ZUV_RESOURCE_STATE state);
    std::string getDescription(int eventId);
    Json::Value getVariableData(zuvFCDeviceInfo record, int eventId);
    void generateTestEvent(int eventId, std::string physicalLocation);
    // A copy of the current records; empty while a build runs.
    std::vector<zuvFCDeviceInfo> getFCInventory();

    std::vector<zuvFCDeviceInfo> _FCInfo;
    std::vector<Json::Value> FCInventory;
    std::vector<Json::Value> prevFCInventory;
    std::vector<zuvFCDeviceInfo> _prevFCInfo;
    std::map<int32_t, ZUV_RESOURCE_STATE> portStateMap;
    int32_t hostNumbers[kMaxHosts] = {};
    const char* fcSysfsAttributes[kAttributeCount] = {};

    // Guards the loop's timed wait; cond is signalled at stop.
    static pthread_mutex_t cmutex;
    static pthread_cond_t cond;
    static std::atomic<bool> stopFC;
    static std::atomic<bool> refreshCache;
    static std::atomic<bool> checkPortState;
    // End of the last build whose scans found hosts, in milliseconds of the real-time
    // clock; 0 before the first.
    static std::atomic<int64_t> lastRefreshTime;
    static std::atomic<bool> _cacheBuildInProgress;
    // Held for a whole build; guards _FCInfo, FCInventory, _prevFCInfo, portStateMap
    // and hostNumbers. Taken before prevInventoryLock.
    static std::mutex mlock;
    // Guards prevFCInventory.
    static std::mutex prevInventoryLock;

private:
    // Fills and appends the record of one SCSI host of the scan, and raises its event.
    void discoverHost(const char* entryName);
    // The text of the first of the given attributes of a host that reads.
    char* readFirstAttribute(const char* hostPath, std::initializer_list<int> order);
    void raisePortEvent(const zuvFCDeviceInfo& record, int eventId);
};
