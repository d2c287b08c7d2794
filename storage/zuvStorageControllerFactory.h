#pragma once

#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "storage/IzuvStorageController.h"
#include "storage/IzuvStorageControllerFactory.h"

// The factory base: a list of owned controllers (one reference each) under a
// recursive mutex, the hand-out with references, shutdown and deletion, and a
// discovery of its own from the SCSI hosts in sysfs that derived factories replace.
class zuvStorageControllerFactory : public IzuvStorageControllerFactory {
public:
    zuvStorageControllerFactory();
    virtual ~zuvStorageControllerFactory();
    zuvStorageControllerFactory(const zuvStorageControllerFactory&) = delete;
    zuvStorageControllerFactory& operator=(const zuvStorageControllerFactory&) = delete;

    int discoverControllers(std::vector<IzuvStorageController*>& out) override;
    void getControllers(unsigned char familyMask,
                        std::vector<IzuvStorageController*>& out) override;
    void shutdownFactory() override;
    void poll() override;
    void deleteControllers(unsigned char familyMask) override;

    // The first listed controller with these ids and this PCI location, removed or not;
    // null when none. The caller holds factoryMutex; no reference is taken.
    IzuvStorageController* FindExistingController(unsigned int chipsetID, unsigned int boardID,
                                                  char* pciLocation, char* hostPath);
    // Erases the first removed controller at this PCI location from the list and
    // releases the list's reference. The caller holds factoryMutex.
    void DeleteRemovedController(char* pciLocation);

protected:
    std::vector<IzuvStorageController*> _controllerList;
    std::recursive_mutex factoryMutex;
    struct stat scsiHostStat {};
    struct stat scsiDeviceStat {};

private:
    // Finds, claims or joins the controller behind one SCSI host. Under factoryMutex.
    void processScsiHost(const char* name);
};
