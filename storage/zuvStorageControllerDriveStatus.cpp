// The drive status check of the controller base: state, health and event text of one
// drive, asked of the drive itself through its SCSI generic node.

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>

#include "foundation/Logger.h"
#include "hwaccess/scsi_info.h"
#include "hwaccess/storage_utils.h"
#include "storage/SASResourceManager.h"
#include "storage/zuvStorageController.h"
#include "storage/zuvStorageControllerDetail.h"

using zuvStorageDetail::kTag;

namespace {

// The first percentage that raises a warning: 94 still passes, 95 does not.
constexpr int kWearThreshold = 95;
// Event texts are cut to this many characters.
constexpr size_t kEventTextMax = 255;
// IDENTIFY word 80 bits 9 to 15: ACS-2 or later, which has the temperature statistics.
constexpr int kAcs2OrLater = 0xFE00;
// The temperature page's log line shows bytes up to this one.
constexpr uint32_t kTemperatureLogBytes = 95;

void setOutcome(zuvDiskInfo& drive, ZUV_RESOURCE_STATE state, ZUV_RESOURCE_HEALTH health)
{
    drive.setState(state);
    drive.setHealth(health);
}

__attribute__((format(printf, 2, 3))) void setEventText(zuvDiskInfo& drive, const char* format, ...)
{
    char text[kEventTextMax + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    drive.setEventInfoString(text);
}

} // namespace

// One table shared by all controller objects; discovery and the status check both reach the drives
// through it.
zuvDiskQueries zuvStorageController::diskQueries = zuvDefaultDiskQueries;

// Judges one drive in stages: node, serial number, protocol, then the readings. The first stage
// that fails settles state, health and event text and ends the check. The return value is 0 in
// every case, so callers must look at the record for the result.
int zuvStorageController::discoverPhysicalDiskStatus(zuvDiskInfo& drive)
{
    const zuvDiskQueries& q = diskQueries;
    const std::string link = drive.getOSSCSILink();
    const char* name = link.c_str();

    // Handle: the caller's, or one opened here for the check alone, closed on every return.
    zuvStorageDetail::DriveHandle opened(q);
    int fd = drive.getOSSGHandle();
    if (fd < 0) {
        auto generic = zuvStorageDetail::owned(q.getScsiGeneric(name));
        if (!generic) {
            ZUV_LOG_DEBUG(kTag, "%s: Unable to find scsi generic device. Marking disk as offline.",
                          name);
            setEventText(drive, "SCSI generic device for SCSI link %s not available.", name);
            setOutcome(drive, ZUV_STATE_OFFLINE, ZUV_HEALTH_CRITICAL);
            return 0;
        }
        const std::string path = std::string("/dev/") + generic.get();
        fd = q.openDevice(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            // Saved before logging can change it, as it decides the state and goes into the event
            // text.
            const int error = errno;
            // These two errors say that no device is behind the node, so the drive counts as
            // offline. Others, such as EACCES, leave a device that cannot be used, so it counts as
            // failed.
            if (error == ENXIO || error == ENODEV) {
                ZUV_LOG_DEBUG(kTag, "%s: Unable to open %s: (%d %d). Marking disk as offline.",
                              name, path.c_str(), fd, error);
                setOutcome(drive, ZUV_STATE_OFFLINE, ZUV_HEALTH_CRITICAL);
            } else {
                ZUV_LOG_DEBUG(kTag, "%s: Unable to open %s: (%d %d). Marking disk as failed.", name,
                              path.c_str(), fd, error);
                setOutcome(drive, ZUV_STATE_FAILED, ZUV_HEALTH_CRITICAL);
            }
            setEventText(drive,
                         "Unable to open SCSI generic device %s (SCSI link: %s). Error number: %d.",
                         path.c_str(), name, error);
            return 0;
        }
        // Only a descriptor opened here is held. One passed in by the caller stays open on return,
        // since discovery still owns it.
        opened.hold(fd);
    }

    // Serial number: another one in the unit serial page means another drive. The page
    // is compared with the page seen at the last discovery where there was one, else
    // with the record's serial number; the messages name the one compared.
    if (auto raw = zuvStorageDetail::owned(q.getSerialFromSysfsVpdPage80(name))) {
        // An unreadable page skips the comparison altogether; it is not taken as a changed drive.
        ZUV_LOG_DEBUG(kTag, "%s: Disk serialnum from sysfs VPD page 80: %s", name, raw.get());
        const std::string now = trim_surrounding_whitespace(raw.get());
        auto seen = discoveredUnitSerials.find(link);
        // The record's serial number may come from IDENTIFY data and differ in form from the page,
        // so it is only the second choice.
        const std::string known =
            seen != discoveredUnitSerials.end() ? seen->second : drive.getSerialNumber();
        if (now != known) {
            ZUV_LOG_DEBUG(kTag, "%s: Detected change in disk serial number: [%s, %s].", name,
                          now.c_str(), known.c_str());
            drive.setEventInfoString(zuvStorageDetail::serialChangeText(now, known));
            setOutcome(drive, ZUV_STATE_OFFLINE, ZUV_HEALTH_CRITICAL);
            // The record now describes a drive that is no longer at this link, so inventory cached
            // from it must not be served further.
            SASResourceManager::invalidateInventoryCache();
            return 0;
        }
    }

    const std::string protocol = drive.getProtocol();
    bool ata = false;
    if (protocol == "SATA" || protocol == "ATA") {
        ata = true;
    } else if (protocol.empty()) {
        // A drive with no protocol at all is failed, while one with a known but unsupported
        // protocol, such as "iSCSI", ends below as unknown.
        setEventText(drive, "%s", "Unable to determine the transport protocol of the disk drive.");
        setOutcome(drive, ZUV_STATE_FAILED, ZUV_HEALTH_CRITICAL);
        return 0;
    } else if (protocol != "SAS") {
        ZUV_LOG_DEBUG(kTag, "%s: Unknown disk protocol [%s]", name, protocol.c_str());
        setEventText(drive, "Unknown transport protocol (%s) for disk drive. (SCSI link: %s)",
                     protocol.c_str(), name);
        setOutcome(drive, ZUV_STATE_UNKNOWN, ZUV_HEALTH_UNKNOWN);
        return 0;
    }

    const bool ssd = drive.getMediaType() == "SSD";
    // Here -1 stands for "not read". For wear it lies below the threshold, so a spinning disk or
    // an unreadable wear value raises no warning.
    int wear = -1;
    int current = -1;
    int maximum = -1;
    int healthCode = 0;
    bool temperaturesRead = false;
    bool temperatureOk = false;
    if (!ata) {
        if (ssd) {
            wear = q.getSasSsdWear(fd);
            if (wear < 0)
                ZUV_LOG_DEBUG(kTag, "%s: Failed to determine SAS SSD wear [%d].", name, wear);
        }
        uint32_t length = 0;
        if (auto page = zuvStorageDetail::owned(q.getSasTemperaturePage(fd, &length))) {
            current = sas_parse_current(page.get(), length);
            maximum = sas_parse_mcot(page.get(), length);
        } else {
            ZUV_LOG_DEBUG(kTag, "%s: Failed to determine SAS temp. Looking up unit temp.", name);
            current = q.getUnitTemperature(fd);
        }
        healthCode = q.getSasHealth(fd);
        temperatureOk = current <= maximum;
    } else {
        if (ssd) {
            wear = q.getSataSsdWear(fd);
            if (wear < 0)
                ZUV_LOG_DEBUG(kTag, "%s: Failed to determine ATA SSD wear [%d].", name, wear);
        }
        // A revision word of 0x01F0 has none of the masked bits, so the page is not requested;
        // 0x03F0 has bit 9 and is.
        if ((drive.getATAMajorRevision() & kAcs2OrLater) != 0) {
            uint32_t received = 0;
            if (auto page = zuvStorageDetail::owned(q.getSataTemperaturePage(fd, &received))) {
                const unsigned char* p = page.get();
                // The log line reads up to p[95], so it needs at least 96 bytes. The parsers run
                // either way and are given the received length.
                if (received > kTemperatureLogBytes)
                    ZUV_LOG_DEBUG(kTag,
                                  "%s: ATA Temperature Info: [Rev=0x%02x%02x, Page=0x%02x, "
                                  "CT=0x%02x, Flags=0x%02x, MT=0x%02x, Flags=0x%02x]",
                                  name, p[1], p[0], p[2], p[8], p[15], p[88], p[95]);
                // Both values must parse, and the maximum is tried only after the current one
                // succeeds; a single value gives nothing to compare.
                temperaturesRead = sata_parse_current(p, received, &current) != 0 &&
                                   sata_parse_mcot(p, received, &maximum) != 0;
                if (!temperaturesRead)
                    ZUV_LOG_DEBUG(kTag, "%s: Failed to read ATA temp values from log page. ", name);
            } else {
                ZUV_LOG_DEBUG(kTag, "%s: Failed to retrieve ATA temp.", name);
            }
        }
        healthCode = q.getSataHealth(fd);
        // A missing page does not count against an ATA drive. With both values read, 60 degrees
        // against a maximum of 60 passes and 61 does not.
        temperatureOk = !temperaturesRead || current <= maximum;
    }

    // A negative code means the health query itself failed. It is tested first, so it outweighs
    // wear and temperature; a positive code is reported below as a number of errors.
    if (healthCode < 0) {
        setEventText(drive, "%s",
                     ata ? "Failed to read Summary SMART Error Log from disk drive."
                         : "Failed to read Informational Exceptions log page from disk drive.");
        setOutcome(drive, ZUV_STATE_FAILED, ZUV_HEALTH_CRITICAL);
    } else if (healthCode == 0 && wear < kWearThreshold && temperatureOk) {
        // Clears the text of an earlier check, which would otherwise stay on a drive that is
        // running well.
        drive.setEventInfoString("");
        setOutcome(drive, ZUV_STATE_RUNNING, ZUV_HEALTH_OK);
    } else {
        // Without both ATA temperatures the text leaves them out, as they could still be -1. The
        // other readings all appear, whichever caused the warning: wear 97 with 0 errors points to
        // the wear.
        if (ata && !temperaturesRead)
            setEventText(drive,
                         "[SSD Wear percentage (%d); Threshold (95)], [%d errors reported in "
                         "Summary SMART error log / Informational Exceptions log page.]",
                         wear, healthCode);
        else
            setEventText(drive,
                         "[SSD Wear percentage (%d); Threshold (95)], [Current Temp (%d C); Max "
                         "Operating Temperature (%d C)], [%d errors reported in Summary SMART "
                         "error log / Informational Exceptions log page.]",
                         wear, current, maximum, healthCode);
        setOutcome(drive, ZUV_STATE_PREDICTIVE_FAILURE, ZUV_HEALTH_WARNING);
    }

    ZUV_LOG_DEBUG(kTag,
                  ata ? "%s: ATA Disk Status: %s %s [S=%s; H=%s] (H=%d, T=%d, M=%d, W=%d)"
                      : "%s: SAS Disk Status: %s %s [S=%s; H=%s] (H=%d, T=%d, M=%d, W=%d)",
                  name, drive.getMediaType().c_str(), drive.getOSDeviceName().c_str(),
                  zuvStateName(drive.getState()).c_str(), zuvHealthName(drive.getHealth()).c_str(),
                  healthCode, current, maximum, wear);
    return 0;
}
