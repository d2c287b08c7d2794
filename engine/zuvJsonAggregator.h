#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <map>
#include <string>

#include <json/json.h>

// The inventory push thread: waits until the enabled managers are ready, collects
// their items into {"HostDataCollection": {...}}, sends it with "WriteInventory",
// then pushes again every "PushInventoryFrequencyInMinutes" minutes and whenever a
// push is requested. Its first finished push attempt opens the event gate.
class zuvJsonAggregator {
public:
    static zuvJsonAggregator* getInstance();

    // false: create the push thread (once, at start-up); true: ask for a push.
    void sendInventory(bool request);
    // Ends the push thread and joins it.
    void stopzuvJsonAggregator();
    // Whether the first push attempt has ended.
    bool isInventorySent();

    static void* startInventoryPushThread(void*);
    // The push loop, run on the push thread's own working instance.
    void initializeCachePush();
    // The readiness wait, entered with cmutex held; false when the thread must end.
    bool checkIfInventoryReady();
    // One timed wait on cond (cmutex held); false when the clock cannot be read.
    bool aggrThreadSleep(long seconds);
    // Assembles one document and hands it to sendJsonString; opens the event gate.
    void createInventoryJsonString();
    // Collects the enabled managers' items into document ({"HostDataCollection":
    // {...}}); false when no manager had any.
    bool assembleInventoryDocument(Json::Value& document);
    // Writes the document compactly and sends it with "WriteInventory".
    void sendJsonString();

    // now + seconds for a timed wait, saturating at the largest time instead of
    // wrapping; the door-bell monitor uses it too.
    static struct timespec deadlineAfter(const struct timespec& now, long seconds);

    zuvJsonAggregator() = default;

    static pthread_t thread;
    static pthread_mutex_t cmutex;
    static pthread_cond_t cond;
    // A push is pending (guarded by cmutex).
    static bool pushInventory;
    // The push thread must end (guarded by cmutex).
    static bool stopAggr;
    static std::atomic<bool> firstInventoryPushComplete;
    // Member names of the document per module id.
    static const std::map<int, std::string> zuv_RM_to_string;

private:
    Json::Value m_document{Json::objectValue};
};
