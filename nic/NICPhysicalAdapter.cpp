#include "nic/NICPhysicalAdapter.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "engine/zuvCommonTypes.h"
#include "foundation/Logger.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvUtils.h"
#include "hwaccess/physloc.h"
#include "hwaccess/zuvPhyLoc.h"

namespace {

constexpr const char* kTag = "NIC_CTRL";
constexpr const char* kDetailsFile = "/opt/kvo/zuv/data/zuv_nicAddDetails.txt";
constexpr const char* kNoLocation = "FFFFFFFFFFFFFFFF";
constexpr size_t kNameMax = 32;

using Pipe = std::unique_ptr<FILE, int (*)(FILE*)>;

Pipe openPipe(const std::string& command)
{
    return Pipe(popen(command.c_str(), "r"), pclose);
}

// The whole output of a command, read in pieces of at most 511 bytes.
std::string readAll(FILE* pipe)
{
    std::string text;
    char piece[512];
    size_t n;
    while ((n = fread(piece, 1, sizeof(piece) - 1, pipe)) > 0)
        text.append(piece, n);
    return text;
}

void removeDetailsFile()
{
    unlink(zuvHostRoot::map(kDetailsFile).c_str());
}

bool isBlank(const std::string& text)
{
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

// Part numbers by adapter description, tested in order: the description must hold
// the vendor word and one of the model tokens. The numbers are placeholders for the
// server maker's spare-part numbers.
struct PartNumberRule {
    const char* vendor;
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

bool NICPhysicalAdapter::isSafeInterfaceName(const std::string& name)
{
    if (name.empty() || name.size() > kNameMax)
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.' || c == ':' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool NICPhysicalAdapter::parseFirmwareOutput(const std::string& output, std::string& firmware)
{
    if (output.empty())
        return true;
    size_t colon = output.find(':');
    if (colon == std::string::npos)
        return false;
    size_t start = colon + 2;
    // "Firmware Version:" right at a line end has no value.
    if (start > output.size() || output[colon + 1] == '\n' || output[colon + 1] == '\r') {
        firmware.clear();
        return true;
    }
    size_t end = output.find_first_of("\r\n", start);
    firmware = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

bool NICPhysicalAdapter::parseCableOutput(const std::string& output, std::string& cable)
{
    cable.clear();
    if (output.empty())
        return true;
    size_t colon = output.find(':');
    if (colon == std::string::npos)
        return false;
    size_t start = colon + 2;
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
    return isBlank(cable) ? kStatusUndetermined : kStatusLinkUp;
}

int NICPhysicalAdapter::parseSpeed(const std::string& text, bool& ok)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = strtol(begin, &end, 10);
    ok = end != begin && errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
    if (!ok)
        return 0;
    return value < 0 ? 0 : static_cast<int>(value);
}

void NICPhysicalAdapter::getFWVersion(std::string intfName, std::string& firmware)
{
    if (!isSafeInterfaceName(intfName)) {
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
    } // pclose waits for the command to end

    Pipe grep = openPipe("grep \"Firmware Version\" " + zuvHostRoot::quoted(kDetailsFile));
    if (!grep) {
        ZUV_LOG_ERROR(kTag, "Error occurred in identifying fw version.");
        return;
    }
    std::string output = readAll(grep.get());
    if (!parseFirmwareOutput(output, firmware))
        ZUV_LOG_ERROR(kTag, "Error occurred in identifying fw version.");
}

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
    for (const PartNumberRule& rule : kPartNumberRules) {
        if (description.find(rule.vendor) == std::string::npos)
            continue;
        for (const char* token : rule.tokens) {
            if (token != nullptr && description.find(token) != std::string::npos)
                return rule.partNumber;
        }
    }
    return std::string();
}

int NICPhysicalAdapter::discoverPhyAdapterInventory(PhyAdapterInventory& record,
                                                    std::vector<std::string> row)
{
    if (row.size() < 10) {
        ZUV_LOG_ERROR(kTag, "Skipping adapter row of %zu columns.", row.size());
        return -1;
    }
    const std::string& name = row[0];
    const std::string& pciAddress = row[1];
    const std::string& linkText = row[4];

    // The name goes into a command line: anything but a plain interface name could
    // change what the shell runs.
    if (!isSafeInterfaceName(name)) {
        ZUV_LOG_ERROR(kTag, "Skipping adapter with unsafe name [%.64s].", name.c_str());
        return -1;
    }

    std::string location = kNoLocation;
    std::string geoID = zuvUtils::getGeoIDStr(pciAddress);
    if (geoID == "NotAvailable") {
        geoID.clear();
    } else {
        std::vector<std::string> ids = zuvUtils::getGeoIDInfo(pciAddress);
        if (ids.size() >= 3) {
            if (ids[2] == "00") {
                // Embedded on the system board: the PCI function tells the ports apart.
                size_t dot = pciAddress.find('.');
                std::string port = (dot == std::string::npos) ? "" : pciAddress.substr(dot + 1);
                location = zuvPhyLoc::getPhyLoc(ids, chassis_lan, port);
            } else {
                location = zuvPhyLoc::getPhyLoc(ids, pcie_slot, "NA");
            }
        }
    }

    std::string firmware;
    getFWVersion(name, firmware);

    ZUV_LOG_DEBUG(kTag, "Getting adapter status for %s", name.c_str());
    std::vector<char> link(linkText.begin(), linkText.end());
    link.push_back('\0');
    int status = get_adapter_status(link.data());

    int stateIndex = ZUV_STATE_OTHER;
    int healthIndex = ZUV_HEALTH_UNKNOWN;
    switch (status) {
    case kStatusLinkUp:
        stateIndex = ZUV_STATE_RUNNING;
        healthIndex = ZUV_HEALTH_OK;
        break;
    case kStatusLinkUnknown:
        stateIndex = ZUV_STATE_FAILED;
        healthIndex = ZUV_HEALTH_CRITICAL;
        break;
    case kStatusLinkDown:
        stateIndex = ZUV_STATE_DOWN;
        healthIndex = ZUV_HEALTH_UNKNOWN;
        break;
    default:
        break;
    }

    bool speedOk = true;
    int speed = parseSpeed(row[5], speedOk);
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
    record.setSerialNumber("");
    record.setLinkStatus(linkText);
    return 0;
}
