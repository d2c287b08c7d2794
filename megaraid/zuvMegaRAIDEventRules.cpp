// Firmware-event analysis of the MegaRAID controllers: the dispatch from the event
// callback, and the controller, drive and volume rules that turn firmware events
// into system events.
#include "megaraid/zuvMegaRAIDEventRules.h"

#include <mutex>
#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "megaraid/zuvLogicalDiskExtInfo.h"
#include "megaraid/zuvMegaRAIDController.h"
#include "megaraid/zuvMegaRAIDControllerFactory.h"
#include "megaraid/zuvSASLSIEvent.h"
#include "storage/SASResourceManager.h"
#include "storage/zuvMutexLocker.h"

namespace {

constexpr const char* kTag = "STOR_MR";

constexpr int kEventControllerOk = 397;
constexpr int kEventControllerFailed = 398;
constexpr int kEventDriveFailed = 538;
constexpr int kEventDrivePredictive = 539;
constexpr int kEventDriveOk = 540;
constexpr int kEventVolumeBad = 681;
constexpr int kEventVolumeOk = 683;

template <typename Record> void setStatePair(Record& r, ZUV_RESOURCE_STATE state)
{
    r.setEventState(state);
    r.setState(state);
}

template <typename Record> void setHealthPair(Record& r, ZUV_RESOURCE_HEALTH health)
{
    r.setEventHealth(health);
    r.setHealth(health);
}

// ---- Controller rules ----

void raiseControllerEvent(zuvMegaRAIDController& ctrl, zuvStorageControllerInfo& record,
                          ZUV_SAS_EVENT_DETAIL* event, int id, bool service)
{
    std::string location = record.getPhysicalLocation();
    record.setEventInfoString(ctrl.getAddEventInfo(event));
    SASResourceManager::generateEvent(id, location, service, record);
}

void applyControllerRules(zuvMegaRAIDController& ctrl, zuvStorageControllerInfo& record,
                          ZUV_SAS_EVENT_DETAIL* event)
{
    uint32_t cls = event->eventClass;
    uint32_t code = event->eventCode;
    if (cls == 2) {
        if (code != 12 && code != 452 && code != 505 && code != 511)
            return;
        if (record.getEventHealth() == ZUV_HEALTH_OK) {
            ZUV_LOG_INFO(kTag, "Dropping the event as Device already in OK state.");
            return;
        }
        setStatePair(record, ZUV_STATE_RUNNING);
        setHealthPair(record, ZUV_HEALTH_OK);
        raiseControllerEvent(ctrl, record, event, kEventControllerOk, false);
    } else if (cls >= 4 && cls <= 6) {
        if (record.getEventHealth() == ZUV_HEALTH_CRITICAL) {
            ZUV_LOG_INFO(kTag, "Dropping the event 389 as device already in CRITICAL state.");
            return;
        }
        setStatePair(record, ZUV_STATE_FAILED);
        setHealthPair(record, ZUV_HEALTH_CRITICAL);
        raiseControllerEvent(ctrl, record, event, kEventControllerFailed, true);
    }
}

// ---- Drive rules ----

void raiseDriveEvent(zuvMegaRAIDController& ctrl, zuvDiskInfo& drive, ZUV_SAS_EVENT_DETAIL* event,
                     int id, bool service)
{
    std::string location = drive.getPhysicalLocation();
    drive.setEventInfoString(id == kEventDriveOk ? std::string() : ctrl.getAddEventInfo(event));
    SASResourceManager::generateEvent(id, location, service, drive);
}

enum class FirmwareGroup { Good, Bad, Unknown };

FirmwareGroup firmwareState(uint16_t fwState, ZUV_RESOURCE_STATE& state)
{
    switch (fwState) {
    case 0x00:
    case 0x02:
    case 0x18:
    case 0x20:
    case 0x40:
        state = ZUV_STATE_ONLINE;
        return FirmwareGroup::Good;
    case 0x14:
        state = ZUV_STATE_REBUILD;
        return FirmwareGroup::Good;
    case 0x01:
        state = ZUV_STATE_UNCONFIGURED_BAD;
        return FirmwareGroup::Bad;
    case 0x10:
        state = ZUV_STATE_OFFLINE;
        return FirmwareGroup::Bad;
    case 0x11:
        state = ZUV_STATE_FAILED;
        return FirmwareGroup::Bad;
    default:
        state = ZUV_STATE_UNKNOWN;
        return FirmwareGroup::Unknown;
    }
}

void driveStateChange(zuvMegaRAIDController& ctrl, zuvDiskInfo& drive, ZUV_SAS_EVENT_DETAIL* event)
{
    ZUV_LOG_INFO(kTag, "ZUV has realized that PD status has been changed New status: %d",
                 static_cast<int>(event->newState));
    ZUV_RESOURCE_STATE state = ZUV_STATE_UNKNOWN;
    FirmwareGroup group = firmwareState(static_cast<uint16_t>(event->newState & 0xFFFF), state);
    setStatePair(drive, state);
    if (group == FirmwareGroup::Bad) {
        if (drive.getEventHealth() == ZUV_HEALTH_CRITICAL) {
            ZUV_LOG_INFO(kTag, "Skipping the event as fru is already BAD state");
            return;
        }
        setStatePair(drive, ZUV_STATE_FAILED);
        setHealthPair(drive, ZUV_HEALTH_CRITICAL);
        raiseDriveEvent(ctrl, drive, event, kEventDriveFailed, true);
    } else if (group == FirmwareGroup::Good) {
        if (drive.getEventHealth() == ZUV_HEALTH_OK) {
            ZUV_LOG_INFO(kTag, "Skipping the event as fru is already OK");
            return;
        }
        setHealthPair(drive, ZUV_HEALTH_OK);
        raiseDriveEvent(ctrl, drive, event, kEventDriveOk, false);
    } else {
        ZUV_LOG_INFO(kTag, "State variable not recognized by ZUV SAS RM. Skipping the event");
    }
}

// Error on a drive (87): predictive failure unless already announced.
void drivePredictive(zuvMegaRAIDController& ctrl, zuvDiskInfo& drive, ZUV_SAS_EVENT_DETAIL* event,
                     bool withErrorLine, bool reportFullStop)
{
    const char* drv = event->driveSerial.c_str();
    const char* ctl = event->controllerSerial.c_str();
    if (withErrorLine)
        ZUV_LOG_INFO(kTag, "Error reported on PD [%s] @ slot [%d] for controller [%s].", drv,
                     event->slot, ctl);
    if (drive.getEventHealth() == ZUV_HEALTH_WARNING) {
        ZUV_LOG_INFO(kTag, "Ignoring WARNING event as device is already in BAD state");
        return;
    }
    setStatePair(drive, ZUV_STATE_PREDICTIVE_FAILURE);
    setHealthPair(drive, ZUV_HEALTH_WARNING);
    if (withErrorLine) {
        if (reportFullStop)
            ZUV_LOG_INFO(kTag,
                         "Reporting predictive failure event on PD [%s] @ slot [%d] for "
                         "controller [%s].",
                         drv, event->slot, ctl);
        else
            ZUV_LOG_INFO(kTag,
                         "Reporting predictive failure event on PD [%s] @ slot [%d] for "
                         "controller [%s]",
                         drv, event->slot, ctl);
    }
    raiseDriveEvent(ctrl, drive, event, kEventDrivePredictive, true);
}

void applyDriveRule(zuvMegaRAIDController& ctrl, zuvDiskInfo& drive, ZUV_SAS_EVENT_DETAIL* event)
{
    uint32_t cls = event->eventClass;
    uint32_t code = event->eventCode;
    if (cls == 2) {
        if (code == 112) {
            setStatePair(drive, ZUV_STATE_OFFLINE);
            ZUV_LOG_INFO(kTag, "ZUV has realized that PD has been removed");
            if (drive.getEventHealth() == ZUV_HEALTH_CRITICAL)
                return;
            setHealthPair(drive, ZUV_HEALTH_CRITICAL);
            raiseDriveEvent(ctrl, drive, event, kEventDriveFailed, false);
        } else if (code == 114) {
            driveStateChange(ctrl, drive, event);
        } else if (code == 87) {
            drivePredictive(ctrl, drive, event, true, true);
        }
    } else if (cls == 3) {
        if (code == 96)
            drivePredictive(ctrl, drive, event, false, false);
        else if (code == 87)
            drivePredictive(ctrl, drive, event, true, false);
    } else if (cls == 4 || cls == 5) {
        if (drive.getEventHealth() == ZUV_HEALTH_CRITICAL) {
            ZUV_LOG_INFO(kTag, "Ignoring FATAL event as device already in CRITICAL state.");
            return;
        }
        setStatePair(drive, ZUV_STATE_FAILED);
        setHealthPair(drive, ZUV_HEALTH_CRITICAL);
        raiseDriveEvent(ctrl, drive, event, kEventDriveFailed, true);
    }
}

void applyDriveRules(zuvMegaRAIDController& ctrl, std::vector<zuvDiskInfo>& drives,
                     ZUV_SAS_EVENT_DETAIL* event)
{
    if (event->eventCode == 91) {
        for (zuvDiskInfo& drive : drives) {
            if (drive.getSlot() == event->slot) {
                ZUV_LOG_INFO(kTag,
                             "ZUV has realized that PD has been inserted to existing  location");
                drive.setEventInfoString("");
                SASResourceManager::generateEvent(kEventDriveOk, drive.getPhysicalLocation(), false,
                                                  drive);
                break;
            }
        }
        SASResourceManager::sendInventorytToTQVOnCacheBuild();
        SASResourceManager::invalidateInventoryCache();
        return;
    }
    if (drives.empty())
        return;
    bool matched = false;
    for (zuvDiskInfo& drive : drives) {
        if (drive.getSerialNumber() == event->driveSerial) {
            applyDriveRule(ctrl, drive, event);
            matched = true;
        }
    }
    uint32_t cls = event->eventClass;
    if (!matched && (cls == 3 || cls == 4 || cls == 5 || event->eventCode == 112))
        ZUV_LOG_WARNING(kTag,
                        "Ignoring CRITICAL/FATAL/WARNING event (%d, %d) received for PD[%s] "
                        "absent in ZUV inventory.",
                        static_cast<int>(event->eventCode), static_cast<int>(cls),
                        event->driveSerial.c_str());
}

// ---- Volume rules ----

void raiseVolumeEvent(zuvMegaRAIDController& ctrl, zuvLogicalDiskInfo& volume,
                      ZUV_SAS_EVENT_DETAIL* event, int id, bool service)
{
    volume.setEventInfoString(ctrl.getAddEventInfo(event));
    std::vector<zuvDiskInfo> members;
    ctrl.getPhyDiskListForLD(volume, members);
    zuvLogicalDiskExtInfo payload;
    payload.logicalDisk = volume;
    payload.memberDisks = members;
    SASResourceManager::generateEvent(id, service, payload);
}

// False when the rule ends the analysis.
bool applyVolumeRule(zuvMegaRAIDController& ctrl, zuvLogicalDiskInfo& volume,
                     ZUV_SAS_EVENT_DETAIL* event)
{
    uint32_t cls = event->eventClass;
    uint32_t code = event->eventCode;
    if (cls == 2) {
        if (code == 139) {
            ZUV_LOG_DEBUG(kTag, "Invalidate cache as LD has been deleted");
            SASResourceManager::invalidateInventoryCache();
            return false;
        }
        if (code == 249 && volume.getEventHealth() != ZUV_HEALTH_OK) {
            setStatePair(volume, ZUV_STATE_OPTIMAL);
            setHealthPair(volume, ZUV_HEALTH_OK);
            raiseVolumeEvent(ctrl, volume, event, kEventVolumeOk, false);
        } else {
            ZUV_LOG_INFO(kTag, "Ignoring event ID %d  INFO event as device is already in OK state",
                         static_cast<int>(code));
        }
    } else if (cls == 3) {
        if (code == 250 && volume.getEventHealth() != ZUV_HEALTH_WARNING) {
            setStatePair(volume, ZUV_STATE_PARTIALLY_DEGRADED);
            setHealthPair(volume, ZUV_HEALTH_WARNING);
        } else {
            ZUV_LOG_INFO(kTag, "Ignoring WARNING event as device is already in BAD state");
        }
    } else if (cls == 4 || cls == 5) {
        if (volume.getEventHealth() == ZUV_HEALTH_CRITICAL) {
            ZUV_LOG_INFO(kTag, "Ignoring FATAL event as device already in CRITICAL state.");
            return true;
        }
        ZUV_RESOURCE_STATE state = code == 251   ? ZUV_STATE_DEGRADED
                                   : code == 252 ? ZUV_STATE_OFFLINE
                                                 : ZUV_STATE_FAILED;
        setStatePair(volume, state);
        setHealthPair(volume, ZUV_HEALTH_CRITICAL);
        raiseVolumeEvent(ctrl, volume, event, kEventVolumeBad, true);
    }
    return true;
}

void applyVolumeRules(zuvMegaRAIDController& ctrl, std::vector<zuvLogicalDiskInfo>& volumes,
                      ZUV_SAS_EVENT_DETAIL* event)
{
    if (event->eventCode == 138) {
        SASResourceManager::sendInventorytToTQVOnCacheBuild();
        SASResourceManager::invalidateInventoryCache();
        return;
    }
    std::string target = std::to_string(event->targetId);
    bool matched = false;
    for (zuvLogicalDiskInfo& volume : volumes) {
        if (volume.getLogicalDiskID() != target)
            continue;
        matched = true;
        if (!applyVolumeRule(ctrl, volume, event))
            return;
    }
    uint32_t cls = event->eventClass;
    uint32_t code = event->eventCode;
    if (!matched && (cls == 4 || cls == 5) && (code == 251 || code == 252))
        ZUV_LOG_WARNING(kTag,
                        "Ignoring CRITICAL/FATAL event (%d, %d) received for VD[%d] absent in ZUV "
                        "inventory.",
                        static_cast<int>(code), static_cast<int>(cls), event->targetId);
}

// ---- Registration hooks of the controller class ----

bool registerEvents()
{
    return zuvSASLSIEvent::getInstance()->RegisterForAEN(handleEvent);
}

void unregisterEvents()
{
    zuvSASLSIEvent::getInstance()->UnregisterForAEN();
}

struct InstallEventHooks {
    InstallEventHooks()
    {
        zuvMegaRAIDController::registerForAEN = registerEvents;
        zuvMegaRAIDController::unregisterForAEN = unregisterEvents;
    }
} installEventHooks;

} // namespace

std::string zuvMegaRAIDController::getAddEventInfo(ZUV_SAS_EVENT_DETAIL* event)
{
    return "[Msg # " + int_to_hex(static_cast<int>(event->eventCode)) + "] " + event->description +
           ". Please refer to MegaRAID Software User Guide for further details.";
}

void zuvMegaRAIDController::analyzeAndGenerateEvent(ZUV_SAS_EVENT_DETAIL* event)
{
    zuvMutexLocker<std::recursive_mutex> lock(controllerMutex);
    if (event->eventType == "LD_EVENT")
        applyVolumeRules(*this, logicalDisks, event);
    else if (event->eventType == "PD_EVENT")
        applyDriveRules(*this, physicalDrives, event);
    else if (event->eventType == "CTRL_EVENT")
        applyControllerRules(*this, controllerInfo, event);
}

void handleEvent(ZUV_SAS_EVENT_DETAIL* event)
{
    if (event == nullptr)
        return;
    const std::string& type = event->eventType;
    if (type != "PD_EVENT" && type != "CTRL_EVENT" && type != "LD_EVENT" && type != "ALL_EVENT")
        return;
    ZUV_LOG_INFO(kTag, "Locale received: %s, eventClass= %d", type.c_str(),
                 static_cast<int>(event->eventClass));
    if (event->eventClass < 2 || event->eventClass > 6) {
        ZUV_LOG_INFO(kTag, "Event received for lesser severity ignoring the FW event.");
        return;
    }
    if (type == "ALL_EVENT") {
        ZUV_LOG_DEBUG(kTag, "Received event of other locale ignoring the FW event.");
        return;
    }

    std::vector<IzuvStorageController*> controllers;
    zuvMegaRAIDControllerFactory::getInstance()->getControllers(controllers);
    ZUV_LOG_DEBUG(kTag, "Checking list of controllers size=%zu", controllers.size());
    bool matched = false;
    for (IzuvStorageController* controller : controllers) {
        zuvStorageControllerInfo record;
        if (controller->discoverInventory(record) < 0)
            continue;
        if (record.getSerialNumber() == event->controllerSerial) {
            static_cast<zuvMegaRAIDController*>(controller)->analyzeAndGenerateEvent(event);
            matched = true;
        }
    }
    if (!matched && event->eventClass >= 4 && event->eventClass <= 6)
        ZUV_LOG_WARNING(kTag,
                        "Ignoring CRITICAL/FATAL/DEAD event (%d, %d) received for controller[%s] "
                        "absent in ZUV inventory.",
                        static_cast<int>(event->eventCode), static_cast<int>(event->eventClass),
                        event->controllerSerial.c_str());
    for (IzuvStorageController* controller : controllers)
        controller->release();
}
