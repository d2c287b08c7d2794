/*
 * Keeps one storage controller's identity, host ports and inventory records, and turns drive
 * changes between two inventory cycles into events. claimDevice builds a controller for ids found
 * in the model table. In each cycle synchronizePhysicalDrivesInventory pairs the last drive list
 * with the current one, hands state changes to the drive rule in generateEventOnStatusChange, and
 * finally stores the current list as the last. The current list must therefore be filled before
 * that call. The inventory getters copy under the same recursive mutex that callers of the
 * synchronisation hold, so a thread already holding it can still use them.
 */
#include "storage/zuvStorageController.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "foundation/Logger.h"
#include "hwaccess/storage_utils.h"
#include "hwaccess/utils.h"
#include "storage/SASResourceManager.h"
#include "storage/zuvDriveIndex.h"
#include "storage/zuvStorageControllerDetail.h"

namespace {

using zuvStorageDetail::kTag;

// Works on a copy, so the caller's record keeps its real state while the result still carries the
// same location, link and serial number for the event.
zuvDiskInfo offlineCopy(const zuvDiskInfo& drive)
{
    zuvDiskInfo copy(drive);
    copy.setState(ZUV_STATE_OFFLINE);
    copy.setHealth(ZUV_HEALTH_CRITICAL);
    return copy;
}

// Reads attribute `suffix` of the controller's first port; null when there is no port
// or nothing could be read.
char* readPortAttribute(zuvStorageController& controller, const char* suffix, const char* what)
{
    // Without this check getPort(0) would give an empty string and the path would be built from
    // the suffix alone.
    if (controller.getPortListSize() == 0)
        return nullptr;
    std::string path = zuvStorageDetail::boundedPath(controller.getPort(0), suffix);
    char* text = get_sysfs_str(path.c_str());
    if (text == nullptr)
        return nullptr;
    ZUV_LOG_INFO(kTag, "%s: SCSI HOST HBA %s: %s", path.c_str(), what, text);
    return text;
}

} // namespace

// Callers pick entries by position, for example 4 for the board tracer and 11 for the firmware
// revision, so inserting or reordering entries changes what they read. A list shorter than
// kSysfsAttrCount would compile and leave null pointers at the end.
const char* const sysfs_attr[kSysfsAttrCount] = {
    "/device/../device",
    "/device/../vendor",
    "/device/../subsystem_device",
    "/device/../subsystem_vendor",
    "/board_tracer",
    "/unique_id",
    "/version_fw",
    "/version_bios",
    "/model",
    "/state",
    "/proc_name",
    "/firmware_revision",
    "/device/../../subsystem_device",
    "/device/../../subsystem_vendor",
    "/device/../../vendor",
    "/device/../../device",
};

zuvStorageController::zuvStorageController() = default;

zuvStorageController::~zuvStorageController() = default;

// Leaves the caller's list untouched and reports 0.
int zuvStorageController::discoverLogicalDiskInventory(std::vector<zuvLogicalDiskInfo>&)
{
    return 0;
}

// Both ids and the text of the PCI location must match. The null test stands before the comparison
// because comparing a std::string with a null pointer is undefined. The fourth argument plays no
// part.
bool zuvStorageController::isMatchingController(unsigned int chipset, unsigned int board,
                                                char* location, char*)
{
    return getChipsetID() == chipset && getBoardID() == board && location != nullptr &&
           getPciLocation() == location;
}

bool zuvStorageController::enableEvents()
{
    if (isRemoved())
        return false;
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    controllerFlags |= kZuvEventsEnabled;
    return true;
}

bool zuvStorageController::isEventsEnabled()
{
    return true;
}

bool zuvStorageController::disableEvents()
{
    if (isRemoved())
        return false;
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    // Clears only the enable bit; the suppression bits stay as they were and apply again once
    // events are enabled.
    controllerFlags &= ~kZuvEventsEnabled;
    return true;
}

uint32_t zuvStorageController::getChipsetID()
{
    return chipsetID;
}

uint32_t zuvStorageController::getBoardID()
{
    return boardID;
}

std::string zuvStorageController::getPciLocation()
{
    return pciLocation;
}

// Returns a copy, so editing it does not change the controller; setPort, addPort and deletePort
// do.
std::vector<std::string> zuvStorageController::getPortVector()
{
    return portList;
}

// An index past the list reads as no path and is not written, so that a caller's stale
// index never reaches beyond the list.
std::string zuvStorageController::getPort(unsigned int index)
{
    return index < portList.size() ? portList[index] : std::string();
}

void zuvStorageController::setPort(unsigned int index, std::string& path)
{
    if (index < portList.size())
        portList[index] = path;
}

void zuvStorageController::addPort(std::string& path)
{
    portList.push_back(path);
}

void zuvStorageController::clearPortList()
{
    portList.clear();
}

unsigned int zuvStorageController::getPortListSize()
{
    return static_cast<unsigned int>(portList.size());
}

// The index must be below getPortListSize(), since erasing at or past the end is undefined. Later
// ports move down by one, so indices held from before the call no longer fit.
void zuvStorageController::deletePort(unsigned int index)
{
    portList.erase(portList.begin() + index);
}

uint8_t zuvStorageController::getFamilyFlags()
{
    return familyFlags;
}

// The copy is made while the lock is held, so the caller can use its record afterwards without the
// mutex.
void zuvStorageController::getInventory(zuvStorageControllerInfo& info)
{
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    info = currentInventory;
}

zuvStorageControllerInfo zuvStorageController::getInventory()
{
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    return currentInventory;
}

void zuvStorageController::getPhysicalDrivesInventory(std::vector<zuvDiskInfo>& drives)
{
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    drives = currentPhysicalDrives;
}

std::vector<zuvDiskInfo> zuvStorageController::getPhysicalDrivesInventory()
{
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    return currentPhysicalDrives;
}

void zuvStorageController::getLogicalDiskInventory(std::vector<zuvLogicalDiskInfo>& volumes)
{
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    volumes = currentLogicalDisks;
}

std::vector<zuvLogicalDiskInfo> zuvStorageController::getLogicalDiskInventory()
{
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    return currentLogicalDisks;
}

char* zuvStorageController::discoverFirmwareVersion()
{
    return readPortAttribute(*this, sysfs_attr[11], "Firmware");
}

char* zuvStorageController::discoverSerialNumber()
{
    return readPortAttribute(*this, sysfs_attr[4], "Board Tracer");
}

// The base knows no slot numbering and answers -1; controller kinds that can derive a slot
// override this.
int zuvStorageController::discoverPhysicalDiskSlotNumber(zuvDiskInfo&)
{
    return -1;
}

bool zuvStorageController::validatePhysicalDisk(zuvDiskInfo&)
{
    return true;
}

void zuvStorageController::synchronizePhysicalDrivesInventory()
{
    // Tests the enable bit and the drive suppression bit together: flags 4 or 5 give true, because
    // bit 1 concerns controller events only, while 6 gives false.
    const bool eventsEnabled = eventsEnabledFor(kZuvDriveEventsSuppressed);
    std::vector<zuvDiskInfo>& current = currentPhysicalDrives;
    std::vector<zuvDiskInfo>& previous = previousPhysicalDrives;

    // Every drive of the last cycle: pair it, or keep it as an Offline entry. Entries
    // appended here are seen by the later searches of this pass. Indices, not
    // references, since the current list grows.
    zuvDriveIndex currentIndex(current);
    for (size_t p = 0; p < previous.size(); p++) {
        if (!zuvDriveIndex::hasUsableKey(previous[p])) {
            ZUV_LOG_DEBUG(kTag,
                          "Skipping prev disk @ index %zu due to invalid location info. [%s, %d]",
                          p, previous[p].getPhysicalLocation().c_str(), -1);
            continue;
        }
        long q = currentIndex.findPartner(previous, p);
        if (q >= 0) {
            const bool serialChanged =
                previous[p].getSerialNumber() != current[q].getSerialNumber();
            // The push is requested even when drive events are off, because the inventory itself
            // has changed.
            if (serialChanged)
                SASResourceManager::sendInventorytToTQVOnCacheBuild();
            if (eventsEnabled) {
                // Must run before the status comparison below, because it sets previous[p] to
                // Offline. A Running drive swapped for another Running one thus raises 538 for the
                // old drive and then 540 for the new one; without this step the equal states would
                // raise nothing.
                if (serialChanged)
                    reportSerialChange(previous[p], current[q].getSerialNumber());
                current[q].setEventInfoString("");
                generateEventOnStatusChange(&current[q], &previous[p]);
            }
        } else {
            ZUV_LOG_DEBUG(kTag, "%s - %s: Disk detected as offline in the current discovery cycle.",
                          previous[p].getOSSCSILink().c_str(),
                          previous[p].getPhysicalLocation().c_str());
            // The Offline entry is copied into the previous list at the end, so a missing drive is
            // carried from cycle to cycle until another drive pairs with it. Only the first cycle
            // sees a state change; later ones compare Offline with Offline and raise no event.
            current.push_back(offlineCopy(previous[p]));
            currentIndex.add(current.back(), current.size() - 1);
            if (eventsEnabled)
                generateEventOnStatusChange(&current.back(), &previous[p]);
        }
    }

    // Every drive of this cycle, the Offline entries included: one without a partner
    // in the last cycle is new.
    const zuvDriveIndex previousIndex(previous);
    for (size_t q = 0; q < current.size(); q++) {
        if (!zuvDriveIndex::hasUsableKey(current[q])) {
            ZUV_LOG_DEBUG(kTag, "Skipping disk @ index %zu due to invalid location info. [%s, %d]",
                          q, current[q].getPhysicalLocation().c_str(), -1);
            continue;
        }
        if (previousIndex.findPartner(current, q) >= 0)
            continue;
        SASResourceManager::sendInventorytToTQVOnCacheBuild();
        if (eventsEnabled) {
            ZUV_LOG_DEBUG(kTag,
                          "%s - %s: Detected new disk at previously-empty location in current "
                          "discovery cycle.",
                          current[q].getOSSCSILink().c_str(),
                          current[q].getPhysicalLocation().c_str());
            // A new drive that is Running raises no event, so a first cycle with an empty previous
            // list does not send 540 for every healthy drive. Others are compared with an Offline
            // copy: Failed gives 538, Predictive Failure gives 539, and Offline gives nothing.
            if (current[q].getState() != ZUV_STATE_RUNNING) {
                zuvDiskInfo empty = offlineCopy(current[q]);
                generateEventOnStatusChange(&current[q], &empty);
            }
        }
    }

    // Comes last because both passes above need the old list. It copies the Offline entries too.
    previous = current;
}

void zuvStorageController::reportSerialChange(zuvDiskInfo& left, const std::string& newSerial)
{
    // The copy is taken before left is overwritten, since it is then the only record of the
    // drive's last state. It alone carries the serial-change text.
    zuvDiskInfo last(left);
    last.setEventInfoString(zuvStorageDetail::serialChangeText(newSerial, left.getSerialNumber()));
    left.setState(ZUV_STATE_OFFLINE);
    left.setHealth(ZUV_HEALTH_CRITICAL);
    if (last.getState() == ZUV_STATE_RUNNING) {
        // Its last state against the empty bay would report a drive that is gone as
        // running (540): it is reported gone (Offline) against its last state instead.
        zuvDiskInfo gone = offlineCopy(last);
        generateEventOnStatusChange(&gone, &last);
    } else {
        // Its last state against the empty bay: a failed drive that was swapped is
        // reported failed (538), one predicted to fail as such (539).
        generateEventOnStatusChange(&last, &left);
    }
}

bool zuvStorageController::claimDevice(unsigned int chipset, unsigned int board,
                                       std::string& location, zuvStorageController** out)
{
    *out = nullptr;
    uint8_t type = 0;
    // A null model means the ids are unknown. On success the lookup has also filled type, which
    // becomes the family flags.
    if (getStorageControllerModel(chipset, board, 0xFF, &type) == nullptr)
        return false;
    // The nothrow form returns null when memory runs out, which the caller sees as a claimed
    // device without a controller. The new object starts with one reference, which passes to the
    // caller.
    zuvStorageController* controller = new (std::nothrow) zuvStorageController();
    if (controller == nullptr) {
        ZUV_LOG_ERROR(kTag, "Out of memory!");
        return true;
    }
    controller->familyFlags = type;
    controller->chipsetID = chipset;
    controller->boardID = board;
    controller->pciLocation = location;
    ZUV_LOG_DEBUG(kTag, "Claimed device [%s 0x%x 0x%x].", location.c_str(), chipset, board);
    *out = controller;
    return true;
}

bool zuvStorageController::generateEventOnStatusChange(zuvDiskInfo* current, zuvDiskInfo* previous)
{
    // Only the state decides: a change of health alone raises no event.
    if (current->getState() == previous->getState())
        return false;

    // The link serves the log lines only; the event is addressed by location.
    std::string link = previous->getOSSCSILink();
    if (link.empty())
        link = current->getOSSCSILink();
    const std::string currentLocation = current->getPhysicalLocation();
    const std::string previousLocation = previous->getPhysicalLocation();
    const std::string currState = zuvStateName(current->getState());
    const std::string prevState = zuvStateName(previous->getState());
    const std::string currHealth = zuvHealthName(current->getHealth());
    const std::string prevHealth = zuvHealthName(previous->getHealth());

    // The current location wins and the previous one is the fallback. With neither usable the
    // change is logged and dropped, as an event needs a location.
    std::string location;
    if (zuvDriveIndex::isUsableLocation(currentLocation))
        location = currentLocation;
    else if (zuvDriveIndex::isUsableLocation(previousLocation))
        location = previousLocation;
    else {
        ZUV_LOG_WARNING(kTag,
                        "%s: Invalid physical location detected. [OldLoc=%s, NewLoc=%s, "
                        "CurrState=%s, PrevState=%s, CurrHealth=%s, PrevHealth=%s]",
                        link.c_str(), previousLocation.c_str(), currentLocation.c_str(),
                        currState.c_str(), prevState.c_str(), currHealth.c_str(),
                        prevHealth.c_str());
        return false;
    }

    ZUV_LOG_INFO(kTag,
                 "%s: %s - Detected disk status change. [CurrState=%s, PrevState=%s, "
                 "CurrHealth=%s, PrevHealth=%s]",
                 link.c_str(), previousLocation.c_str(), currState.c_str(), prevState.c_str(),
                 currHealth.c_str(), prevHealth.c_str());

    const ZUV_RESOURCE_STATE now = current->getState();
    const ZUV_RESOURCE_STATE before = previous->getState();
    // The new state selects the event; the old state matters only for Offline.
    if (now == ZUV_STATE_RUNNING) {
        // Clears text left from an earlier event so that 540 does not carry it.
        current->setEventInfoString("");
        SASResourceManager::generateEvent(540, location, false, *current);
    } else if (now == ZUV_STATE_PREDICTIVE_FAILURE) {
        SASResourceManager::generateEvent(539, location, true, *current);
    } else if (now == ZUV_STATE_FAILED) {
        SASResourceManager::generateEvent(538, location, true, *current);
    } else if (now == ZUV_STATE_OFFLINE &&
               (before == ZUV_STATE_PREDICTIVE_FAILURE || before == ZUV_STATE_RUNNING)) {
        // A drive that vanishes is reported with the same number as a failed one. Failed to
        // Offline falls through to the last branch, so pulling a drive already marked Failed
        // raises no further 538.
        SASResourceManager::generateEvent(538, location, true, *current);
    } else {
        ZUV_LOG_INFO(kTag, "%s: Event not generated for disk status change.", link.c_str());
        return false;
    }
    return true;
}
