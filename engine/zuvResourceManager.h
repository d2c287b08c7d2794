#pragma once

#include <atomic>
#include <vector>

#include <json/json.h>

// The contract every resource manager (host, storage, Ethernet) implements. The job
// manager runs init() on a thread of its own; the aggregator polls isInventoryReady
// and reads the items; the request server asks isRunning.
//
// Managers are process-lifetime singletons and are never deleted through this
// interface, hence the protected, non-virtual destructor.
class zuvResourceManager {
public:
    // Rebuilds the cached inventory. At the end of a completed build: set
    // inventoryReady; if pushWhenReady is set, call
    // zuvJsonAggregator::getInstance()->sendInventory(true) and clear pushWhenReady.
    virtual void cacheBuild() = 0;
    // Sets the stop flag under the loop mutex and signals the loop's condition.
    virtual void stopResourceManagerJob() = 0;
    // Thread body: runs startInventory() until the manager is stopped.
    virtual void init() = 0;
    // The refresh loop: cacheBuild, then a timed wait until the next refresh or a stop.
    virtual void startInventory() = 0;
    // Replaces out with the current items (0) or, during a rebuild, the previous
    // build's items (1). Never waits for a build.
    virtual int getInventoryJsonObject(std::vector<Json::Value>& out) = 0;
    // Typed items (storage: 1 controllers, 2 drives, 3 volumes). Default: nothing, 0.
    virtual int getInventoryJsonObject2(int type, std::vector<Json::Value>& out);
    // True when a built inventory is held and no build is running.
    virtual bool isRunning() = 0;
    // Returns inventoryReady; with checkCount 8 and not ready, first sets
    // pushWhenReady. Takes no lock and never blocks (called under the aggregator's
    // mutex).
    virtual bool isInventoryReady(int checkCount) = 0;

    // False until the first cache build has completed, then true for the rest of the run.
    std::atomic<bool> inventoryReady{false};
    // Set by isInventoryReady(8) when not ready; cleared once the push was requested.
    std::atomic<bool> pushWhenReady{false};

protected:
    zuvResourceManager() = default;
    ~zuvResourceManager() = default;
    zuvResourceManager(const zuvResourceManager&) = delete;
    zuvResourceManager& operator=(const zuvResourceManager&) = delete;
};
