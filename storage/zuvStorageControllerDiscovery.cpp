// Discovery of a generic controller: its record and host ports from sysfs and the slot
// map, and its drives from the SCSI devices that run through its PCI function.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvUtils.h"
#include "hwaccess/storage_utils.h"
#include "hwaccess/utils.h"
#include "hwaccess/zuvPhyLoc.h"
#include "storage/zuvStorageController.h"
#include "storage/zuvStorageControllerDetail.h"

using zuvStorageDetail::kTag;

using zuvStorageDetail::ScanList;

namespace {

constexpr const char* kScsiDeviceDir = "/sys/class/scsi_device/";
constexpr const char* kNotAvailable = "NotAvailable";
// readlink writes no terminator, so buffers for link targets are one byte larger than this.
constexpr size_t kLinkTargetMax = 255;
constexpr uint32_t kIdentifyBytes = 512;
constexpr size_t kAtaTextBuffer = 256;
constexpr uint64_t kBlockBytes = 512;

// Names of the SCSI protocol identifiers, by identifier.
const char* const SCSI_Protocol_Identifiers[16] = {
    "Fibre Channel", "Parallel SCSI", "SSA", "IEEE 1394", "SCSI RDMA Protocol",
    "iSCSI",         "SAS",           "ADT", "ATA",       "UAS",
    "SOP",           "0xb",           "0xc", "0xd",       "0xe",
    "0xf",
};

// Words are stored low byte first: word 217 sits in bytes 434 and 435, and the bytes 0x20 0x1C
// give 0x1C20, or 7200.
uint16_t identifyWord(const unsigned char* identify, unsigned word)
{
    return static_cast<uint16_t>(identify[2 * word] | (identify[2 * word + 1] << 8));
}

// An IDENTIFY text field: byte-swapped words, trimmed. The part-number lookup takes the
// field with only its trailing white space removed.
std::string identifyText(const unsigned char* identify, unsigned first, unsigned count,
                         std::string* partNumber = nullptr)
{
    char buffer[kAtaTextBuffer] = {};
    get_ata_string(buffer, identify, first, count);
    const char* trimmed = trim_surrounding_whitespace(buffer);
    // Must follow the trim, which cuts trailing blanks in buffer itself. The lookup gets buffer
    // and not trimmed, so leading blanks are still there.
    if (partNumber != nullptr)
        *partNumber = getDiskPartNumber(buffer, nullptr);
    return trimmed;
}

// Media type of a rotation rate: 1 is solid state, 1025 to 65534 a spinning disk; any
// other value says nothing.
const char* mediaOfRotationRate(int rate)
{
    if (rate == 1)
        return "SSD";
    // A rate of 7200 gives "HDD"; 0, 0xFFFF and a negative error code all end in nullptr, and
    // callers then leave the media type unset.
    if (rate >= 0x0401 && rate <= 0xFFFE)
        return "HDD";
    return nullptr;
}

} // namespace

// Rebuilds currentInventory in place under inventoryMutex and hands out a copy. A removed
// controller is not queried again: the caller gets the last record, and 0 as on success.
int zuvStorageController::discoverInventory(zuvStorageControllerInfo& out)
{
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    const std::string pci = getPciLocation();
    const uint32_t chipset = getChipsetID();
    const uint32_t board = getBoardID();
    ZUV_LOG_DEBUG(kTag, "Gathering inventory for controller @ %s [0x%X, 0x%X] [%d].", pci.c_str(),
                  chipset, board, isRemoved() ? 1 : 0);
    if (isRemoved()) {
        ZUV_LOG_DEBUG(kTag, "%s: Return last known inventory for removed controller.", pci.c_str());
        out = currentInventory;
        return 0;
    }

    // Taken before the first field is overwritten, so the old and the new record both exist when
    // generateEventOnStatusChange runs.
    previousInventory = currentInventory;
    currentInventory.setChipsetID(chipset);
    currentInventory.setBoardID(board);
    const char* model = getStorageControllerModel(chipset, board, 0xFF, nullptr);
    currentInventory.setModel(model != nullptr ? model : "");
    // Emptied first, so that a failed read leaves no version from the previous discovery; the
    // serial number below is treated the same way.
    currentInventory.setFirmwareVersion("");
    if (auto firmware = zuvStorageDetail::owned(discoverFirmwareVersion()))
        currentInventory.setFirmwareVersion(firmware.get());
    currentInventory.setSerialNumber("");
    if (auto serial = zuvStorageDetail::owned(discoverSerialNumber()))
        currentInventory.setSerialNumber(serial.get());
    currentInventory.setProtocol("SAS/SATA");

    // Ports are rebuilt from the port paths; a port keeps only its recovery time stamp.
    const std::vector<zuvStorageControllerPortInfo> saved =
        currentInventory.getControllerPortVector();
    // The copy in saved has to be made before this, or the recovery time stamps would be lost with
    // the old ports.
    currentInventory.clearControllerPortList();
    for (unsigned int i = 0; i < getPortListSize(); i++) {
        zuvStorageControllerPortInfo port;
        port.setOSInstanceName(getPort(i));
        const std::string driverPath =
            zuvStorageDetail::boundedPath(port.getOSInstanceName(), sysfs_attr[10]);
        if (auto driver = zuvStorageDetail::owned(get_sysfs_str(driverPath.c_str())))
            port.setDriverName(driver.get());
        // Ports are matched by instance name because a port's index can differ from one discovery
        // to the next. A port without a match keeps the default time stamp.
        for (const zuvStorageControllerPortInfo& before : saved) {
            if (before.getOSInstanceName() == port.getOSInstanceName())
                port.setLastRecoveryTimestamp(before.getLastRecoveryTimestamp());
        }
        discoverControllerPortStatus(port);
        port.setATAPort(getATAPortForControllerPort(i));
        currentInventory.addControllerPort(port);
    }

    // Both start as unknown, which is what gets stored if the computation leaves them alone.
    ZUV_RESOURCE_STATE state = ZUV_STATE_UNKNOWN;
    ZUV_RESOURCE_HEALTH health = ZUV_HEALTH_UNKNOWN;
    computeControllerStatus(state, health);
    currentInventory.setState(state);
    currentInventory.setHealth(health);

    std::string location = zuvStorageDetail::kNoLocation;
    // The three ids are rack, position and slot, in that order. With fewer than three, the
    // location stays at the kNoLocation text.
    const std::vector<std::string> ids = zuvUtils::getGeoIDInfo(pci);
    if (ids.size() >= 3)
        location = zuvPhyLoc::getPhyLoc(ids, pcie_slot, "NA");
    currentInventory.setPhysicalLocation(location);
    std::string description = "PCI " + pci;
    const std::string geo = zuvUtils::getGeoIDStr(pci);
    if (!geo.empty() && geo != kNotAvailable)
        description += " " + geo;
    currentInventory.setDescription(description);
    if (ids.size() >= 3)
        ZUV_LOG_DEBUG(kTag,
                      "pciloc=[%s] rack=[%s] upos=[%s] slot=[%s] phyloc=[%s] Description=[%s]",
                      pci.c_str(), ids[0].c_str(), ids[1].c_str(), ids[2].c_str(), location.c_str(),
                      description.c_str());
    else
        ZUV_LOG_DEBUG(kTag, "pciloc=[%s] phyloc=[%s] Description=[%s]", pci.c_str(),
                      location.c_str(), description.c_str());

    if (eventsEnabledFor(kZuvControllerEventsSuppressed))
        generateEventOnStatusChange();
    // Levelled only after the event step; done earlier, that step would find two equal records.
    previousInventory = currentInventory;
    out = currentInventory;
    return 0;
}

// Rebuilds the drive list from every SCSI device on the host, keeping those discoverPhysicalDisk
// accepts for this controller. A removed controller returns its last list unchanged.
int zuvStorageController::discoverPhysicalDiskInventory(std::vector<zuvDiskInfo>& out)
{
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    const std::string pci = getPciLocation();
    ZUV_LOG_DEBUG(kTag, "Gathering disk inventory for controller @ %s [0x%X, 0x%X] [%d].",
                  pci.c_str(), getChipsetID(), getBoardID(), isRemoved() ? 1 : 0);
    if (isRemoved()) {
        ZUV_LOG_DEBUG(kTag, "%s: Return last known PD inventory for removed controller.",
                      pci.c_str());
        out = currentPhysicalDrives;
        return 0;
    }

    previousPhysicalDrives = currentPhysicalDrives;
    currentPhysicalDrives.clear();
    // Emptied before the scan because discoverPhysicalDisk refills it and the status check reads
    // it during the same pass. Serials of drives that have gone do not linger.
    discoveredUnitSerials.clear();
    ScanList entries;
    const int count = entries.scan(kScsiDeviceDir);
    // A failed listing counts zero entries, so the list ends up empty and the call still returns
    // 0.
    for (int i = 0; i < count; i++) {
        zuvDiskInfo drive;
        if (discoverPhysicalDisk(entries.name(i), drive))
            currentPhysicalDrives.push_back(drive);
    }
    // Runs before the copy, so whatever it changes in the current list reaches the caller.
    synchronizePhysicalDrivesInventory();
    out = currentPhysicalDrives;
    return 0;
}

// Fills one drive record and returns true only if the device is a physical drive of this
// controller. The order matters: cheap sysfs checks come first, then the open node, identity,
// protocol and media type, and last the status check, which reads those fields. On false the
// caller drops the partly filled record.
bool zuvStorageController::discoverPhysicalDisk(const char* name, zuvDiskInfo& d)
{
    const zuvDiskQueries& q = diskQueries;
    const std::string pci = getPciLocation();
    const std::string sysfsPath =
        zuvStorageDetail::boundedPath(std::string(kScsiDeviceDir) + name, "");
    d.setOSSCSILink(name);

    char target[kLinkTargetMax + 1];
    const ssize_t length = readlink(zuvHostRoot::map(sysfsPath).c_str(), target, kLinkTargetMax);
    if (length < 0) {
        // Saved at once, since the logging calls may change errno.
        const int error = errno;
        ZUV_LOG_DEBUG(kTag, "%s: readlink failed! (%d) Skipping device %s.", name, error,
                      sysfsPath.c_str());
        return false;
    }
    target[length] = '\0';
    ZUV_LOG_DEBUG(kTag, "%s: Scsi Link %s  -- buffer %s", name, target, sysfsPath.c_str());
    // The link target is the device's full path, so it names each PCI function on the way. The
    // slashes make the location match as a whole folder name: "/0000:00:17.0/" is found in
    // ".../pci0000:00/0000:00:17.0/ata3/host2/...".
    if (strstr(target, ("/" + pci + "/").c_str()) == nullptr) {
        ZUV_LOG_DEBUG(kTag, "%s: Skipping device since it is not hosted by controller at %s.", name,
                      pci.c_str());
        return false;
    }
    ZUV_LOG_DEBUG(kTag, "%s: Device is presented by controller 0x%X 0x%X @ [%s]", name,
                  getChipsetID(), getBoardID(), pci.c_str());
    int ataPort = -1;
    // In a path with "/ata3/host2" the port is 3. A path without such a folder leaves the record's
    // default.
    if (zuvStorageDetail::numberAfter(target, "/ata", ataPort))
        d.setATAPort(ataPort);

    auto generic = zuvStorageDetail::owned(q.getScsiGeneric(name));
    if (!generic) {
        ZUV_LOG_DEBUG(kTag, "%s: Failed to get generic device.", name);
        return false;
    }
    const std::string devicePath = std::string("/dev/") + generic.get();
    d.setOSDeviceName(devicePath);
    // With O_NONBLOCK, opening a generic node returns an error instead of waiting while another
    // process holds it exclusively.
    const int fd = q.openDevice(devicePath.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        ZUV_LOG_DEBUG(kTag, "%s: Unable to open %s: (%d %d). Skipping device.", name,
                      devicePath.c_str(), fd, error);
        return false;
    }
    // The handle owns the descriptor, so each early return below closes it. The record only
    // borrows the number, which lets discoverPhysicalDiskStatus use the node already open.
    zuvStorageDetail::DriveHandle handle(q, fd);
    d.setOSSGHandle(fd);

    auto model = zuvStorageDetail::owned(q.getDiskModel(name));
    // A volume that a RAID controller presents is also a SCSI disk, but there is no single drive
    // behind it.
    if (model && strcasestr(model.get(), "LOGICAL VOLUME") != nullptr) {
        ZUV_LOG_INFO(kTag, "%s: Skipping logical drive %s", name, devicePath.c_str());
        return false;
    }
    if (!q.isDirectAccessBlockDevice(name)) {
        ZUV_LOG_INFO(kTag, "%s: Skipping since it is not a direct-access block device", name);
        return false;
    }

    // Serial number: the unit serial page, else the inquiry data. A page that holds only
    // blanks gives no serial and no fallback.
    if (auto serial = zuvStorageDetail::owned(q.getSerialFromSysfsVpdPage80(name))) {
        ZUV_LOG_DEBUG(kTag, "%s: Disk serialnum from page 80: %s", name, serial.get());
        const std::string text = trim_surrounding_whitespace(serial.get());
        if (!text.empty())
            d.setSerialNumber(text);
        // Stored even when blank, and kept apart from the record's serial number, which IDENTIFY
        // data may replace below. The status check can then compare page with page and sees no
        // false change.
        discoveredUnitSerials[name] = text;
    } else if (auto inquiry = zuvStorageDetail::owned(q.getSerialFromSysfsInquiry(name))) {
        ZUV_LOG_DEBUG(kTag, "%s: Disk serialnum from inquiry: %s", name, inquiry.get());
        // Not entered in discoveredUnitSerials, which holds unit serial pages only.
        const std::string text = trim_surrounding_whitespace(inquiry.get());
        if (!text.empty())
            d.setSerialNumber(text);
    }

    if (model) {
        ZUV_LOG_DEBUG(kTag, "%s: Disk Model %s", name, model.get());
        d.setModel(trim_surrounding_whitespace(model.get()));
        d.setPartNumber(getDiskPartNumber(model.get(), nullptr));
    }

    // An unreadable count (all ones) or one too large for a byte count is no capacity.
    const uint64_t blocks = q.getBlockSize(name);
    // The limit keeps the product within 64 bits. A count of 1953525168 blocks passes and gives
    // 1000204886016 bytes.
    if (blocks == UINT64_MAX || blocks > UINT64_MAX / kBlockBytes) {
        ZUV_LOG_DEBUG(kTag, "%s: Unable to determine the drive size (0x%llx blocks).", name,
                      static_cast<unsigned long long>(blocks));
    } else {
        const uint64_t bytes = blocks * kBlockBytes;
        d.setCapacityBytes(bytes);
        ZUV_LOG_DEBUG(kTag, "%s: Drv size %llu Blocks, %llu bytes", name,
                      static_cast<unsigned long long>(blocks),
                      static_cast<unsigned long long>(bytes));
    }

    if (auto revision = zuvStorageDetail::owned(q.getDiskRevision(name))) {
        ZUV_LOG_DEBUG(kTag, "%s: SCSI PhyDrvFWRev %s", name, revision.get());
        d.setRevision(trim_surrounding_whitespace(revision.get()));
    }

    auto vendor = zuvStorageDetail::owned(q.getDiskVendor(name));
    // The vendor field is compared untrimmed, with its blanks up to eight characters; a trimmed
    // "ATA" would not match.
    if (vendor && strcmp(vendor.get(), "ATA     ") == 0) {
        ZUV_LOG_DEBUG(kTag, "%s: Device %s: Found an ATA disk", name, devicePath.c_str());
        d.setProtocol("ATA");
    }
    if (d.getProtocol().empty()) {
        const int id = q.getTransportProtocol(fd);
        // The cast turns a negative error code into a huge number, so one test rejects both
        // failures and identifiers past the table's last index, 15. Identifier 8 gives "ATA" and
        // leads into the IDENTIFY branch below.
        if (static_cast<unsigned>(id) <= 15) {
            ZUV_LOG_DEBUG(kTag, "%s: Device %s: Protocol %d (%s)", name, devicePath.c_str(), id,
                          SCSI_Protocol_Identifiers[id]);
            d.setProtocol(SCSI_Protocol_Identifiers[id]);
        }
    }
    if (d.getProtocol().empty() || d.getProtocol() == "0xf")
        ZUV_LOG_DEBUG(kTag, "%s: Unable to identify disk protocol.", name);

    if (d.getProtocol() == "ATA") {
        unsigned char identify[kIdentifyBytes];
        // Carries the buffer size in and the number of bytes received out.
        uint32_t received = kIdentifyBytes;
        const int result = q.getAtaIdentifyDeviceInfo(fd, identify, &received);
        // IDENTIFY data is one whole block; a shorter reply is no IDENTIFY data, rather
        // than zeros that would clear the serial number and model read from sysfs.
        if (result >= 0 && received < kIdentifyBytes)
            ZUV_LOG_DEBUG(kTag, "%s: IDENTIFY DEVICE returned %u bytes. (Min expected: 512)", name,
                          received);
        if (result >= 0 && received >= kIdentifyBytes) {
            ZUV_LOG_DEBUG(kTag, "Gathering inventory from ATA device.");
            d.setProtocol("ATA");
            std::string partNumber;
            // Ten words from word 10 are 20 characters of serial number; the firmware revision has
            // 8 characters and the model 40. They replace the values read from sysfs, where the
            // SCSI inquiry model field holds only 16.
            d.setSerialNumber(identifyText(identify, 10, 10));
            d.setRevision(identifyText(identify, 23, 4));
            d.setModel(identifyText(identify, 27, 20, &partNumber));
            d.setPartNumber(partNumber);
            const uint16_t rotation = identifyWord(identify, 217);
            if (const char* media = mediaOfRotationRate(rotation))
                d.setMediaType(media);
            const uint16_t sataCapabilities = identifyWord(identify, 76);
            // Zero and all ones mean that the word reports no SATA capabilities; the protocol then
            // stays "ATA", which the status check treats the same as "SATA".
            if (sataCapabilities != 0 && sataCapabilities != 0xFFFF)
                d.setProtocol("SATA");
            const uint16_t major = identifyWord(identify, 80);
            // Must be set before the status check, which asks for the temperature page only if one
            // of bits 9 to 15 is set here.
            d.setATAMajorRevision(major);
            ZUV_LOG_DEBUG(kTag,
                          "%s: ATA Info: Serial#=%s FW=%s Model=%s Part#=%s NMRR=0x%X "
                          "Capability=0x%X ATA_Rev=0x%X [%s]",
                          d.getOSSCSILink().c_str(), d.getSerialNumber().c_str(),
                          d.getRevision().c_str(), d.getModel().c_str(), d.getPartNumber().c_str(),
                          rotation, sataCapabilities, major,
                          (major & 0xFE00) != 0 ? "ACS-2 or later" : "Non ACS-2");
        }
    } else {
        // Also reached when no protocol was found; the rate is still asked for, though the status
        // check will mark such a drive failed.
        const int rotation = q.getMediumRotationRate(fd);
        if (const char* media = mediaOfRotationRate(rotation))
            d.setMediaType(media);
        else
            ZUV_LOG_DEBUG(kTag, "%s: Unable to determine media type (0x%x).", name, rotation);
    }

    // Needs the node still open and the protocol, media type and ATA revision already set. A bad
    // status does not reject the drive: it stays in the list with its state and health.
    discoverPhysicalDiskStatus(d);
    discoverPhysicalDiskSlotNumber(d);

    std::string location = zuvStorageDetail::kNoLocation;
    std::vector<std::string> ids = zuvUtils::getGeoIDInfo(pci);
    if (d.getSlot() >= 0 && ids.size() >= 3) {
        // The controller's own slot gives way to the drive's, while rack and position stay: ids of
        // 7, 12 and 3 with a drive in slot 5 become 7, 12 and 5.
        ids[2] = std::to_string(d.getSlot());
        location = zuvPhyLoc::getPhyLoc(ids, drive_slot, "NA");
        ZUV_LOG_DEBUG(kTag, "Disk: HBA pciloc=[%s] rack=[%s] upos=[%s] disk slot=[%s] phyloc=[%s]",
                      pci.c_str(), ids[0].c_str(), ids[1].c_str(), ids[2].c_str(),
                      location.c_str());
    }
    d.setPhysicalLocation(location);

    // Comes last so that validation sees the complete record, status and location included.
    if (!validatePhysicalDisk(d)) {
        ZUV_LOG_DEBUG(kTag, "%s: Not allowed as physical drive during validation.", name);
        return false;
    }
    handle.close();
    // The record outlives the descriptor, whose number the system may give to another file. With
    // -1, a later status check opens the node itself.
    d.setOSSGHandle(-1);
    return true;
}
