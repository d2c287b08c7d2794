#pragma once

#include <vector>

#include "storage/zuvRemoveLock.h"
#include "storage/zuvStorageInventory.h"

// What the storage resource manager and the factories know of a controller.
class IzuvStorageController : public zuvRemoveLock {
public:
    ~IzuvStorageController() override = default;

    // 0, or negative on failure; the record or list is filled on success.
    virtual int discoverInventory(zuvStorageControllerInfo& info) = 0;
    virtual int discoverPhysicalDiskInventory(std::vector<zuvDiskInfo>& drives) = 0;
    virtual int discoverLogicalDiskInventory(std::vector<zuvLogicalDiskInfo>& volumes) = 0;
    virtual bool isMatchingController(unsigned int chipsetID, unsigned int boardID,
                                      char* pciLocation, char* other) = 0;
    virtual bool enableEvents() = 0;
    virtual bool isEventsEnabled() = 0;
    virtual bool disableEvents() = 0;
    virtual void poll() = 0;
    // Marks the controller removed and releases the factory list's reference.
    virtual void processDeviceRemoval() = 0;
    virtual void processDeviceAddition(IzuvStorageController* other) = 0;
};
