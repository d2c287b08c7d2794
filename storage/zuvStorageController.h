#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "storage/IzuvStorageController.h"
#include "storage/zuvDiskQueries.h"
#include "storage/zuvMutexLocker.h"
#include "storage/zuvStorageInventory.h"

// Controller family bits of familyFlags.
constexpr uint8_t kZuvFamilyChipsetSataRaid = 1;
constexpr uint8_t kZuvFamilyMegaRAID = 2;

// Bits of controllerFlags.
constexpr uint32_t kZuvControllerEventsSuppressed = 1;
constexpr uint32_t kZuvDriveEventsSuppressed = 2;
constexpr uint32_t kZuvEventsEnabled = 4;

// Attribute suffixes under a scsi_host directory, by position.
constexpr int kSysfsAttrCount = 16;
extern const char* const sysfs_attr[kSysfsAttrCount];

// The controller base: identity, host-port paths, the current and previous records
// and lists, the flags word and one recursive mutex that guards the records. It is
// the controller of a generic host bus adapter and the base of every other kind.
class zuvStorageController : public IzuvStorageController {
public:
    zuvStorageController();
    ~zuvStorageController() override;

    int discoverInventory(zuvStorageControllerInfo& info) override;
    int discoverPhysicalDiskInventory(std::vector<zuvDiskInfo>& drives) override;
    int discoverLogicalDiskInventory(std::vector<zuvLogicalDiskInfo>& volumes) override;
    bool isMatchingController(unsigned int chipsetID, unsigned int boardID, char* pciLocation,
                              char* other) override;
    bool enableEvents() override;
    bool isEventsEnabled() override;
    bool disableEvents() override;
    void poll() override;
    void processDeviceRemoval() override;
    void processDeviceAddition(IzuvStorageController* other) override;

    virtual uint32_t getChipsetID();
    virtual uint32_t getBoardID();
    virtual std::string getPciLocation();
    virtual std::vector<std::string> getPortVector();
    virtual std::string getPort(unsigned int index);
    virtual void setPort(unsigned int index, std::string& path);
    virtual void addPort(std::string& path);
    virtual void clearPortList();
    virtual unsigned int getPortListSize();
    virtual void deletePort(unsigned int index);
    virtual uint8_t getFamilyFlags();
    virtual void getInventory(zuvStorageControllerInfo& info);
    virtual zuvStorageControllerInfo getInventory();
    virtual void getPhysicalDrivesInventory(std::vector<zuvDiskInfo>& drives);
    virtual std::vector<zuvDiskInfo> getPhysicalDrivesInventory();
    virtual void getLogicalDiskInventory(std::vector<zuvLogicalDiskInfo>& volumes);
    virtual std::vector<zuvLogicalDiskInfo> getLogicalDiskInventory();
    virtual int getHostNumberForControllerPort(unsigned int index);
    virtual int getATAPortForControllerPort(unsigned int index);
    // Newly malloc'ed text the caller frees, or null.
    virtual char* discoverFirmwareVersion();
    virtual char* discoverSerialNumber();
    virtual int discoverControllerPortStatus(zuvStorageControllerPortInfo& port);
    virtual int discoverPhysicalDiskSlotNumber(zuvDiskInfo& drive);
    virtual int discoverPhysicalDiskStatus(zuvDiskInfo& drive);
    virtual bool validatePhysicalDisk(zuvDiskInfo& drive);
    virtual int computeControllerStatus(ZUV_RESOURCE_STATE& state, ZUV_RESOURCE_HEALTH& health);
    // Pairs the previous cycle's drives with this cycle's by location or slot: keeps a
    // vanished drive as an Offline entry, asks for a push for a new drive or a changed
    // serial number, applies the drive rule when drive events are enabled, and makes
    // the current list the previous one. Callers hold inventoryMutex.
    virtual void synchronizePhysicalDrivesInventory();

    // A generic controller for a PCI function the supported-controller table knows.
    // False when the ids are unknown; true with *out null when it cannot be allocated.
    static bool claimDevice(unsigned int chipsetID, unsigned int boardID, std::string& pciLocation,
                            zuvStorageController** out);

    // The controller rule (current against previous record).
    bool generateEventOnStatusChange();
    // The drive rule: raises 538, 539 or 540 for a state change at a valid location.
    // True when an event was raised.
    bool generateEventOnStatusChange(zuvDiskInfo* current, zuvDiskInfo* previous);

    // The disk queries that the drive discovery and the drive status check ask, the
    // real ones by default. A test replaces entries to script the replies.
    static zuvDiskQueries diskQueries;

protected:
    // Events of one kind (kZuvControllerEventsSuppressed or kZuvDriveEventsSuppressed) are
    // raised when events are enabled and that kind is not suppressed.
    bool eventsEnabledFor(uint32_t suppressed) const
    {
        return (controllerFlags & (suppressed | kZuvEventsEnabled)) == kZuvEventsEnabled;
    }
    // A drive of another serial number sits where `left` was: applies the drive rule to
    // the drive that left, carrying the serial-change text, and leaves `left`
    // Offline/Critical so that the new drive is judged against an empty bay. Only with
    // drive events enabled.
    void reportSerialChange(zuvDiskInfo& left, const std::string& newSerial);

    uint32_t chipsetID = 0;
    uint32_t boardID = 0;
    std::string pciLocation;
    std::vector<std::string> portList;
    uint8_t familyFlags = 0;
    zuvStorageControllerInfo currentInventory;
    std::vector<zuvDiskInfo> currentPhysicalDrives;
    std::vector<zuvLogicalDiskInfo> currentLogicalDisks;
    uint32_t controllerFlags = 0;
    zuvStorageControllerInfo previousInventory;
    std::vector<zuvDiskInfo> previousPhysicalDrives;
    std::vector<zuvLogicalDiskInfo> previousLogicalDisks;
    std::recursive_mutex inventoryMutex;
    // The unit serial number that sysfs VPD page 0x80 gave for each drive (by its SCSI
    // device name) at the last drive discovery. The status check compares the page with
    // it: a SATA drive's record carries its IDENTIFY serial, which the page may spell
    // otherwise, and that must not read as a swapped drive on every check.
    std::map<std::string, std::string> discoveredUnitSerials;

private:
    // Fills d from the SCSI device `name`; false when the device is skipped.
    bool discoverPhysicalDisk(const char* name, zuvDiskInfo& d);
};
