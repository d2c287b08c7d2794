/*
 * Builds an adapter record from one NIC-list row and answers separate questions about an interface
 * or PCI device. For a row, discoverPhyAdapterInventory has getFWVersion write the adapter's
 * details to one fixed work file, and get_adapter_status then takes the cable line from that file
 * and removes it. The two calls therefore belong together, in that order, and must not be mixed
 * with those for another adapter. The direct readers in the second half leave that file alone and
 * ask sysfs, the kernel or lspci. Both halves share classifyLink, statusIndexes and locationOf, so
 * their state names and location codes follow the same rules.
 */
#include "nic/NICPhysicalAdapter.h"

#include <errno.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <mutex>

#include "engine/zuvCommonTypes.h"
#include "foundation/Logger.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvUtils.h"
#include "hwaccess/physloc.h"
#include "hwaccess/utils.h"
#include "hwaccess/zuvPhyLoc.h"

namespace {

constexpr const char* kTag = "NIC_CTRL";
constexpr const char* kDetailsFile = "/opt/kvo/zuv/data/zuv_nicAddDetails.txt";
// Stands for the location when the PCI address has no geo ID or yields fewer than three location
// ids.
constexpr const char* kNoLocation = "FFFFFFFFFFFFFFFF";
// Limit for names on a command line only; sysfs paths and interface requests are held to the
// shorter IFNAMSIZ.
constexpr size_t kNameMax = 32;

using Pipe = std::unique_ptr<FILE, int (*)(FILE*)>;

// The pipe closes itself through closeShellCommand when it leaves its scope. A null pointer skips
// that deleter, so callers only have to test for it.
Pipe openPipe(const std::string& command)
{
    return Pipe(zuvUtils::openShellCommand(command), zuvUtils::closeShellCommand);
}

// The whole output of a command, read in pieces of at most pieceBytes bytes.
std::string readAll(FILE* pipe, size_t pieceBytes = 511)
{
    std::string text;
    char piece[512];
    // Keeps fread inside the buffer whatever size a caller asks for.
    if (pieceBytes > sizeof(piece))
        pieceBytes = sizeof(piece);
    size_t n;
    // fread gives 0 at the end and on an error alike, so a failed read returns the text gathered
    // so far.
    while ((n = fread(piece, 1, pieceBytes, pipe)) > 0)
        text.append(piece, n);
    return text;
}

// Text of a fixed-size, possibly unterminated character field.
template <size_t N> std::string fieldText(const char (&field)[N])
{
    // strnlen stops at N, so a field filled to its last byte without a terminator is not read past
    // its end.
    return std::string(field, strnlen(field, N));
}

// State and health display indexes of an adapter status.
void statusIndexes(int status, int& stateIndex, int& healthIndex)
{
    switch (status) {
    case NICPhysicalAdapter::kStatusLinkUp:
        stateIndex = ZUV_STATE_RUNNING;
        healthIndex = ZUV_HEALTH_OK;
        break;
    // A link reported as unknown ranks worse than one that is down: it shows as failed and
    // critical, while a down link only has unknown health.
    case NICPhysicalAdapter::kStatusLinkUnknown:
        stateIndex = ZUV_STATE_FAILED;
        healthIndex = ZUV_HEALTH_CRITICAL;
        break;
    case NICPhysicalAdapter::kStatusLinkDown:
        stateIndex = ZUV_STATE_DOWN;
        healthIndex = ZUV_HEALTH_UNKNOWN;
        break;
    // Takes kStatusUndetermined and any code outside the enum. Both outputs are thus set on every
    // path, and callers may pass uninitialised variables.
    default:
        stateIndex = ZUV_STATE_OTHER;
        healthIndex = ZUV_HEALTH_UNKNOWN;
        break;
    }
}

// Location code of a PCI address from its location ids {rack, U position, slot}.
std::string locationOf(const std::string& pciAddress, const std::vector<std::string>& ids)
{
    // The slot in ids[2] is read next, so a shorter list has to leave here.
    if (ids.size() < 3)
        return kNoLocation;
    if (ids[2] == "00") {
        // Embedded on the system board: the PCI function tells the ports apart.
        size_t dot = pciAddress.find('.');
        // For 0000:02:00.1 the port is "1"; an address without a dot gives an empty port.
        std::string port = (dot == std::string::npos) ? "" : pciAddress.substr(dot + 1);
        return zuvPhyLoc::getPhyLoc(ids, chassis_lan, port);
    }
    // The PCI function is not passed on for a slot, so the ports of one card with equal ids ask
    // for the same location.
    return zuvPhyLoc::getPhyLoc(ids, pcie_slot, "NA");
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void removeDetailsFile()
{
    // The result is ignored because the file need not exist.
    unlink(zuvHostRoot::map(kDetailsFile).c_str());
}

bool isBlank(const std::string& text)
{
    // Empty text counts as blank too. Line ends must count because parseCableOutput leaves them in
    // the cable value.
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

// One value of an lspci listing: the lines of listing that grep finds for pattern, cut as
// a tool value; empty when nothing matched. False when the command cannot be started.
// label names the value in the messages.
bool lspciValue(const std::string& listing, const char* pattern, const char* label,
                std::string& value)
{
    // The pattern goes between double quotes in the shell line without escaping, so it has to be
    // fixed text from the code.
    Pipe pipe = openPipe(listing + " | grep \"" + pattern + "\"");
    if (!pipe) {
        ZUV_LOG_DEBUG(kTag, "File pointer returns null value while obtaining %s", label);
        return false;
    }
    // The 39 bytes bound one read, not the value: readAll goes on until the output ends.
    std::string text = readAll(pipe.get(), 39);
    // No match is not a failure: value keeps what the caller had in it and the result is still
    // true.
    if (text.empty())
        ZUV_LOG_DEBUG(kTag, "Unable to obtain the %s", label);
    else
        value = NICPhysicalAdapter::cutToolValue(text);
    return true;
}

// Part numbers by adapter description, tested in order: the description must hold
// the vendor word and one of the model tokens. The numbers are placeholders for the
// server maker's spare-part numbers.
struct PartNumberRule {
    const char* vendor;
    // A null entry marks an unused second place, which the lookup skips. "X710" is not a substring
    // of "XL710", so a rule covering both needs both tokens.
    const char* tokens[2];
    const char* partNumber;
};

constexpr PartNumberRule kPartNumberRules[] = {
    {"Mellanox", {"ConnectX-4", nullptr}, "900001-001"},
    {"Intel", {"X710", "XL710"}, "900002-001"},
    {"Intel", {"X550", nullptr}, "900003-001"},
    {"Broadcom", {"BCM57414", nullptr}, "900004-001"},
    {"Intel", {"I350", nullptr}, "900005-001"},
    {"Intel", {"E810", nullptr}, "900006-001"},
};

} // namespace

bool NICPhysicalAdapter::isShellSafeInterfaceName(const std::string& name)
{
    if (name.empty() || name.size() > kNameMax)
        return false;
    for (char c : name) {
        // Lists what is allowed, so blanks, quotes, '$', ';' and other characters with a meaning
        // to the shell are refused.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.' || c == ':' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool NICPhysicalAdapter::parseFirmwareOutput(const std::string& output, std::string& firmware)
{
    // No matching line is not an error; firmware keeps the caller's value.
    if (output.empty())
        return true;
    size_t colon = output.find(':');
    if (colon == std::string::npos)
        return false;
    // Skips the colon and the one blank expected after it.
    size_t start = colon + 2;
    // "Firmware Version:" right at a line end has no value.
    if (start > output.size() || output[colon + 1] == '\n' || output[colon + 1] == '\r') {
        firmware.clear();
        return true;
    }
    // Only the first matching line counts. "Firmware Version: 1.2\n" has its colon at 16, so start
    // is 18, end is 21 and the three characters "1.2" remain.
    size_t end = output.find_first_of("\r\n", start);
    firmware = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

bool NICPhysicalAdapter::parseCableOutput(const std::string& output, std::string& cable)
{
    // Cleared before any test, so unlike firmware above, an earlier value does not survive a
    // failure.
    cable.clear();
    if (output.empty())
        return true;
    size_t colon = output.find(':');
    if (colon == std::string::npos)
        return false;
    size_t start = colon + 2;
    // substr throws for a start beyond the end. "Cable Type:" has 11 characters and its colon at
    // 10, so start is 12 and cable stays empty.
    if (start <= output.size())
        cable = output.substr(start);
    return true;
}

int NICPhysicalAdapter::classifyLink(const std::string& linkText, const std::string& cable)
{
    if (strcasecmp(linkText.c_str(), "down") == 0)
        return kStatusLinkDown;
    if (strcasecmp(linkText.c_str(), "unknown") == 0)
        return kStatusLinkUnknown;
    if (strcasecmp(linkText.c_str(), "up") == 0)
        return kStatusLinkUp;
    // Any other link text leaves the decision to the cable: a reported cable type counts as link
    // up, a blank one as undetermined.
    return isBlank(cable) ? kStatusUndetermined : kStatusLinkUp;
}

int NICPhysicalAdapter::parseSpeed(const std::string& text, bool& ok)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would spoil
    // the test below.
    errno = 0;
    long value = strtol(begin, &end, 10);
    // An end equal to begin means no digits were found. The INT bounds matter where long is wider
    // than int. Text after the number is accepted: "1000 Mbps" gives 1000.
    ok = end != begin && errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
    if (!ok)
        return 0;
    // "-1" is a readable number, so it gives 0 with ok still true.
    return value < 0 ? 0 : static_cast<int>(value);
}

void NICPhysicalAdapter::getFWVersion(std::string intfName, std::string& firmware)
{
    if (!isShellSafeInterfaceName(intfName)) {
        ZUV_LOG_ERROR(kTag, "Skipping firmware lookup of adapter with unsafe name [%.64s].",
                      intfName.c_str());
        return;
    }
    // The command appends: a file left by an interrupted run must not be read first.
    removeDetailsFile();
    std::string getCommand = "localcli network nic get -n " + zuvHostRoot::shellQuote(intfName) +
                             " >> " + zuvHostRoot::quoted(kDetailsFile);
    {
        Pipe get = openPipe(getCommand);
        if (!get) {
            ZUV_LOG_ERROR(kTag, "Error occurred in identifying fw version.");
            return;
        }
    } // closing waits for the command to end

    // A grep without a match gives empty output, which parseFirmwareOutput accepts, so an adapter
    // that reports no firmware logs no error.
    Pipe grep = openPipe("grep \"Firmware Version\" " + zuvHostRoot::quoted(kDetailsFile));
    if (!grep) {
        ZUV_LOG_ERROR(kTag, "Error occurred in identifying fw version.");
        return;
    }
    std::string output = readAll(grep.get());
    if (!parseFirmwareOutput(output, firmware))
        ZUV_LOG_ERROR(kTag, "Error occurred in identifying fw version.");
}

// Without a work file grep prints nothing to the pipe, the cable stays empty and the link text
// alone decides the status.
int NICPhysicalAdapter::get_adapter_status(char* linkText)
{
    std::string cable;
    {
        Pipe grep = openPipe("grep \"Cable \" " + zuvHostRoot::quoted(kDetailsFile));
        if (!grep) {
            ZUV_LOG_ERROR(kTag, "Error occurred in identifying status.");
            removeDetailsFile();
            return kStatusUndetermined;
        }
        std::string output = readAll(grep.get());
        if (!output.empty()) {
            ZUV_LOG_DEBUG(kTag, "Cable Type: %s", output.c_str());
            if (!parseCableOutput(output, cable)) {
                ZUV_LOG_ERROR(kTag, "Error occurred in identifying status of NIC.");
                // Ends the grep before its file is removed, the order the normal path gets from
                // the end of the block.
                grep.reset();
                removeDetailsFile();
                return kStatusUndetermined;
            }
        }
        ZUV_LOG_DEBUG(kTag, "Cable Type value: %s length %d", cable.c_str(),
                      static_cast<int>(cable.size()));
    }
    removeDetailsFile();
    return classifyLink(linkText != nullptr ? linkText : "", cable);
}

std::string NICPhysicalAdapter::getPartNumValue(std::string description)
{
    // The first rule that fits wins, so a narrower rule must stand before a wider one. An Intel
    // I350 description fails the X710 and X550 rules on their tokens, the Broadcom rule on its
    // vendor, and then gets 900005-001.
    for (const PartNumberRule& rule : kPartNumberRules) {
        if (description.find(rule.vendor) == std::string::npos)
            continue;
        for (const char* token : rule.tokens) {
            // The null test must come first, since find must not be given a null pointer.
            if (token != nullptr && description.find(token) != std::string::npos)
                return rule.partNumber;
        }
    }
    return std::string();
}

int NICPhysicalAdapter::discoverPhyAdapterInventory(PhyAdapterInventory& record,
                                                    std::vector<std::string> row)
{
    // Columns up to row[9] are read below. The record is first written after all checks, so a
    // refused row leaves it unchanged.
    if (row.size() < 10) {
        ZUV_LOG_ERROR(kTag, "Skipping adapter row of %zu columns.", row.size());
        return -1;
    }
    const std::string& name = row[0];
    const std::string& pciAddress = row[1];
    const std::string& linkText = row[4];

    // The name goes into a command line: anything but a plain interface name could
    // change what the shell runs.
    if (!isShellSafeInterfaceName(name)) {
        ZUV_LOG_ERROR(kTag, "Skipping adapter with unsafe name [%.64s].", name.c_str());
        return -1;
    }

    std::string location = kNoLocation;
    std::string geoID = zuvUtils::getGeoIDStr(pciAddress);
    // Without a geo ID the location keeps kNoLocation, and the PCI description below ends in a
    // blank.
    if (geoID == "NotAvailable")
        geoID.clear();
    else
        location = locationOf(pciAddress, zuvUtils::getGeoIDInfo(pciAddress));

    std::string firmware;
    getFWVersion(name, firmware);

    ZUV_LOG_DEBUG(kTag, "Getting adapter status for %s", name.c_str());
    // get_adapter_status takes a writable char pointer, so the text is copied and given its own
    // terminator.
    std::vector<char> link(linkText.begin(), linkText.end());
    link.push_back('\0');
    // Called before getFWVersion, this would find no cable line, and the work file written
    // afterwards would stay behind.
    int status = get_adapter_status(link.data());

    int stateIndex;
    int healthIndex;
    statusIndexes(status, stateIndex, healthIndex);

    bool speedOk = true;
    int speed = parseSpeed(row[5], speedOk);
    // An unreadable speed does not drop the row; the record gets speed 0.
    if (!speedOk)
        ZUV_LOG_DEBUG(kTag, "Error occurred in identifying the speed");

    record.setIntfName(name);
    record.setDeviceName(name);
    record.setSpeed(speed);
    record.setMACAddress(row[7]);
    record.setPCIDescription("PCI " + pciAddress + " " + geoID);
    record.setFirmVersion(firmware);
    record.setState(zuvResourceStateMap[stateIndex]);
    record.setHealth(zuvResourceHealthMap[healthIndex]);
    record.setPhyLocation(location);
    record.setNICModel(row[9]);
    record.setPartNumber(getPartNumValue(row[9]));
    // This path does not look up a serial number; get_lspci_info is the method that reads one.
    record.setSerialNumber("");
    // Stores the row's own wording, not the classified status, so it can differ from the state set
    // above.
    record.setLinkStatus(linkText);
    return 0;
}

// ----------------------------------------------------------------- readers

bool NICPhysicalAdapter::isPathAndIoctlSafeInterfaceName(const std::string& name)
{
    // IFNAMSIZ counts the terminator. The memcpy calls below copy size() + 1 bytes into ifr_name
    // and depend on this limit.
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..")
        return false;
    // A slash would lead to another path, and an embedded zero byte would cut the name short once
    // it is used as a C string.
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool NICPhysicalAdapter::isValidPciAddress(const std::string& address)
{
    // A domain of 4 to 8 digits: those above FFFFh number the functions behind a
    // volume-management domain, such as 10000:01:00.0.
    static const char kBusDeviceFunction[] = ":hh:dh.f";
    size_t domain = address.find(':');
    // The pattern has 8 characters. In 0000:3b:00.1 the first colon is at 4 and the size is 12, so
    // 12 - 4 matches.
    if (domain == std::string::npos || domain < 4 || domain > 8 ||
        address.size() - domain != sizeof(kBusDeviceFunction) - 1)
        return false;
    for (size_t i = 0; i < domain; ++i) {
        if (!isHex(address[i]))
            return false;
    }
    for (size_t i = domain; i < address.size(); ++i) {
        char c = address[i];
        bool ok;
        // 'h' takes any hex digit, 'd' only 0 or 1, which keeps the device below 20h, and 'f'
        // takes 0 to 7. Colons and the dot stand for themselves.
        switch (kBusDeviceFunction[i - domain]) {
        case 'h':
            ok = isHex(c);
            break;
        case 'd':
            ok = c == '0' || c == '1';
            break;
        case 'f':
            ok = c >= '0' && c <= '7';
            break;
        default:
            ok = c == kBusDeviceFunction[i - domain];
            break;
        }
        if (!ok)
            return false;
    }
    return true;
}

std::string NICPhysicalAdapter::cutToolValue(const std::string& text)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return std::string();
    // "Product Name:\n" has its colon at 12 and size 14: start is 14, end drops to 13, and the
    // value is empty.
    size_t start = colon + 2;
    size_t end = text.size();
    if (end > 0 && text[end - 1] == '\n')
        --end;
    // "Product Name:" with nothing after it has no value.
    if (start >= end)
        return std::string();
    // Only the last line end was dropped, so when grep matched several lines the later ones stay
    // in the value.
    return text.substr(start, end - start);
}

int NICPhysicalAdapter::getSpeedMbps(char* intfName)
{
    // A null name becomes empty text, which the check below refuses.
    std::string name = intfName != nullptr ? intfName : "";
    if (!isPathAndIoctlSafeInterfaceName(name)) {
        ZUV_LOG_DEBUG(kTag, "Refusing the speed of an interface named [%.64s].", name.c_str());
        return 0;
    }
    char path[255];
    snprintf(path, sizeof(path), "/sys/class/net/%s/speed", name.c_str());
    // The test below also looks at the low 16 bits alone: 65535 counts as unknown, while 100000
    // (186A0h, low half 86A0h) passes.
    unsigned int speed = get_sysfs_uint(path);
    // Unreadable, or the driver's "unknown" (-1 and its kin).
    if (speed == 0xFFFFFFFFU || (speed & 0xFFFFU) == 0xFFFFU)
        return 0;
    return static_cast<int>(speed);
}

std::string NICPhysicalAdapter::getMACAddress(std::string intfName)
{
    if (!isPathAndIoctlSafeInterfaceName(intfName)) {
        ZUV_LOG_DEBUG(kTag, "Refusing the MAC address of an interface named [%.64s].",
                      intfName.c_str());
        return std::string();
    }
    // The socket only serves as a handle for the request; nothing is sent. SOCK_CLOEXEC keeps it
    // out of programs started meanwhile.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        // Saved at once, because later calls may change errno.
        int err = errno;
        ZUV_LOG_DEBUG(kTag, "Socket call to obtain MAC address of the ethernet device failed: %s",
                      strerror(err));
        return std::string();
    }
    struct ifreq request;
    memset(&request, 0, sizeof(request));
    memcpy(request.ifr_name, intfName.c_str(), intfName.size() + 1);
    request.ifr_hwaddr.sa_family = AF_INET;
    if (ioctl(fd, SIOCGIFHWADDR, &request) < 0) {
        int err = errno;
        ZUV_LOG_DEBUG(kTag,
                      "ioctl call failed while obtaining MAC address of the ethernet device: %s",
                      strerror(err));
        close(fd);
        return std::string();
    }
    close(fd);
    // Read as unsigned, since a negative char would be widened and print as FFFFFFxx instead of
    // two digits.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    // Six pairs of digits, five colons and the terminator make 18.
    char text[18];
    snprintf(text, sizeof(text), "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", b[0], b[1], b[2], b[3], b[4],
             b[5]);
    return text;
}

std::vector<std::string> NICPhysicalAdapter::discoverEthDir()
{
    ZUV_LOG_DEBUG(kTag, "Discovering ethernet instances list");
    std::vector<std::string> names;
    // No filter is applied here, so callers must pick out the interfaces they want.
    zuvUtils::dirList("/sys/class/net/", names);
    return names;
}

std::tuple<std::string, std::string, std::string, std::string>
NICPhysicalAdapter::get_ethtool_info(char* intfName)
{
    // One socket for the life of the process, opened on first use; a failed open is
    // tried again on the next call.
    static std::mutex socketLock;
    // -1 means not open yet; read and written only under socketLock.
    static int socketFd = -1;

    std::string name = intfName != nullptr ? intfName : "";
    if (!isPathAndIoctlSafeInterfaceName(name)) {
        ZUV_LOG_DEBUG(kTag, "Refusing the driver information of an interface named [%.64s].",
                      name.c_str());
        return {};
    }
    int fd;
    {
        std::lock_guard<std::mutex> guard(socketLock);
        if (socketFd < 0) {
            socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (socketFd < 0) {
                int err = errno;
                ZUV_LOG_DEBUG(kTag, "Socket call to obtain ethtool information failed : %s",
                              strerror(err));
                return {};
            }
        }
        // The request runs on a copy outside the lock, which works because this descriptor is not
        // closed once open.
        fd = socketFd;
    }

    struct ethtool_drvinfo info;
    struct ifreq request;
    memset(&info, 0, sizeof(info));
    memset(&request, 0, sizeof(request));
    memcpy(request.ifr_name, name.c_str(), name.size() + 1);
    info.cmd = ETHTOOL_GDRVINFO;
    // The kernel writes its answer through this pointer, so info must stay alive until the ioctl
    // returns.
    request.ifr_data = reinterpret_cast<char*>(&info);
    std::string firmware;
    std::string bus;
    // A failure here is not final: firmware and bus stay empty, and the state is still read below.
    if (ioctl(fd, SIOCETHTOOL, &request) == 0) {
        firmware = fieldText(info.fw_version);
        bus = fieldText(info.bus_info);
    } else {
        int err = errno;
        ZUV_LOG_DEBUG(kTag, "ioctl call failed while obtaining firmware_version and bus_info : %s",
                      strerror(err));
    }

    // The link text comes from the interface's own flags, not from the discovery's
    // details file: a port that is up and running is "up", one that is not up, or up
    // without a carrier, is "down"; unreadable flags leave the status undetermined.
    std::string link;
    // The flags share a union with the ifr_data pointer set above, so the request is cleared and
    // the name copied again.
    memset(&request, 0, sizeof(request));
    memcpy(request.ifr_name, name.c_str(), name.size() + 1);
    if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        // ifr_flags is a signed short; the cast prevents sign extension into the upper bits. Flags
        // 1043h hold both IFF_UP (1h) and IFF_RUNNING (40h) and give "up", while 1003h gives
        // "down".
        unsigned flags = static_cast<unsigned short>(request.ifr_flags);
        link = ((flags & IFF_UP) && (flags & IFF_RUNNING)) ? "up" : "down";
    }
    int stateIndex;
    int healthIndex;
    // With no cable text, unreadable flags leave link empty and end as undetermined, which
    // statusIndexes shows as state other and health unknown.
    statusIndexes(classifyLink(link, ""), stateIndex, healthIndex);
    return std::make_tuple(firmware, zuvResourceStateMap[stateIndex],
                           zuvResourceHealthMap[healthIndex], bus);
}

std::pair<std::string, std::string> NICPhysicalAdapter::get_lspci_info(std::string pciAddress)
{
    // The address goes into a command line.
    if (!isValidPciAddress(pciAddress)) {
        ZUV_LOG_DEBUG(kTag, "Refusing the lspci listing of PCI address [%.64s].",
                      pciAddress.c_str());
        return {};
    }
    // Both lookups start from this text, so lspci runs once for each value.
    std::string listing = "lspci -vv -s " + zuvHostRoot::shellQuote(pciAddress);
    std::string product;
    std::string serial;
    // If either command cannot be started, both values are dropped. A value that is merely not
    // found stays empty beside the other.
    if (!lspciValue(listing, "Product Name", "Product Name", product) ||
        !lspciValue(listing, "Serial number", "Serial Number", serial))
        return {};
    return std::make_pair(product, serial);
}

std::tuple<std::string, std::string> NICPhysicalAdapter::getOemValues(std::string pciAddress)
{
    std::string geoID = zuvUtils::getGeoIDStr(pciAddress);
    if (geoID == "NotAvailable")
        geoID.clear();
    std::string description = "PCI " + pciAddress + " " + geoID;
    // The location is looked up even when the geo ID was not available; locationOf gives
    // kNoLocation when it receives fewer than three ids.
    return std::make_tuple(description, locationOf(pciAddress, zuvUtils::getGeoIDInfo(pciAddress)));
}
