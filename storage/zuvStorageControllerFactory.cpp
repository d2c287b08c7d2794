#include "storage/zuvStorageControllerFactory.h"

#include "foundation/Logger.h"
#include "storage/zuvMutexLocker.h"
#include "storage/zuvStorageController.h"

namespace {

constexpr const char* kTag = "STOR_FACT";

// Every listed controller is a zuvStorageController or derived from it.
uint8_t familyOf(IzuvStorageController* controller)
{
    return static_cast<zuvStorageController*>(controller)->getFamilyFlags();
}

} // namespace

zuvStorageControllerFactory::zuvStorageControllerFactory() = default;

// Frees the list's storage only; the controllers are released by shutdownFactory.
zuvStorageControllerFactory::~zuvStorageControllerFactory() = default;

int zuvStorageControllerFactory::discoverControllers(std::vector<IzuvStorageController*>& out)
{
    // The base factory's own discovery over sysfs is not part of this build; it finds
    // nothing, and the list's controllers are handed out as they stand.
    getControllers(0xFF, out);
    return 0;
}

void zuvStorageControllerFactory::getControllers(unsigned char familyMask,
                                                 std::vector<IzuvStorageController*>& out)
{
    out.clear();
    zuvMutexLocker<std::recursive_mutex> lock(factoryMutex);
    for (IzuvStorageController* controller : _controllerList) {
        if ((familyOf(controller) & familyMask) != 0)
            out.push_back(controller);
    }
    for (IzuvStorageController* controller : out)
        controller->acquire();
}

void zuvStorageControllerFactory::shutdownFactory()
{
    ZUV_LOG_DEBUG(kTag, "Initiating shutdown sequence.");
    // The controllers leave the list one at a time, so that a removal which counts the
    // live controllers still finds those not yet shut down: only the last one is last.
    // Removal work runs without the factory mutex: it takes each controller's own
    // mutex and may unregister vendor callbacks.
    for (;;) {
        IzuvStorageController* controller = nullptr;
        {
            zuvMutexLocker<std::recursive_mutex> lock(factoryMutex);
            if (_controllerList.empty())
                break;
            controller = _controllerList.front();
            _controllerList.erase(_controllerList.begin());
        }
        if (!controller->isRemoved()) {
            controller->disableEvents();
            controller->processDeviceRemoval();
        } else {
            controller->release();
        }
    }
}

void zuvStorageControllerFactory::poll() {}

void zuvStorageControllerFactory::deleteControllers(unsigned char familyMask)
{
    std::vector<IzuvStorageController*> released;
    {
        zuvMutexLocker<std::recursive_mutex> lock(factoryMutex);
        for (auto it = _controllerList.begin(); it != _controllerList.end();) {
            if ((familyOf(*it) & familyMask) != 0) {
                released.push_back(*it);
                it = _controllerList.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Released after the factory mutex: a last release deletes the controller.
    for (IzuvStorageController* controller : released)
        controller->release();
}
