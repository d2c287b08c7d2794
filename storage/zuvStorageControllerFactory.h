#pragma once

#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "storage/IzuvStorageController.h"
#include "storage/IzuvStorageControllerFactory.h"

// The factory base: a list of owned controllers (one reference each) under a
// recursive mutex, the hand-out with references, shutdown and deletion. Derived
// factories supply their own discovery.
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

protected:
    std::vector<IzuvStorageController*> _controllerList;
    std::recursive_mutex factoryMutex;
    struct stat scsiHostStat {};
    struct stat scsiDeviceStat {};
};
