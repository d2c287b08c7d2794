#pragma once

#include <vector>

#include "storage/IzuvStorageController.h"

// A storage controller factory as the storage resource manager drives it. Factories
// are process-lifetime objects, never deleted through this interface.
class IzuvStorageControllerFactory {
public:
    // 0 with one reference per handed-out controller for the caller, who releases
    // each; negative on failure.
    virtual int discoverControllers(std::vector<IzuvStorageController*>& out) = 0;
    // Every controller whose family shares a bit with the mask (255: all), each with
    // one reference for the caller.
    virtual void getControllers(unsigned char familyMask,
                                std::vector<IzuvStorageController*>& out) = 0;
    virtual void shutdownFactory() = 0;
    virtual void poll() = 0;
    virtual void deleteControllers(unsigned char familyMask) = 0;

protected:
    ~IzuvStorageControllerFactory() = default;
};
