// Port and controller status of the controller base, the controller event rule, the
// periodic poll, and the removal and addition of a controller object.

#include <errno.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/Logger.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvUtils.h"
#include "hwaccess/utils.h"
#include "storage/SASResourceManager.h"
#include "storage/zuvDriveIndex.h"
#include "storage/zuvStorageController.h"
#include "storage/zuvStorageControllerDetail.h"

using zuvStorageDetail::kTag;

namespace {

constexpr long kRecoveryWarningSeconds = 60;
// The most bytes readlink may write. The buffer is one byte larger, so the terminator still fits
// when a link target fills all 255.
constexpr size_t kLinkTargetMax = 255;

constexpr const char* kAllPortsOnlineText = "All ports of the controller are now online.";
constexpr const char* kPortsLostText =
    "At least three ports of the Intel SATA RAID controller have gone offline or will be "
    "removed from the system, or have been in recovery state for >= 60 seconds.";
constexpr const char* kRemovedDriveText =
    "Unable to determine the transport protocol of the disk drive.";

// State code of a sysfs state text, compared without regard to letter case; 0 for a
// text that names no state.
int stateFromText(const char* text)
{
    // The position in zuvResourceStateMap is the state code, so the table must keep the order of
    // the ZUV_STATE_ values. The whole text has to match: a trailing newline would already make it
    // unknown.
    for (int code = 0; code < kZuvResourceStateCount; code++) {
        if (strcasecmp(text, zuvResourceStateMap[code]) == 0)
            return code;
    }
    return ZUV_STATE_UNKNOWN;
}

bool isOnline(int state)
{
    return state == ZUV_STATE_CREATED || state == ZUV_STATE_RUNNING;
}

} // namespace

int zuvStorageController::discoverControllerPortStatus(zuvStorageControllerPortInfo& port)
{
    const std::string name = port.getOSInstanceName();
    const std::string path = zuvStorageDetail::boundedPath(name, sysfs_attr[9]);
    auto text = zuvStorageDetail::owned(get_sysfs_str(path.c_str()));
    // A missing text is taken as a port that is gone, so it becomes offline rather than unknown;
    // computeControllerStatus counts the two separately.
    if (!text) {
        port.setState(ZUV_STATE_OFFLINE);
        port.setHealth(ZUV_HEALTH_CRITICAL);
        return 0;
    }

    const long stamp = port.getLastRecoveryTimestamp();
    const long now = static_cast<long>(zuvUtils::timeReader(nullptr));
    const int found = stateFromText(text.get());
    ZUV_RESOURCE_STATE state = static_cast<ZUV_RESOURCE_STATE>(found);
    // Critical health and a zero timestamp are the defaults, so a state that is neither online nor
    // recovery, an unrecognised text included, ends up critical.
    ZUV_RESOURCE_HEALTH health = ZUV_HEALTH_CRITICAL;
    long newStamp = 0;
    if (isOnline(found)) {
        health = ZUV_HEALTH_OK;
    } else if (found == ZUV_STATE_RECOVERY) {
        // A short recovery is normal operation; only one that lasts is a warning.
        if (stamp == 0) {
            // A timestamp of 0 means that no recovery is being timed. The first sighting sets the
            // current time and still reports running and OK. With a timestamp of 1000, a read at
            // 1059 again reports running, while one at 1060 keeps the recovery state and sets the
            // health to warning.
            ZUV_LOG_DEBUG(kTag, "Controller port [%s] went into recovery mode.", name.c_str());
            state = ZUV_STATE_RUNNING;
            health = ZUV_HEALTH_OK;
            newStamp = now;
        } else if (now - stamp >= kRecoveryWarningSeconds) {
            ZUV_LOG_DEBUG(kTag, "Controller port [%s] in recovery mode for atleast 60 seconds.",
                          name.c_str());
            health = ZUV_HEALTH_WARNING;
            newStamp = stamp;
        } else {
            state = ZUV_STATE_RUNNING;
            health = ZUV_HEALTH_OK;
            newStamp = stamp;
        }
    }
    port.setState(state);
    port.setHealth(health);
    port.setLastRecoveryTimestamp(newStamp);
    return 0;
}

int zuvStorageController::computeControllerStatus(ZUV_RESOURCE_STATE& state,
                                                  ZUV_RESOURCE_HEALTH& health)
{
    state = ZUV_STATE_UNKNOWN;
    health = ZUV_HEALTH_UNKNOWN;
    zuvStorageControllerInfo record = getInventory();
    // Held as a signed int because n - 1 below would wrap to a huge value for an empty list if it
    // were unsigned. With no ports, online equals n and the result is running and OK.
    const int n = static_cast<int>(record.getControllerPortListSize());
    int online = 0, recovery = 0, offline = 0, other = 0;
    for (int i = 0; i < n; i++) {
        const int s = record.getControllerPort(static_cast<unsigned>(i)).getState();
        if (isOnline(s))
            online++;
        else if (s == ZUV_STATE_RECOVERY)
            recovery++;
        else if (s == ZUV_STATE_OFFLINE)
            offline++;
        else
            other++;
    }
    // Offline ports and ports in any other unlisted state are both down. With four ports, one or
    // two down give degraded with a warning, three down give degraded but critical, and four down
    // give failed or offline.
    const int down = offline + other;
    // The all-online test has to come first: with a single healthy port n - 1 is 0, and the test
    // for recovery >= n - 1 would otherwise call the controller recovering and critical.
    if (online == n) {
        state = ZUV_STATE_RUNNING;
        health = ZUV_HEALTH_OK;
    } else if (online > 0 && recovery > 0 && recovery < n - 1 && down == 0) {
        // With four ports, one or two in recovery and the rest online stay at warning, and three
        // or four are critical. With two ports, a single one in recovery is already critical.
        state = ZUV_STATE_RECOVERING;
        health = ZUV_HEALTH_WARNING;
    } else if (recovery >= n - 1 && down == 0) {
        state = ZUV_STATE_RECOVERING;
        health = ZUV_HEALTH_CRITICAL;
    } else if (down > 0 && down < n - 1) {
        state = ZUV_STATE_DEGRADED;
        health = ZUV_HEALTH_WARNING;
    } else if (down == n - 1) {
        state = ZUV_STATE_DEGRADED;
        health = ZUV_HEALTH_CRITICAL;
    } else if (other == n) {
        state = ZUV_STATE_FAILED;
        health = ZUV_HEALTH_CRITICAL;
    } else if (offline == n) {
        state = ZUV_STATE_OFFLINE;
        health = ZUV_HEALTH_CRITICAL;
    } else if (down == n) {
        // Reached when every port is down but in a mix of states, such as three offline and one
        // unknown. The controller is offline only if each port is.
        state = ZUV_STATE_FAILED;
        health = ZUV_HEALTH_CRITICAL;
    }
    return 0;
}

int zuvStorageController::getHostNumberForControllerPort(unsigned int index)
{
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    const std::string port = getPort(index);
    int number = -1;
    // The number is the one that follows "/host" in the port's path; -1 tells the caller that none
    // was found there.
    return zuvStorageDetail::numberAfter(port.c_str(), "/host", number) ? number : -1;
}

int zuvStorageController::getATAPortForControllerPort(unsigned int index)
{
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    const std::string port = getPort(index).substr(0, zuvStorageDetail::kSysfsPathSize - 1);
    char target[kLinkTargetMax + 1];
    // readlink returns the length and adds no terminator, so one is set below. A target longer
    // than 255 bytes is cut off without an error, and an "/ata" part beyond the cut is then not
    // found.
    const ssize_t length = readlink(zuvHostRoot::map(port).c_str(), target, kLinkTargetMax);
    if (length < 0) {
        // Saved at once, since the calls made for the log line may change errno.
        const int error = errno;
        ZUV_LOG_DEBUG(kTag, "Unable to determine ATA port number for %s. readlink failed! (%d)",
                      port.c_str(), error);
        return -1;
    }
    target[length] = '\0';
    int number = -1;
    if (zuvStorageDetail::numberAfter(target, "/ata", number))
        return number;
    ZUV_LOG_DEBUG(kTag, "No ATA port number found for %s (%s).", port.c_str(), target);
    return -1;
}

// Compares the controller's current record with its previous one; a change of state at equal
// health does not count. poll and processDeviceRemoval call it with inventoryMutex held and
// overwrite previousInventory only afterwards, since doing so earlier would leave nothing to
// compare. The result is true only when an event was generated.
bool zuvStorageController::generateEventOnStatusChange()
{
    zuvStorageControllerInfo& current = currentInventory;
    zuvStorageControllerInfo& previous = previousInventory;
    const std::string location = current.getPhysicalLocation();
    if (current.getHealth() == previous.getHealth() ||
        !zuvDriveIndex::isUsableLocation(previous.getPhysicalLocation()) ||
        previous.getPhysicalLocation() != location)
        return false;
    // The controller's first cycle has nothing to compare with.
    if (previous.getState() == ZUV_STATE_UNKNOWN)
        return false;

    const std::string currState = zuvStateName(current.getState());
    const std::string prevState = zuvStateName(previous.getState());
    const std::string currHealth = zuvHealthName(current.getHealth());
    const std::string prevHealth = zuvHealthName(previous.getHealth());
    ZUV_LOG_INFO(kTag,
                 "%s: Detected controller status change. [CurrState=%s, PrevState=%s, "
                 "CurrHealth=%s, PrevHealth=%s]",
                 location.c_str(), currState.c_str(), prevState.c_str(), currHealth.c_str(),
                 prevHealth.c_str());

    const ZUV_RESOURCE_HEALTH now = current.getHealth();
    const ZUV_RESOURCE_HEALTH before = previous.getHealth();
    // Going from critical straight to OK generates 397, and falling to critical from OK or warning
    // generates 398. Other changes, such as OK to warning, are only logged.
    if (now == ZUV_HEALTH_OK && before == ZUV_HEALTH_CRITICAL) {
        current.setEventInfoString(kAllPortsOnlineText);
        SASResourceManager::generateEvent(397, location, false, current);
    } else if (now == ZUV_HEALTH_CRITICAL &&
               (before == ZUV_HEALTH_OK || before == ZUV_HEALTH_WARNING)) {
        current.setEventInfoString(kPortsLostText);
        SASResourceManager::generateEvent(398, location, true, current);
    } else {
        ZUV_LOG_INFO(kTag,
                     "%s: Event not generated for controller status change. [CurrState=%s, "
                     "PrevState=%s, CurrHealth=%s, PrevHealth=%s]",
                     location.c_str(), currState.c_str(), prevState.c_str(), currHealth.c_str(),
                     prevHealth.c_str());
        return false;
    }
    return true;
}

void zuvStorageController::poll()
{
    uint32_t flags = 0;
    {
        // The flags are copied under the mutex and used after its release, so both halves of one
        // poll follow the same settings even if they change meanwhile.
        zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
        flags = controllerFlags;
    }
    if (isRemoved() || (flags & kZuvEventsEnabled) == 0)
        return;

    if ((flags & kZuvControllerEventsSuppressed) == 0) {
        zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
        // Port i of the current record pairs with port i of the previous one; a port
        // added to the list since the last discovery has no record yet.
        const unsigned int count =
            std::min({getPortListSize(), currentInventory.getControllerPortListSize(),
                      previousInventory.getControllerPortListSize()});
        bool changed = false;
        for (unsigned int i = 0; i < count; i++) {
            zuvStorageControllerPortInfo port = currentInventory.getControllerPort(i);
            zuvStorageControllerPortInfo before = previousInventory.getControllerPort(i);
            discoverControllerPortStatus(port);
            if (port.getState() == before.getState() && port.getHealth() == before.getHealth())
                continue;
            ZUV_LOG_INFO(
                kTag, "%s: Detected port status change. [%s, %s, %s, %s]", getPort(i).c_str(),
                zuvStateName(port.getState()).c_str(), zuvStateName(before.getState()).c_str(),
                zuvHealthName(port.getHealth()).c_str(), zuvHealthName(before.getHealth()).c_str());
            currentInventory.setControllerPort(i, port);
            changed = true;
        }
        if (changed) {
            ZUV_RESOURCE_STATE state = ZUV_STATE_UNKNOWN;
            ZUV_RESOURCE_HEALTH health = ZUV_HEALTH_UNKNOWN;
            computeControllerStatus(state, health);
            currentInventory.setState(state);
            currentInventory.setHealth(health);
            generateEventOnStatusChange();
            // The new status becomes the baseline, so the next poll does not report the same
            // change again.
            previousInventory = currentInventory;
        }
    }

    if ((flags & kZuvDriveEventsSuppressed) == 0) {
        zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
        const size_t count = std::min(currentPhysicalDrives.size(), previousPhysicalDrives.size());
        for (size_t i = 0; i < count; i++) {
            zuvDiskInfo& drive = currentPhysicalDrives[i];
            discoverPhysicalDiskStatus(drive);
            const bool raised = generateEventOnStatusChange(&drive, &previousPhysicalDrives[i]);
            if (raised && drive.getState() == ZUV_STATE_RUNNING)
                SASResourceManager::invalidateInventoryCache();
            previousPhysicalDrives[i] = drive;
        }
    }
}

void zuvStorageController::processDeviceRemoval()
{
    ZUV_LOG_DEBUG(kTag, "Controller @ [%s] removal processing started.", getPciLocation().c_str());
    {
        zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
        // Marked before the statuses change, so a poll that starts from here on returns at its
        // isRemoved check instead of reading the ports again.
        markRemoved();
        for (unsigned int i = 0; i < currentInventory.getControllerPortListSize(); i++) {
            zuvStorageControllerPortInfo port = currentInventory.getControllerPort(i);
            port.setState(ZUV_STATE_OFFLINE);
            port.setHealth(ZUV_HEALTH_CRITICAL);
            currentInventory.setControllerPort(i, port);
        }
        ZUV_RESOURCE_STATE state = ZUV_STATE_UNKNOWN;
        ZUV_RESOURCE_HEALTH health = ZUV_HEALTH_UNKNOWN;
        computeControllerStatus(state, health);
        currentInventory.setState(state);
        currentInventory.setHealth(health);
        if (eventsEnabledFor(kZuvControllerEventsSuppressed))
            generateEventOnStatusChange();
        previousInventory = currentInventory;

        const bool driveEvents = eventsEnabledFor(kZuvDriveEventsSuppressed);
        for (size_t i = 0; i < currentPhysicalDrives.size(); i++) {
            zuvDiskInfo& drive = currentPhysicalDrives[i];
            drive.setEventInfoString(kRemovedDriveText);
            drive.setState(ZUV_STATE_OFFLINE);
            drive.setHealth(ZUV_HEALTH_CRITICAL);
            // A drive without a partner in the previous list has nothing to compare with.
            if (i < previousPhysicalDrives.size()) {
                if (driveEvents)
                    generateEventOnStatusChange(&drive, &previousPhysicalDrives[i]);
                previousPhysicalDrives[i] = drive;
            } else {
                // The drive lands at the same position i in the previous list, because the
                // positions before it are already filled, so both lists stay paired.
                previousPhysicalDrives.push_back(drive);
            }
        }
    }
    // The mutex is released first: this may be the last reference.
    release();
}

// Takes over the records of an earlier controller object. processDeviceRemoval leaves those at
// critical, so a later healthy status can still count as a change and raise an event. A null
// pointer or an object of another class fails the cast and changes nothing.
void zuvStorageController::processDeviceAddition(IzuvStorageController* other)
{
    auto* earlier = dynamic_cast<zuvStorageController*>(other);
    if (earlier == nullptr)
        return;
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    // This object's mutex is taken first and the earlier one's second; other code that needs both
    // must keep this order, or two threads can block each other.
    zuvMutexLocker<std::recursive_mutex> otherLock(earlier->inventoryMutex);
    currentInventory = earlier->currentInventory;
    currentPhysicalDrives = earlier->currentPhysicalDrives;
    previousInventory = earlier->previousInventory;
    previousPhysicalDrives = earlier->previousPhysicalDrives;
    discoveredUnitSerials = earlier->discoveredUnitSerials;
    controllerFlags = earlier->controllerFlags;
}
