#include "storage/zuvStorageControllerFactory.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "foundation/Logger.h"
#include "foundation/zuvHostRoot.h"
#include "hwaccess/storage_utils.h"
#include "hwaccess/utils.h"
#include "storage/SASResourceManager.h"
#include "storage/zuvLewisburgSATARAIDController.h"
#include "storage/zuvMutexLocker.h"
#include "storage/zuvStorageController.h"
#include "storage/zuvStorageControllerDetail.h"

namespace {

constexpr const char* kTag = "STOR_FACT";

constexpr const char* kScsiHostDir = "/sys/class/scsi_host/";
constexpr size_t kLinkTargetMax = 255;
// domain:bus:device.function
constexpr size_t kPciLocationLength = 12;

// Positions in sysfs_attr of the PCI ids of the function behind a host, read either
// one or two folders above the host's device.
struct PciIdAttributes {
    int vendor;
    int device;
    int subsystemVendor;
    int subsystemDevice;
};
constexpr PciIdAttributes kNearIds{1, 0, 3, 2};
constexpr PciIdAttributes kFarIds{14, 15, 13, 12};

// Every listed controller is a zuvStorageController or derived from it.
zuvStorageController* asController(IzuvStorageController* controller)
{
    return static_cast<zuvStorageController*>(controller);
}

uint8_t familyOf(IzuvStorageController* controller)
{
    return asController(controller)->getFamilyFlags();
}

bool readable(const std::string& path)
{
    return access(zuvHostRoot::map(path).c_str(), R_OK) == 0;
}

unsigned short readId(const std::string& hostPath, int attribute)
{
    return get_sysfs_shex(zuvStorageDetail::boundedPath(hostPath, sysfs_attr[attribute]).c_str());
}

// The PCI location of the function nearest the end of a link target: the text after
// the last "/" that starts one; empty when there is none. The copy never runs past
// the target.
std::string lastPciLocation(char* target)
{
    std::string location;
    const char* end = target + strlen(target);
    for (char* hit = strstr_pcilocation(target); hit != nullptr;
         hit = strstr_pcilocation(hit + 1)) {
        const char* first = hit + 1;
        location.assign(first, std::min<size_t>(kPciLocationLength, end - first));
    }
    return location;
}

// Compares a directory's status with the last one and keeps the new one. The first
// record after start only fills the snapshot; only later differences count.
bool statusChanged(const char* path, const char* name, struct stat& snapshot)
{
    struct stat now {};
    const int result = lstat(zuvHostRoot::map(path).c_str(), &now);
    if (result != 0) {
        ZUV_LOG_DEBUG(kTag, "lstat(%s) completed with %d (%d).", name, result, errno);
        return false;
    }
    if (now.st_mtime == snapshot.st_mtime && now.st_ctime == snapshot.st_ctime)
        return false;
    const bool changed = snapshot.st_mtime != 0 || snapshot.st_ctime != 0;
    snapshot = now;
    return changed;
}

} // namespace

zuvStorageControllerFactory::zuvStorageControllerFactory() = default;

// Frees the list's storage only; the controllers are released by shutdownFactory.
zuvStorageControllerFactory::~zuvStorageControllerFactory() = default;

int zuvStorageControllerFactory::discoverControllers(std::vector<IzuvStorageController*>& out)
{
    zuvMutexLocker<std::recursive_mutex> lock(factoryMutex);
    ZUV_LOG_DEBUG(kTag, "Searching for storage controllers.");
    // Ports are found again from scratch on every discovery.
    for (IzuvStorageController* controller : _controllerList)
        asController(controller)->clearPortList();

    {
        zuvStorageDetail::ScanList entries;
        const int count = entries.scan(kScsiHostDir);
        for (int i = 0; i < count; i++)
            processScsiHost(entries.name(i));
    }

    // A controller left without ports has gone: it is marked removed and stays listed,
    // with the list's reference, until a new claim at its location or shutdown.
    for (IzuvStorageController* controller : _controllerList) {
        if (asController(controller)->getPortListSize() != 0 || controller->isRemoved())
            continue;
        controller->acquire();
        if (controller->isRemoved()) {
            controller->release();
            continue;
        }
        controller->processDeviceRemoval();
    }

    out = _controllerList;
    for (IzuvStorageController* controller : out)
        controller->acquire();
    return 0;
}

void zuvStorageControllerFactory::processScsiHost(const char* name)
{
    std::string hostPath = zuvStorageDetail::boundedPath(std::string(kScsiHostDir) + name, "");
    ZUV_LOG_DEBUG(kTag, "Processing %s", hostPath.c_str());

    const PciIdAttributes* ids = nullptr;
    if (readable(zuvStorageDetail::boundedPath(hostPath, sysfs_attr[kNearIds.vendor])))
        ids = &kNearIds;
    else if (readable(zuvStorageDetail::boundedPath(hostPath, sysfs_attr[kFarIds.vendor])))
        ids = &kFarIds;
    if (ids == nullptr) {
        ZUV_LOG_DEBUG(kTag, "Unable to access PCI card information for %s.", name);
        return;
    }
    const unsigned int subsystemDevice = readId(hostPath, ids->subsystemDevice);
    const unsigned int subsystemVendor = readId(hostPath, ids->subsystemVendor);
    const unsigned int device = readId(hostPath, ids->device);
    const unsigned int vendor = readId(hostPath, ids->vendor);
    const unsigned int boardID = subsystemVendor | (subsystemDevice << 16);
    const unsigned int chipsetID = vendor | (device << 16);

    std::string location;
    char target[kLinkTargetMax + 1];
    const std::string linkPath = zuvStorageDetail::boundedPath(hostPath, "/device");
    const ssize_t length = readlink(zuvHostRoot::map(linkPath).c_str(), target, kLinkTargetMax);
    if (length >= 0) {
        target[length] = '\0';
        ZUV_LOG_DEBUG(kTag, "Scsi Link %s -- buffer %s", target, hostPath.c_str());
        location = lastPciLocation(target);
    }
    if (location.empty()) {
        ZUV_LOG_DEBUG(kTag, "Skipping host port [%s 0x%x 0x%x] due to absence of PCI location.",
                      name, boardID, chipsetID);
        return;
    }

    IzuvStorageController* existing =
        FindExistingController(chipsetID, boardID, &location[0], &hostPath[0]);
    if (existing != nullptr && !existing->isRemoved()) {
        ZUV_LOG_DEBUG(kTag, "Found port %s on controller @ %s.", name, location.c_str());
        asController(existing)->addPort(hostPath);
        return;
    }

    ZUV_LOG_DEBUG(kTag, "Claim processing for %s [0x%x 0x%x] @ %s", hostPath.c_str(), boardID,
                  chipsetID, location.c_str());
    zuvStorageController* created = nullptr;
    bool claimed =
        zuvLewisburgSATARAIDController::claimDevice(chipsetID, boardID, location, &created);
    if (!claimed)
        claimed = zuvStorageController::claimDevice(chipsetID, boardID, location, &created);
    if (!claimed || created == nullptr) {
        ZUV_LOG_DEBUG(kTag,
                      "Skipping port %s [0x%X, 0x%X %s] - Claim status: [%d]; Device object: [%p]",
                      hostPath.c_str(), chipsetID, boardID, location.c_str(), claimed ? 1 : 0,
                      static_cast<void*>(created));
        return;
    }
    ZUV_LOG_DEBUG(kTag, "%s [0x%X, 0x%X %s] managed by device object: [%p]", hostPath.c_str(),
                  chipsetID, boardID, location.c_str(), static_cast<void*>(created));
    // A controller removed at this location hands its records to its successor.
    created->processDeviceAddition(existing);
    DeleteRemovedController(&location[0]);
    created->addPort(hostPath);
    _controllerList.push_back(created);
}

IzuvStorageController* zuvStorageControllerFactory::FindExistingController(unsigned int chipsetID,
                                                                           unsigned int boardID,
                                                                           char* pciLocation,
                                                                           char* hostPath)
{
    for (IzuvStorageController* controller : _controllerList) {
        if (controller->isMatchingController(chipsetID, boardID, pciLocation, hostPath))
            return controller;
    }
    return nullptr;
}

void zuvStorageControllerFactory::DeleteRemovedController(char* pciLocation)
{
    for (auto it = _controllerList.begin(); it != _controllerList.end(); ++it) {
        IzuvStorageController* controller = *it;
        if (!controller->isRemoved() || asController(controller)->getPciLocation() != pciLocation)
            continue;
        _controllerList.erase(it);
        // Only the list's reference: a holder of a handed-out one keeps the object.
        controller->release();
        return;
    }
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

void zuvStorageControllerFactory::poll()
{
    static bool stat_inited = false;
    if (!stat_inited) {
        memset(&scsiHostStat, 0, sizeof(scsiHostStat));
        memset(&scsiDeviceStat, 0, sizeof(scsiDeviceStat));
        stat_inited = true;
    }
    bool changed = statusChanged("/sys/class/scsi_host", "scsi_host", scsiHostStat);
    if (statusChanged("/sys/class/scsi_device", "scsi_device", scsiDeviceStat))
        changed = true;
    if (changed) {
        ZUV_LOG_DEBUG(kTag, "Detected change in SCSI hosts/devices.");
        SASResourceManager::invalidateInventoryCache();
    }
}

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
