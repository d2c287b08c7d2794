#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "storage/IzuvStorageController.h"
#include "storage/zuvStorageControllerFactory.h"

// The MegaRAID family's controller factory, a process-wide singleton that registers
// itself with the storage factory registry while the library loads. Each discovery
// matches the vendor library's controller snapshot against its controller objects by
// serial number.
class zuvMegaRAIDControllerFactory : public zuvStorageControllerFactory {
public:
    static zuvMegaRAIDControllerFactory* getInstance();
    ~zuvMegaRAIDControllerFactory() override;

    // 0 with every listed controller in out (one reference each, for the caller); -1
    // with out untouched when the vendor library cannot be started.
    int discoverControllers(std::vector<IzuvStorageController*>& out) override;
    using zuvStorageControllerFactory::getControllers;
    void poll() override;
    // The MegaRAID controllers, one reference each.
    virtual void getControllers(std::vector<IzuvStorageController*>& out);
    void resetControllerDetection();
    // Calls decide, under the factory's mutex, with the number of listed MegaRAID
    // controllers not marked removed, leaving aside `leaving`. decide only decides:
    // whatever waits on other threads runs after it has returned.
    void decideOnLiveControllers(const IzuvStorageController* leaving,
                                 const std::function<void(unsigned int live)>& decide);

    static std::atomic<bool> isLSILibLoaded;

protected:
    zuvMegaRAIDControllerFactory();
};
