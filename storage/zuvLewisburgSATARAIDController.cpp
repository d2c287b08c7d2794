/*
 * Handles chipset SATA RAID controllers on top of the base controller class: it claims them,
 * limits their ports to four, numbers drive slots from ATA ports and merges each cycle's drives
 * with those of the last. discoverInventory resets the port flag before the base discovery runs,
 * and the next status computation sorts and trims the port lists. Slot numbers are offsets from
 * the lowest ATA port in those lists. The drive merge ends by storing its result as the previous
 * list, so Offline entries and filled-in values carry into the next cycle. Firmware versions come
 * from an mdadm report cached for the whole process.
 */
#include "storage/zuvLewisburgSATARAIDController.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvUtils.h"
#include "hwaccess/storage_utils.h"
#include "storage/SASResourceManager.h"
#include "storage/zuvDriveIndex.h"
#include "storage/zuvStorageControllerDetail.h"

namespace {

constexpr const char* kTag = "STOR_LB";
const char* const kToolPaths[] = {"/usr/sbin/mdadm", "/sbin/mdadm"};
constexpr const char* kGrep = "/usr/bin/grep";
constexpr const char* kVersionKey = "Version : ";
constexpr const char* kControllerKey = "Controller : ";
constexpr int kMaxFirmwarePairs = 10;
constexpr size_t kReportLineMax = 255;
constexpr size_t kEventTextSize = 256;
constexpr size_t kControllerPorts = 4;

struct FirmwarePair {
    std::string controller;
    std::string version;
};

// Pairs each "Controller : " line of the platform report with the "Version : " line
// before it; the first version seen since the last pair counts.
std::vector<FirmwarePair> pairReport(const std::string& report)
{
    // The lines "Version : 7", "Version : 8", "Controller : A", "Controller : B" give one pair, A
    // with 7: the second version is passed over while one is pending, and B has no version left to
    // take.
    std::vector<FirmwarePair> pairs;
    bool pending = false;
    std::string version;
    size_t start = 0;
    while (start < report.size() && static_cast<int>(pairs.size()) < kMaxFirmwarePairs) {
        size_t end = report.find('\n', start);
        // A last line without a newline runs to the end of the report; start then lies past the
        // size and the loop ends.
        if (end == std::string::npos)
            end = report.size();
        const std::string line = report.substr(start, end - start);
        start = end + 1;
        if (!pending) {
            const size_t at = line.find(kVersionKey);
            if (at != std::string::npos) {
                version = line.substr(at + strlen(kVersionKey));
                pending = true;
            }
        } else {
            const size_t at = line.find(kControllerKey);
            if (at != std::string::npos) {
                pairs.push_back({line.substr(at + strlen(kControllerKey)), version});
                pending = false;
            }
        }
    }
    return pairs;
}

// The option-ROM version the platform report gives for the controller at pciLocation,
// or null. The report is read once per process; only inventory discovery on the
// storage manager's thread calls this.
const char* getIMSMFirmwareVersion(const std::string& pciLocation)
{
    static bool inited = false;
    static std::string result;
    // Returned pointers point into these strings, so the vector must not change once it has been
    // filled.
    static std::vector<FirmwarePair> vermap;

    if (!inited) {
        const char* tool = nullptr;
        for (const char* path : kToolPaths) {
            if (access(zuvHostRoot::map(path).c_str(), R_OK | X_OK) == 0) {
                tool = path;
                break;
            }
        }
        if (tool == nullptr) {
            ZUV_LOG_DEBUG(kTag, "Unable to find mdadm at standard locations.");
            // A missing tool is remembered and not looked for again, whereas a failed popen below
            // leaves inited false and the next call retries.
            inited = true;
            return nullptr;
        }
        // grep passes on just the two kinds of line and keeps their order, which the pairing
        // depends on.
        const std::string command = zuvHostRoot::quoted(tool) + " --detail-platform | " + kGrep +
                                    " -e \"" + kVersionKey + "\" -e \"" + kControllerKey + "\"";
        FILE* pipe = zuvUtils::openShellCommand(command);
        if (pipe == nullptr) {
            ZUV_LOG_ERROR(kTag, "popen(%s) failed: %d", command.c_str(), errno);
            return nullptr;
        }
        // A line longer than the buffer arrives in several pieces; appending them restores it
        // before pairReport splits the text.
        char line[kReportLineMax + 1];
        while (fgets(line, sizeof(line), pipe) != nullptr)
            result += line;
        zuvUtils::closeShellCommand(pipe);
        ZUV_LOG_DEBUG(kTag, "mdadm output:\n%s\n", result.c_str());
        vermap = pairReport(result);
        inited = true;
    }

    for (const FirmwarePair& pair : vermap) {
        // The controller text is the whole rest of its line, so the PCI location is searched for
        // inside it; the first pair that contains it wins.
        if (pair.controller.find(pciLocation) != std::string::npos)
            return pair.version.c_str();
    }
    return nullptr;
}

// Host number of a scsi_host path; paths without one come after all others.
std::pair<int, int> hostOrder(const std::string& path)
{
    // Comparing numbers puts host9 {0, 9} before host10 {0, 10}, which text order would reverse; a
    // path without a host number gives {1, 0}.
    int number = 0;
    if (zuvStorageDetail::numberAfter(path.c_str(), "/host", number))
        return {0, number};
    return {1, 0};
}

bool hasValidLocation(const zuvDiskInfo& drive)
{
    return zuvDriveIndex::isUsableLocation(drive.getPhysicalLocation());
}

// The partner test of a drive of the last cycle (p) against one of this cycle (q):
// location, then slot, then SCSI link, each only where p's key is valid.
bool pairsWithCurrent(zuvDiskInfo& p, zuvDiskInfo& q)
{
    if (hasValidLocation(p) && q.getPhysicalLocation() == p.getPhysicalLocation())
        return true;
    // Checking p's slot is enough, since equality then means that q's slot is known too.
    if (p.getSlot() != -1 && q.getSlot() == p.getSlot())
        return true;
    return !p.getOSSCSILink().empty() && q.getOSSCSILink() == p.getOSSCSILink();
}

// The same test for a drive of this cycle (q) against one of the last (p), without
// the SCSI link.
bool pairsWithPrevious(zuvDiskInfo& q, zuvDiskInfo& p)
{
    if (hasValidLocation(q) && p.getPhysicalLocation() == q.getPhysicalLocation())
        return true;
    return q.getSlot() != -1 && p.getSlot() == q.getSlot();
}

// Fields the current discovery left empty take the last known values.
void keepKnownValues(zuvDiskInfo& q, zuvDiskInfo& p)
{
    if (q.getSerialNumber().empty())
        q.setSerialNumber(p.getSerialNumber());
    if (q.getPartNumber().empty())
        q.setPartNumber(p.getPartNumber());
    if (q.getModel().empty())
        q.setModel(p.getModel());
    if (q.getMediaType().empty())
        q.setMediaType(p.getMediaType());
    if (q.getRevision().empty())
        q.setRevision(p.getRevision());
    if (q.getOSDeviceName().empty())
        q.setOSDeviceName(p.getOSDeviceName());
    if (q.getCapacityBytes() == 0)
        q.setCapacityBytes(p.getCapacityBytes());
    // The protocol text "0xf" counts as unknown, just like an empty one.
    if (q.getProtocol().empty() || q.getProtocol() == "0xf")
        q.setProtocol(p.getProtocol());
}

// Serves both for a drive that has vanished and for the assumed earlier state of a new one.
void setOffline(zuvDiskInfo& drive)
{
    drive.setState(ZUV_STATE_OFFLINE);
    drive.setHealth(ZUV_HEALTH_CRITICAL);
}

} // namespace

zuvLewisburgSATARAIDController::zuvLewisburgSATARAIDController(unsigned int chipset,
                                                               unsigned int board,
                                                               const std::string& location)
{
    chipsetID = chipset;
    boardID = board;
    pciLocation = location;
    familyFlags = kZuvFamilyChipsetSataRaid;
}

zuvLewisburgSATARAIDController::~zuvLewisburgSATARAIDController() = default;

// The return value tells whether the device belongs to this class, not whether an object exists:
// when memory runs out it is true with *out null, so a caller must test both. The new object is
// handed over through out and no pointer to it is kept here.
bool zuvLewisburgSATARAIDController::claimDevice(unsigned int chipset, unsigned int board,
                                                 std::string& location,
                                                 zuvStorageController** out)
{
    *out = nullptr;
    if (getStorageControllerModel(chipset, board, kZuvFamilyChipsetSataRaid, nullptr) == nullptr)
        return false;
    auto* controller = new (std::nothrow) zuvLewisburgSATARAIDController(chipset, board, location);
    if (controller == nullptr) {
        ZUV_LOG_ERROR(kTag, "Out of memory!");
        return true;
    }
    ZUV_LOG_DEBUG(kTag, "Claimed device [%s 0x%x 0x%x].", location.c_str(), chipset, board);
    *out = controller;
    return true;
}

int zuvLewisburgSATARAIDController::discoverInventory(zuvStorageControllerInfo& info)
{
    // The lock is held through the whole base discovery; being recursive, it can be taken again on
    // the same thread.
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    // Must come before the base call, or a status computation made during it would find the last
    // cycle's flag and skip the sort.
    portsSorted = false;
    return zuvStorageController::discoverInventory(info);
}

char* zuvLewisburgSATARAIDController::discoverFirmwareVersion()
{
    const char* version = getIMSMFirmwareVersion(getPciLocation());
    if (version == nullptr || *version == '\0')
        return nullptr;
    // The cached text belongs to the process-wide table, so the caller gets a heap copy of its
    // own, to be released with free.
    return strdup(version);
}

int zuvLewisburgSATARAIDController::computeControllerStatus(ZUV_RESOURCE_STATE& state,
                                                            ZUV_RESOURCE_HEALTH& health)
{
    if (!portsSorted) {
        // The controller has four ports: the four lowest host numbers are kept, a shorter
        // list keeps what it has. The records were built from the paths, one for one, so
        // after the same sort position i of both lists names the same host.
        std::vector<std::string> paths = getPortVector();
        // Both lists are worked on as copies, because the originals are cleared before the kept
        // ports are put back.
        std::vector<zuvStorageControllerPortInfo> records =
            currentInventory.getControllerPortVector();
        // Hosts 7, 2, 5, 3, 6 and 4 sort to 2, 3, 4, 5, 6 and 7, of which 2 to 5 stay. A stable
        // sort leaves paths without a host number in their original order, so both lists still
        // agree there.
        std::stable_sort(paths.begin(), paths.end(),
                         [](const std::string& a, const std::string& b) {
                             return hostOrder(a) < hostOrder(b);
                         });
        std::stable_sort(
            records.begin(), records.end(),
            [](const zuvStorageControllerPortInfo& a, const zuvStorageControllerPortInfo& b) {
                return hostOrder(a.getOSInstanceName()) < hostOrder(b.getOSInstanceName());
            });
        clearPortList();
        currentInventory.clearControllerPortList();
        for (size_t i = 0; i < std::min(kControllerPorts, paths.size()); i++)
            addPort(paths[i]);
        for (size_t i = 0; i < std::min(kControllerPorts, records.size()); i++)
            currentInventory.addControllerPort(records[i]);
        // Later status computations in the same cycle skip the sort and go straight to the base
        // class.
        portsSorted = true;
    }
    return zuvStorageController::computeControllerStatus(state, health);
}

// The slot is the distance from the lowest known ATA port of the controller. With ports 3, 4, 5
// and 6 the base is 3, and a drive on port 5 gets slot 2. Gaps are kept: with ports 1, 2 and 5,
// the drive on 5 gets slot 4.
int zuvLewisburgSATARAIDController::getDiskSlotNumberFromATAPort(zuvDiskInfo& drive)
{
    // The shorter of the two lists sets the limit, so the index stays within the port records.
    const unsigned int count =
        std::min(getPortListSize(), currentInventory.getControllerPortListSize());
    // A port whose ATA number is unknown takes no part in the base.
    int base = -1;
    for (unsigned int i = 0; i < count; i++) {
        const int ata = currentInventory.getControllerPort(i).getATAPort();
        if (ata >= 0 && (base == -1 || ata < base))
            base = ata;
    }
    const int ataPort = drive.getATAPort();
    if (base >= 0 && ataPort >= 0) {
        for (unsigned int i = 0; i < count; i++) {
            // The drive's port must be one of the controller's own; a drive on another port gets
            // -1 instead of a slot computed from a foreign number.
            if (currentInventory.getControllerPort(i).getATAPort() != ataPort)
                continue;
            const int slot = ataPort - base;
            ZUV_LOG_DEBUG(kTag, "Disk %s found @ Slot [%d]; (ATA port: [%d]; ATA port base: [%d])",
                          drive.getSerialNumber().c_str(), slot, ataPort, base);
            return slot;
        }
    }
    ZUV_LOG_DEBUG(kTag, "Unable to determine disk slot # from ATA ports. (%s, %s, %s, %d, %d)",
                  drive.getSerialNumber().c_str(), drive.getModel().c_str(),
                  drive.getOSSCSILink().c_str(), ataPort, base);
    return -1;
}

// The slot goes into the drive, with -1 for unknown, while the return value reports just success
// (0) or failure (-1).
int zuvLewisburgSATARAIDController::discoverPhysicalDiskSlotNumber(zuvDiskInfo& drive)
{
    const int slot = getDiskSlotNumberFromATAPort(drive);
    drive.setSlot(slot < 0 ? -1 : slot);
    return slot < 0 ? -1 : 0;
}

// Merges the two cycles in two passes: the first walks the previous drives to find swaps, status
// changes and losses, the second walks the current drives to find arrivals. Suppressed events
// silence the reports only; inventory pushes are still requested.
void zuvLewisburgSATARAIDController::synchronizePhysicalDrivesInventory()
{
    const bool eventsEnabled = eventsEnabledFor(kZuvDriveEventsSuppressed);
    std::vector<zuvDiskInfo>& current = currentPhysicalDrives;
    std::vector<zuvDiskInfo>& previous = previousPhysicalDrives;
    char text[kEventTextSize];

    // Every drive of the last cycle: pair it, or keep it as an Offline entry. The
    // current list grows here, so drives are reached by index.
    for (size_t i = 0; i < previous.size(); i++) {
        zuvDiskInfo& p = previous[i];
        if (!hasValidLocation(p) && p.getSlot() == -1 && p.getOSSCSILink().empty()) {
            ZUV_LOG_DEBUG(kTag,
                          "Skipping disk @ index %zu due to invalid location info and SCSI "
                          "link. [%s, %d]",
                          i, p.getPhysicalLocation().c_str(), -1);
            continue;
        }
        // The scan starts at 0 because this match also accepts the SCSI link, a key zuvDriveIndex
        // does not hold.
        const long j = zuvDriveIndex::partnerOf(previous, i, current, 0, pairsWithCurrent);
        if (j >= 0) {
            // This reference stays valid because nothing is appended to the current list in this
            // branch.
            zuvDiskInfo& q = current[j];
            // An unread serial number is not taken for a swap: "A1" before and empty now is the
            // same drive, while "A1" before and "B2" now is a replacement.
            const bool sameDrive =
                q.getSerialNumber().empty() || q.getSerialNumber() == p.getSerialNumber();
            if (!sameDrive) {
                SASResourceManager::sendInventorytToTQVOnCacheBuild();
                if (eventsEnabled) {
                    reportSerialChange(p, q.getSerialNumber());
                    q.setEventInfoString("");
                }
            } else {
                // Done for the same drive only, so a replacement does not inherit the model,
                // capacity or serial number of the drive it replaced.
                keepKnownValues(q, p);
            }
            // Slot and location describe the bay rather than the drive, so a replacement takes
            // them over as well. They are filled in before the status event, which is given q.
            if (q.getSlot() == -1)
                q.setSlot(p.getSlot());
            if (!hasValidLocation(q))
                q.setPhysicalLocation(p.getPhysicalLocation());
            if (eventsEnabled)
                generateEventOnStatusChange(&q, &p);
        } else {
            zuvDiskInfo copy(p);
            ZUV_LOG_DEBUG(kTag, "%s - %s: Disk detected as offline in the current discovery cycle.",
                          p.getOSSCSILink().c_str(), p.getPhysicalLocation().c_str());
            // snprintf cuts a long link to fit the buffer and still terminates the text.
            snprintf(text, sizeof(text),
                     "Disk (SCSI link: %s) detected to be offline in the current discovery cycle.",
                     p.getOSSCSILink().c_str());
            copy.setEventInfoString(text);
            setOffline(copy);
            current.push_back(copy);
            if (eventsEnabled)
                generateEventOnStatusChange(&current.back(), &p);
        }
    }

    // Every drive of this cycle, the Offline entries included: one without a partner in
    // the last cycle is new.
    for (size_t j = 0; j < current.size(); j++) {
        zuvDiskInfo& q = current[j];
        // A SCSI link alone is not enough in this pass, because pairsWithPrevious does not compare
        // links and such a drive would look new in every cycle.
        if (!hasValidLocation(q) && q.getSlot() == -1) {
            ZUV_LOG_DEBUG(kTag, "Skipping disk @ index %zu due to invalid location info. [%s, %d]",
                          j, q.getPhysicalLocation().c_str(), -1);
            continue;
        }
        // Offline entries added above find the previous entry they were copied from and are not
        // taken for arrivals. With an empty previous list, as on a first cycle, each drive with a
        // usable key counts as new.
        if (zuvDriveIndex::partnerOf(current, j, previous, 0, pairsWithPrevious) >= 0)
            continue;
        SASResourceManager::sendInventorytToTQVOnCacheBuild();
        if (eventsEnabled) {
            // The copy keeps the drive's identity but is set to Offline and Critical, giving the
            // status comparison an earlier state to start from.
            zuvDiskInfo empty(q);
            ZUV_LOG_DEBUG(kTag,
                          "%s - %s: Detected new disk at previously-empty location in current "
                          "discovery cycle.",
                          empty.getOSSCSILink().c_str(), empty.getPhysicalLocation().c_str());
            setOffline(empty);
            // A new drive that is already running raises no event; its arrival shows only through
            // the push requested above.
            if (q.getState() != ZUV_STATE_RUNNING)
                generateEventOnStatusChange(&q, &empty);
        }
    }

    // Must stay last, since both passes read the old list. The copy includes the Offline entries,
    // so a drive that is still missing next time is paired or carried on again.
    previous = current;
}
