#include "megaraid/zuvMegaRAIDControllerFactory.h"

#include "foundation/Logger.h"
#include "megaraid/zuvMegaRAIDController.h"
#include "megaraid/zuvStoreLibInterface.h"
#include "storage/zuvMutexLocker.h"
#include "storage/zuvRegistryManager.h"

namespace {

constexpr const char* kTag = "LSI_FACTORY";

using Locker = zuvMutexLocker<std::recursive_mutex>;

} // namespace

std::atomic<bool> zuvMegaRAIDControllerFactory::isLSILibLoaded{false};

// Registers the factory with the storage registry while the library loads.
static zuvRegistryManager<IzuvStorageControllerFactory*>
    __zuv_storage_controller_factory_registration(zuvMegaRAIDControllerFactory::getInstance());

zuvMegaRAIDControllerFactory* zuvMegaRAIDControllerFactory::getInstance()
{
    static zuvMegaRAIDControllerFactory factoryInstance;
    return &factoryInstance;
}

zuvMegaRAIDControllerFactory::zuvMegaRAIDControllerFactory() = default;

// The list's controllers are released by the storage manager's shutdown, not here.
zuvMegaRAIDControllerFactory::~zuvMegaRAIDControllerFactory() = default;

void zuvMegaRAIDControllerFactory::resetControllerDetection()
{
    for (IzuvStorageController* controller : _controllerList)
        static_cast<zuvMegaRAIDController*>(controller)->setDeviceDetected(false);
}

int zuvMegaRAIDControllerFactory::discoverControllers(std::vector<IzuvStorageController*>& out)
{
    ZUV_LOG_DEBUG(kTag, "zuvMegaRAIDControllerFactory::discoverControllers");
    resetControllerDetection();

    std::vector<IzuvStorageController*> gone;
    {
        Locker lock(factoryMutex);
        ZUV_LOG_DEBUG(kTag, "Discovering LSI MR controllers instances list");
        zuvStoreLibInterface* lib = zuvStoreLibInterface::getInstance();
        if (!isLSILibLoaded) {
            if (!lib->zuvStoreInit()) {
                ZUV_LOG_DEBUG(kTag, "Issue occurred in discovering LSI MR inventory.");
                return -1;
            }
            lib->cacheBuild("All");
            isLSILibLoaded = true;
        }

        std::vector<zuvStoreLibInterface::CTRL_INFO> snapshot = lib->getControllerCollection();
        auto create = [this](const zuvStoreLibInterface::CTRL_INFO& entry) {
            auto* controller = new zuvMegaRAIDController();
            controller->setCtrlId(entry.ctrlId);
            controller->setDeviceName(entry.serialNo);
            controller->setDeviceDetected(true);
            _controllerList.push_back(controller);
        };

        if (_controllerList.empty()) {
            ZUV_LOG_DEBUG(kTag, "First inventory build");
            for (const auto& entry : snapshot) {
                ZUV_LOG_DEBUG(kTag, "discoverControllers ID = %d SN = %s",
                              static_cast<int>(entry.ctrlId), entry.serialNo.c_str());
                create(entry);
            }
        } else {
            for (const auto& entry : snapshot) {
                ZUV_LOG_DEBUG(kTag, "discoverControllers ID = %d SN = %s",
                              static_cast<int>(entry.ctrlId), entry.serialNo.c_str());
                zuvMegaRAIDController* known = nullptr;
                for (IzuvStorageController* listed : _controllerList) {
                    auto* controller = static_cast<zuvMegaRAIDController*>(listed);
                    if (controller->getDeviceName() == entry.serialNo) {
                        known = controller;
                        break;
                    }
                }
                if (known) {
                    known->setDeviceDetected(true);
                    ZUV_LOG_DEBUG(kTag, "Controller instance exists in inventory.");
                } else {
                    create(entry);
                }
            }
            // Controllers gone from the snapshot leave the list here; their removal
            // runs below, once the mutex is released.
            for (auto it = _controllerList.begin(); it != _controllerList.end();) {
                auto* controller = static_cast<zuvMegaRAIDController*>(*it);
                if (!controller->getDeviceDetected()) {
                    controller->acquire();
                    gone.push_back(controller);
                    it = _controllerList.erase(it);
                } else {
                    ++it;
                }
            }
        }

        ZUV_LOG_DEBUG(kTag, "size of _controllerList is %zu", _controllerList.size());
        out = _controllerList;
        for (IzuvStorageController* controller : out)
            controller->acquire();
    }

    // Removal takes the controller's own mutex and may withdraw the event
    // registration, which waits for a running event callback that needs the factory's
    // mutex; so it runs without that mutex.
    for (IzuvStorageController* controller : gone) {
        controller->processDeviceRemoval();
        controller->release();
    }
    return 0;
}

void zuvMegaRAIDControllerFactory::decideOnLiveControllers(
    const IzuvStorageController* leaving, const std::function<void(unsigned int live)>& decide)
{
    Locker lock(factoryMutex);
    unsigned int live = 0;
    for (IzuvStorageController* listed : _controllerList) {
        auto* controller = static_cast<zuvMegaRAIDController*>(listed);
        if (listed != leaving && !controller->isRemoved() &&
            (controller->getFamilyFlags() & kZuvFamilyMegaRAID) != 0)
            live++;
    }
    decide(live);
}

void zuvMegaRAIDControllerFactory::getControllers(std::vector<IzuvStorageController*>& out)
{
    out.clear();
    zuvStorageControllerFactory::getControllers(2, out);
}

void zuvMegaRAIDControllerFactory::poll() {}
