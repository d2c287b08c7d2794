#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/zuvEvent.h"
#include "storage/zuvStorageController.h"
#include "storage/zuvStorageControllerFactory.h"

namespace storagetest {

// Destructions of FakeController objects in this process.
extern std::atomic<int> destroyedControllers;

// A controller whose discovery results the test scripts, with every call recorded.
// It hands out one drive and one volume named after itself when its steps succeed.
class FakeController : public zuvStorageController {
public:
    explicit FakeController(std::string name, uint8_t family = kZuvFamilyMegaRAID);
    ~FakeController() override;

    int discoverInventory(zuvStorageControllerInfo& info) override;
    int discoverPhysicalDiskInventory(std::vector<zuvDiskInfo>& drives) override;
    int discoverLogicalDiskInventory(std::vector<zuvLogicalDiskInfo>& volumes) override;
    bool enableEvents() override;
    bool isEventsEnabled() override { return eventsAvailable; }
    bool disableEvents() override;
    void poll() override;
    void processDeviceRemoval() override;

    // Script.
    int inventoryResult = 0;
    int drivesResult = 0;
    int volumesResult = 0;
    bool eventsAvailable = true;
    uint64_t driveCapacity = 0;
    std::vector<std::string> volumeMembers;
    // Runs inside discoverInventory, e.g. to block a build or to request a push.
    std::function<void()> duringInventory;

    // Calls seen, in order ("inventory", "drives", "volumes", "enable", "disable",
    // "poll", "removal"); shared with the factory's log when one is given.
    std::vector<std::string>* callLog = nullptr;
    std::string name;

    // Test access to the base's protected state.
    uint32_t flags() const { return controllerFlags; }
    void setFlags(uint32_t value) { controllerFlags = value; }
    std::vector<zuvDiskInfo>& current() { return currentPhysicalDrives; }
    std::vector<zuvDiskInfo>& previous() { return previousPhysicalDrives; }

private:
    void note(const std::string& call);
    std::vector<std::string> m_ownLog;
};

// A factory whose list the test fills; its discovery hands out the list (or fails).
class FakeFactory : public zuvStorageControllerFactory {
public:
    int discoverControllers(std::vector<IzuvStorageController*>& out) override;
    void poll() override { polls++; }

    // Appends a controller; the list owns its first reference.
    FakeController* add(std::string name, uint8_t family = kZuvFamilyMegaRAID);
    size_t listed();

    int discoverResult = 0;
    std::atomic<int> discoveries{0};
    std::atomic<int> polls{0};
    std::vector<std::string> calls;
};

// Captures the storage manager's events and push requests while it lives.
class EventRecorder {
public:
    EventRecorder();
    ~EventRecorder();

    std::vector<zuvEvent> events();
    std::vector<int> ids();
    int pushes();

private:
    static void onEvent(zuvEvent event);
    static void onPush();
};

} // namespace storagetest
