#pragma once

#include <string>

#include "storage/zuvStorageController.h"

// The chipset SATA RAID controller (family 1). It keeps the base's discovery from
// sysfs and changes four things: which devices it claims, a firmware version from the
// platform report of the RAID management tool, host ports kept in SCSI host order, and
// drive slots from ATA port numbers with a drive-list synchronisation that also pairs
// drives by their SCSI link.
class zuvLewisburgSATARAIDController : public zuvStorageController {
public:
    zuvLewisburgSATARAIDController(unsigned int chipsetID, unsigned int boardID,
                                   const std::string& pciLocation);
    ~zuvLewisburgSATARAIDController() override;

    // False when the ids are not those of a family-1 controller; true with *out null
    // when the controller cannot be allocated. The caller owns the first reference.
    static bool claimDevice(unsigned int chipsetID, unsigned int boardID, std::string& pciLocation,
                            zuvStorageController** out);

    int discoverInventory(zuvStorageControllerInfo& info) override;
    char* discoverFirmwareVersion() override;
    int discoverPhysicalDiskSlotNumber(zuvDiskInfo& drive) override;
    // Puts both port lists in SCSI host order once per inventory cycle, then applies the
    // base rule. Callers hold inventoryMutex.
    int computeControllerStatus(ZUV_RESOURCE_STATE& state, ZUV_RESOURCE_HEALTH& health) override;
    void synchronizePhysicalDrivesInventory() override;

    // The drive's ATA port less the lowest known ATA port of the controller's ports, or
    // -1 when the drive is on none of them.
    int getDiskSlotNumberFromATAPort(zuvDiskInfo& drive);

private:
    bool portsSorted = false;
};
