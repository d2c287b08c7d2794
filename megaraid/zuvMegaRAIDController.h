#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "storage/zuvStorageController.h"
#include "storage/zuvStorageInventory.h"

struct ZUV_SAS_EVENT_DETAIL;

// One MegaRAID controller as the vendor library reports it. The records it hands out
// come from the library wrapper's snapshots; it reads no hardware of its own.
class zuvMegaRAIDController : public zuvStorageController {
public:
    zuvMegaRAIDController();
    ~zuvMegaRAIDController() override;

    int discoverInventory(zuvStorageControllerInfo& out) override;
    int discoverPhysicalDiskInventory(std::vector<zuvDiskInfo>& out) override;
    int discoverLogicalDiskInventory(std::vector<zuvLogicalDiskInfo>& out) override;
    bool enableEvents() override;
    bool isEventsEnabled() override;
    bool disableEvents() override;
    void poll() override;
    void processDeviceRemoval() override;
    void processDeviceAddition(IzuvStorageController* other) override;

    void getInventory(zuvStorageControllerInfo& out) override;
    zuvStorageControllerInfo getInventory() override;
    void getPhysicalDrivesInventory(std::vector<zuvDiskInfo>& out) override;
    std::vector<zuvDiskInfo> getPhysicalDrivesInventory() override;
    void getLogicalDiskInventory(std::vector<zuvLogicalDiskInfo>& out) override;
    std::vector<zuvLogicalDiskInfo> getLogicalDiskInventory() override;

    // The factory's matching key (the controller's serial number) and detection mark.
    virtual std::string getDeviceName() const;
    virtual void setDeviceName(std::string name);
    virtual bool getDeviceDetected() const;
    virtual void setDeviceDetected(bool detected);

    // The library's health code (1 good, 2 degraded, 3 unknown, 4 failed) as a health.
    static ZUV_RESOURCE_HEALTH getHealthEnum(int libraryHealth);
    // Appends the cached drives of the volume's members, in member order. The caller
    // holds controllerMutex.
    void getPhyDiskListForLD(zuvLogicalDiskInfo& volume, std::vector<zuvDiskInfo>& out);

    // Firmware-event analysis on the library's event thread, under controllerMutex
    // (defined with the event rules), and the "EventInfo" text of its events.
    void analyzeAndGenerateEvent(ZUV_SAS_EVENT_DETAIL* event);
    std::string getAddEventInfo(ZUV_SAS_EVENT_DETAIL* event);

    uint32_t getCtrlId() const { return ctrlId; }
    void setCtrlId(uint32_t id) { ctrlId = id; }

    // Event registration with the vendor library, one registration for every MegaRAID
    // controller. The event path installs these; without them registration fails and
    // is tried again at the next enableEvents.
    static bool (*registerForAEN)();
    static void (*unregisterForAEN)();

    static std::atomic<uint32_t> totalLSICtrls;
    static std::atomic<bool> isAENRegistered;
    static std::atomic<bool> isLSILibLoaded;

protected:
    std::string deviceName;
    bool deviceDetected = false;
    zuvStorageControllerInfo controllerInfo;
    std::vector<zuvDiskInfo> physicalDrives;
    std::vector<zuvLogicalDiskInfo> logicalDisks;
    uint32_t ctrlId = 0;
    std::recursive_mutex controllerMutex;
};
