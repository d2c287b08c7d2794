#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "engine/zuvResourceManager.h"
#include "tests/support/testRoot.h"

namespace coretest {

// A resource manager whose readiness and items the test sets. init() blocks, as a
// real manager's refresh loop does, until stopResourceManagerJob.
class FakeManager : public zuvResourceManager {
public:
    explicit FakeManager(int id) : m_id(id) {}
    int id() const { return m_id; }

    void cacheBuild() override;
    void stopResourceManagerJob() override;
    void init() override;
    void startInventory() override {}
    int getInventoryJsonObject(std::vector<Json::Value>& out) override;
    int getInventoryJsonObject2(int type, std::vector<Json::Value>& out) override;
    bool isRunning() override { return inventoryReady.load(); }
    bool isInventoryReady(int checkCount) override;

    // Items handed out by getInventoryJsonObject, or by type for getInventoryJsonObject2
    // when typed() is set.
    void setItems(std::vector<Json::Value> items);
    void setTypedItems(int type, std::vector<Json::Value> items);

    // What the manager saw.
    std::vector<int> readinessChecks();
    int initCalls();
    int stopCalls();
    // Whether SIGTERM, SIGINT, SIGPIPE and SIGHUP were all blocked on the init thread.
    bool stopSignalsBlockedInInit();
    // Waits until init runs (or ms run out).
    bool waitForInit(int ms);

private:
    int m_id;
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_stop = false;
    bool m_typed = false;
    std::vector<Json::Value> m_items;
    std::vector<Json::Value> m_typedItems[4];
    std::vector<int> m_checks;
    int m_initCalls = 0;
    int m_stopCalls = 0;
    bool m_signalsBlocked = false;
};

// A host root with the default simulated host, the given configuration file and the
// logger created on it (file sinks under /var/log/zuv).
class CoreRoot {
public:
    // With startLogger false the logger is left for the code under test to create (in
    // a death test's child, say).
    explicit CoreRoot(const std::string& config, bool startLogger = true);
    zuvtest::TestRoot& root() { return m_root; }
    std::string mainLog() const;
    std::string debugLog() const;
    // Lines of both logs that contain text.
    int countLogLines(const std::string& text) const;

private:
    zuvtest::TestRoot m_root;
};

// A configuration with file sinks, debug and info logging, the given members added
// (as JSON text without braces, e.g. "\"EnableResources\": [\"All\"]").
std::string config(const std::string& extraMembers);

// Parses a JSON text; false when it does not parse.
bool parseJson(const std::string& text, Json::Value& out);

} // namespace coretest
