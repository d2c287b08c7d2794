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
#include "nic/PhyAdapterInventory.h"

// The Ethernet resource manager (module 3, "EthernetDevices"). Its loop rebuilds the
// adapter records and their inventory items about every 30 seconds, polls the link
// state in between and reports an adapter whose health has become "OK".
//
// Records, locks and loop flags are class-wide: every object of the class (the
// singleton, the request server's temporaries) sees the same ones. Only the two item
// lists belong to an object.
class NICResourceManager : public zuvResourceManager {
public:
    NICResourceManager() = default;
    ~NICResourceManager() = default;

    static NICResourceManager* getInstance();

    void cacheBuild() override;
    void stopResourceManagerJob() override;
    void init() override;
    void startInventory() override;
    int getInventoryJsonObject(std::vector<Json::Value>& out) override;
    bool isRunning() override;
    bool isInventoryReady(int checkCount) override;

    // What a wait of the refresh loop asks for when it times out the given whole
    // seconds after the last build's stamp.
    enum class LoopStep { Nothing, LinkPoll, Rebuild };
    static LoopStep afterTimedWait(int64_t secondsSinceBuild);

    // Adapter list and link poll.

    // Rows of ten columns from the NIC list; 0 when the whole table was read, else -1.
    int getInterfaceDetails(std::vector<std::vector<std::string>>& rows);
    // Rediscovers the adapters into _NICInfo, in the order of the NIC list.
    void getInventory();
    // True when a stored adapter's link status differs from the polled one.
    bool checkLinkState();
    // The previous items and records become copies of the current ones.
    void backupInventory();

    // The NIC-list table (header, rule, rows) as getInterfaceDetails reads it.
    static int parseInterfaceList(std::istream& in, std::vector<std::vector<std::string>>& rows);
    // Splits a line at runs of blanks.
    static std::vector<std::string> splitWords(const std::string& line);
    // One table row: ten columns, the tenth holding the rest of the words; false when
    // the line has fewer than ten words.
    static bool splitNicListRow(const std::string& line, std::vector<std::string>& row);

    // Inventory items and events.

    // Rebuilds NICInventory from _NICInfo; keeps it when no adapter was found.
    void createJsonStringUsingJsonCpp();
    // The members an item and an event payload share (no "Status").
    void populateInventory(Json::Value& item, const PhyAdapterInventory& record);
    // {"Data", "Type": "EthernetDevice", "EventInfo"}; null without a device name.
    Json::Value getVariableData(const PhyAdapterInventory& record, int eventId);
    std::string getDescription(int eventId);
    void generateEvent(int eventId, std::string physicalLocation, bool isServiceEvent,
                       PhyAdapterInventory record);
    // Raises 680 for each adapter whose health became "OK" since the previous build.
    void compareStatusAndGenerateEvent();
    // Raises a client test event from a built-in sample adapter.
    void generateTestEvent(int eventId, std::string physicalLocation);

    // Link events between builds.

    // {State, Health} of the first record named intfName; empty when none is.
    static std::vector<std::string> getHealthOfIntf(const char* intfName);
    // Sets State and Health of the first record named intfName and rebuilds the
    // singleton's items; a name no record has changes nothing.
    static void updateStateAndHealth(const char* intfName, std::string state, std::string health);

    // The current "EthernetDevices" items, one per record of _NICInfo.
    std::vector<Json::Value> NICInventory;
    // The items as they were before the last build started.
    std::vector<Json::Value> prevNICInventory;

    // Guards _NICInfo, NICInventory and a build as a whole. Taken before prevInventoryLock.
    static std::mutex mlock;
    // Guards _prevNICInfo and prevNICInventory.
    static std::mutex prevInventoryLock;
    // Guards the loop's timed wait; rm_cond is signalled at stop.
    static pthread_mutex_t rm_cmutex;
    static pthread_cond_t rm_cond;

    static std::atomic<bool> stopNIC;
    static std::atomic<bool> refreshCache;
    static std::atomic<bool> checkNICState;
    // Real-time clock in milliseconds at the end of the last build; 0 before the first.
    static std::atomic<int64_t> lastRefreshTime;
    static std::atomic<bool> _cacheBuildInProgress;

    // Records of the current and of the previous build.
    static std::vector<PhyAdapterInventory> _NICInfo;
    static std::vector<PhyAdapterInventory> _prevNICInfo;
};
