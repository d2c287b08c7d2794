#include "megaraid/zuvMegaRAIDController.h"

#include <stdio.h>
#include <strings.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "foundation/Logger.h"
#include "foundation/zuvUtils.h"
#include "hwaccess/storage_utils.h"
#include "hwaccess/zuvPhyLoc.h"
#include "megaraid/zuvMegaRAIDControllerFactory.h"
#include "megaraid/zuvStoreLibInterface.h"
#include "storage/zuvMutexLocker.h"

namespace {

constexpr const char* kTag = "STOR_MR";
constexpr const char* kNoLocation = "FFFFFFFFFFFFFFFF";

using Locker = zuvMutexLocker<std::recursive_mutex>;

// Index of the first state name equal to the text, letter case aside; 0 "Unknown".
ZUV_RESOURCE_STATE stateFromText(const std::string& text)
{
    for (int i = 0; i < kZuvResourceStateCount; i++)
        if (strcasecmp(zuvResourceStateMap[i], text.c_str()) == 0)
            return static_cast<ZUV_RESOURCE_STATE>(i);
    return ZUV_STATE_UNKNOWN;
}

} // namespace

bool (*zuvMegaRAIDController::registerForAEN)() = nullptr;
void (*zuvMegaRAIDController::unregisterForAEN)() = nullptr;
std::atomic<uint32_t> zuvMegaRAIDController::totalLSICtrls{0};
std::atomic<bool> zuvMegaRAIDController::isAENRegistered{false};
std::atomic<bool> zuvMegaRAIDController::isLSILibLoaded{false};

zuvMegaRAIDController::zuvMegaRAIDController()
{
    familyFlags = kZuvFamilyMegaRAID;
}

zuvMegaRAIDController::~zuvMegaRAIDController() = default;

ZUV_RESOURCE_HEALTH zuvMegaRAIDController::getHealthEnum(int libraryHealth)
{
    switch (libraryHealth) {
    case 1:
        return ZUV_HEALTH_OK;
    case 2:
        return ZUV_HEALTH_WARNING;
    case 4:
        return ZUV_HEALTH_CRITICAL;
    default:
        return ZUV_HEALTH_UNKNOWN;
    }
}

int zuvMegaRAIDController::discoverInventory(zuvStorageControllerInfo& out)
{
    Locker lock(controllerMutex);
    zuvStoreLibInterface* lib = zuvStoreLibInterface::getInstance();
    if (!isLSILibLoaded) {
        if (!lib->zuvStoreInit()) {
            ZUV_LOG_ERROR(kTag, "Issue occurred in discovering LSI MR inventory.");
            return -1;
        }
        lib->cacheBuild("All");
        isLSILibLoaded = true;
    }

    zuvStoreLibInterface::CTRL_INFO record = lib->getControllerInventory(ctrlId);
    totalLSICtrls = static_cast<uint32_t>(lib->getControllerCollection().size());

    controllerInfo.setSerialNumber(record.serialNo);
    controllerInfo.setFirmwareVersion(record.firmwareVersion);
    // A controller the table does not know has no model text.
    const char* model = getStorageControllerModel(record.chipsetId, record.boardId, 0xFF, nullptr);
    controllerInfo.setModel(model ? model : "");
    controllerInfo.setProtocol(record.interfaceType);

    std::string description = "PCI " + record.pciLocation;
    std::string slot = zuvUtils::getGeoIDStr(record.pciLocation);
    if (!slot.empty() && slot != "NotAvailable")
        description += " " + slot;
    controllerInfo.setDescription(description);

    std::vector<std::string> geo = zuvUtils::getGeoIDInfo(record.pciLocation);
    controllerInfo.setPhysicalLocation(geo.size() >= 3 ? zuvPhyLoc::getPhyLoc(geo, pcie_slot, "NA")
                                                       : kNoLocation);

    if (controllerInfo.getState() == ZUV_STATE_UNKNOWN)
        controllerInfo.setState(ZUV_STATE_RUNNING);
    if (controllerInfo.getHealth() == ZUV_HEALTH_UNKNOWN)
        controllerInfo.setHealth(ZUV_HEALTH_OK);
    if (controllerInfo.getEventState() == ZUV_STATE_UNKNOWN)
        controllerInfo.setEventState(controllerInfo.getState());
    if (controllerInfo.getEventHealth() == ZUV_HEALTH_UNKNOWN)
        controllerInfo.setEventHealth(controllerInfo.getHealth());

    out = controllerInfo;
    return 0;
}

int zuvMegaRAIDController::discoverPhysicalDiskInventory(std::vector<zuvDiskInfo>& out)
{
    Locker lock(controllerMutex);
    // The last list is not used again but as the previous one: swapped, not copied.
    previousPhysicalDrives.swap(physicalDrives);
    physicalDrives.clear();
    ZUV_LOG_DEBUG(kTag, "discoverPhysicalDiskInventory or ctrl %d", static_cast<int>(ctrlId));

    zuvStoreLibInterface* lib = zuvStoreLibInterface::getInstance();
    std::vector<zuvStoreLibInterface::PD_INFO> entries = lib->getPDInventoryForCtrl(ctrlId);
    // The first drive of the last list with each serial number, and the
    // controller's GeoID, looked up once for all drives.
    std::unordered_map<std::string, size_t> lastBySerial;
    lastBySerial.reserve(previousPhysicalDrives.size());
    for (size_t i = 0; i < previousPhysicalDrives.size(); i++)
        lastBySerial.emplace(previousPhysicalDrives[i].getSerialNumber(), i);
    std::vector<std::string> controllerGeo;
    if (!entries.empty())
        controllerGeo = zuvUtils::getGeoIDInfo(lib->getControllerInventory(ctrlId).pciLocation);
    physicalDrives.reserve(entries.size());
    for (const zuvStoreLibInterface::PD_INFO& pd : entries) {
        ZUV_LOG_DEBUG(kTag, "discoverPhysicalDiskInventory SN:%s", pd.serialNo.c_str());
        zuvDiskInfo drive;
        drive.setState(stateFromText(pd.firmwareState));
        drive.setHealth(getHealthEnum(static_cast<int>(pd.health)));
        auto last = lastBySerial.find(pd.serialNo);
        if (last != lastBySerial.end()) {
            drive.setEventState(previousPhysicalDrives[last->second].getEventState());
            drive.setEventHealth(previousPhysicalDrives[last->second].getEventHealth());
        }
        if (drive.getEventState() == ZUV_STATE_UNKNOWN)
            drive.setEventState(drive.getState());
        if (drive.getEventHealth() == ZUV_HEALTH_UNKNOWN)
            drive.setEventHealth(drive.getHealth());
        drive.setSASStatus(0);
        drive.setSlot(static_cast<int>(pd.slotNumber));

        // The drive's location: rack and U position of the controller's PCI slot with
        // the drive's own slot number.
        std::string location = kNoLocation;
        std::vector<std::string> geo = controllerGeo;
        int slot = static_cast<int32_t>(pd.slotNumber);
        if (slot >= 0 && geo.size() >= 3) {
            geo[2] = std::to_string(slot);
            location = zuvPhyLoc::getPhyLoc(geo, drive_slot, "NA");
        }
        drive.setPhysicalLocation(location);
        drive.setATAPort(-1);
        drive.setSerialNumber(pd.serialNo);
        drive.setPartNumber(getDiskPartNumber(pd.model.c_str(), nullptr));
        drive.setModel(pd.model);
        drive.setCapacityBytes(pd.sizeInBytes);
        drive.setProtocol(pd.interfaceType);
        drive.setMediaType(pd.mediaType);
        drive.setRevision(pd.firmwareRevision);
        drive.setATAMajorRevision(0);
        physicalDrives.push_back(std::move(drive));
    }

    currentPhysicalDrives = physicalDrives;
    synchronizePhysicalDrivesInventory();
    out = physicalDrives;
    return 0;
}

int zuvMegaRAIDController::discoverLogicalDiskInventory(std::vector<zuvLogicalDiskInfo>& out)
{
    Locker lock(controllerMutex);
    previousLogicalDisks.swap(logicalDisks);
    logicalDisks.clear();

    std::vector<zuvStoreLibInterface::LD_INFO> entries =
        zuvStoreLibInterface::getInstance()->getLDInventoryForCtrl(ctrlId);
    for (const zuvStoreLibInterface::LD_INFO& ld : entries) {
        ZUV_LOG_DEBUG(kTag, "discoverLogicalDiskInventory %d", static_cast<int>(ld.targetId));
        zuvLogicalDiskInfo volume;
        volume.setState(stateFromText(ld.state));
        volume.setHealth(getHealthEnum(static_cast<int>(ld.health)));
        for (zuvLogicalDiskInfo& last : previousLogicalDisks) {
            if (last.getDurableName() == ld.durableName) {
                volume.setEventState(last.getEventState());
                volume.setEventHealth(last.getEventHealth());
                break;
            }
        }
        if (volume.getEventState() == ZUV_STATE_UNKNOWN)
            volume.setEventState(volume.getState());
        if (volume.getEventHealth() == ZUV_HEALTH_UNKNOWN)
            volume.setEventHealth(volume.getHealth());
        volume.setDeviceName("");
        volume.setDurableName(ld.durableName);
        volume.setRAIDLevel(ld.raidLevel);
        volume.setCapacityBytes(ld.sizeInBytes);
        for (std::string serial : ld.pdSerials)
            volume.addPhysicalDisk(serial);
        char id[16];
        snprintf(id, sizeof(id), "%d", static_cast<int>(ld.targetId));
        volume.setLogicalDiskID(id);
        logicalDisks.push_back(std::move(volume));
    }

    out = logicalDisks;
    return 0;
}

void zuvMegaRAIDController::getPhyDiskListForLD(zuvLogicalDiskInfo& volume,
                                                std::vector<zuvDiskInfo>& out)
{
    for (unsigned int i = 0; i < volume.getPhysicalDiskListSize(); i++) {
        std::string serial = volume.getPhysicalDisk(i);
        for (zuvDiskInfo& drive : physicalDrives) {
            if (drive.getSerialNumber() == serial) {
                out.push_back(drive);
                break;
            }
        }
    }
}

bool zuvMegaRAIDController::enableEvents()
{
    if (isAENRegistered || !isLSILibLoaded)
        return true;
    isAENRegistered = registerForAEN != nullptr && registerForAEN();
    return true;
}

bool zuvMegaRAIDController::isEventsEnabled()
{
    return isAENRegistered;
}

bool zuvMegaRAIDController::disableEvents()
{
    // The one registration serves every controller; it stays until the last goes.
    return true;
}

void zuvMegaRAIDController::poll() {}

void zuvMegaRAIDController::processDeviceRemoval()
{
    {
        Locker lock(controllerMutex);
        markRemoved();
        // The snapshot's count, counted down to 0 at most.
        uint32_t count = totalLSICtrls.load();
        while (count > 0 && !totalLSICtrls.compare_exchange_weak(count, count - 1)) {
        }
    }
    // The last controller is the one that leaves no live controller object in the
    // factory: the snapshot's count may still include controllers that have gone, or
    // miss one that has just come, in the discovery that removes this one.
    bool unregister = false;
    zuvMegaRAIDControllerFactory::getInstance()->decideOnLiveControllers(
        this, [&unregister](unsigned int live) {
            if (live != 0)
                return;
            if (isAENRegistered.exchange(false)) {
                ZUV_LOG_DEBUG(kTag, "Unregistering AEN for all LSI MegaRAID controllers.");
                unregister = true;
            }
            ZUV_LOG_DEBUG(kTag, "No more LSI MegaRAID controllers remaining.");
        });
    // Unregistering waits for a running event callback, which takes the factory's and
    // the controllers' mutexes; none of them is held here.
    if (unregister && unregisterForAEN)
        unregisterForAEN();
    release();
}

void zuvMegaRAIDController::processDeviceAddition(IzuvStorageController*) {}

void zuvMegaRAIDController::getInventory(zuvStorageControllerInfo& out)
{
    Locker lock(controllerMutex);
    out = controllerInfo;
}

zuvStorageControllerInfo zuvMegaRAIDController::getInventory()
{
    Locker lock(controllerMutex);
    return controllerInfo;
}

void zuvMegaRAIDController::getPhysicalDrivesInventory(std::vector<zuvDiskInfo>& out)
{
    Locker lock(controllerMutex);
    out = physicalDrives;
}

std::vector<zuvDiskInfo> zuvMegaRAIDController::getPhysicalDrivesInventory()
{
    Locker lock(controllerMutex);
    return physicalDrives;
}

void zuvMegaRAIDController::getLogicalDiskInventory(std::vector<zuvLogicalDiskInfo>& out)
{
    Locker lock(controllerMutex);
    out = logicalDisks;
}

std::vector<zuvLogicalDiskInfo> zuvMegaRAIDController::getLogicalDiskInventory()
{
    Locker lock(controllerMutex);
    return logicalDisks;
}

std::string zuvMegaRAIDController::getDeviceName() const
{
    return deviceName;
}

void zuvMegaRAIDController::setDeviceName(std::string name)
{
    deviceName = std::move(name);
}

bool zuvMegaRAIDController::getDeviceDetected() const
{
    return deviceDetected;
}

void zuvMegaRAIDController::setDeviceDetected(bool detected)
{
    deviceDetected = detected;
}
