/*
 * Lays out Fibre Channel hosts as files and symlinks under a test root, in the shape of sysfs. The
 * FcRoot constructor writes the config, the slot list and empty class directories; the add
 * functions then create device directories and link them into /sys/class. Tests can change a port
 * state later and count the log lines written since a mark. The PCI tree is a global list, so
 * scanPciTree replaces it and the destructor frees it, which keeps one test's devices out of the
 * next.
 */
#include "tests/fc/fcSupport.h"

#include <filesystem>
#include <sstream>

#include "foundation/Logger.h"
#include "foundation/zuvUtils.h"
#include "hwaccess/utils_pci.h"
#include "tests/support/engineFakes.h"

namespace fs = std::filesystem;

namespace fctest {

const char* const kNativeAddress = "0000:3b:00.0";
const char* const kConvergedAddress = "0000:5e:00.0";
// The slot list has this address too, but with a description that yields no location.
const char* const kUnslottedAddress = "0000:af:00.0";

namespace {

// The next pointer is read before its node is destroyed. The list ends as null, so a second call
// does nothing.
void freePciTree()
{
    while (pci_root != nullptr) {
        pci_node* next = pci_root->next;
        pci_node_destroy(pci_root);
        pci_root = next;
    }
}

// substr throws when the start lies past the end. The check returns an empty text instead for a
// log that is shorter than its mark.
std::string textAfter(const std::string& text, size_t mark)
{
    return mark < text.size() ? text.substr(mark) : std::string();
}

// One block of the PCI list: the address as heading and again as a field, closed by a blank line.
std::string slotEntry(const std::string& address, const std::string& description)
{
    return address + "\n   Address: " + address +
           "\n   Segment: 0x0000\n   Slot Description: " + description + "\n\n";
}

} // namespace

FcRoot::FcRoot(int refreshSeconds)
{
    zuvtest::useSimulatedTools();
    m_root.copyTree("sim/hosts/default");
    m_root.mkdirs("/opt/kvo/zuv/data");
    // The refresh interval is written as quoted text, not as a JSON number.
    m_root.write("/etc/config/kvo/zuv/zuv.conf",
                 "{\"EnableResources\": [\"All\"], \"LoggingLevel\": \"Info\",\n"
                 " \"EnableDebugLog\": \"true\",\n"
                 " \"CacheRefreshInSeconds\": {\"FibreChannelDevices\": \"" +
                     std::to_string(refreshSeconds) +
                     "\"},\n"
                     " \"ZUVLogLocation\": \"/var/log/zuv/zuv.log\",\n"
                     " \"DebugLogLocation\": \"/var/log/zuv/zuv-debug.log\"}\n");
    m_root.write("/simhost/localcli/hardware-pci-list.txt",
                 slotEntry(kNativeAddress, "r001i05s02") +
                     slotEntry(kConvergedAddress, "r001i05s04") +
                     slotEntry(kUnslottedAddress, "Chassis slot 0; function 0"));
    // With these in place, a test without hosts scans empty directories instead of missing ones.
    m_root.mkdirs("/sys/class/fc_host");
    m_root.mkdirs("/sys/class/scsi_host");
    // Both calls come last, when the config file and the slot list are already in the root.
    Logger::getInstance();
    zuvUtils::initGeoIDMap();
}

FcRoot::~FcRoot()
{
    freePciTree();
}

// targetPath is where the link is placed; target is the text it holds, which resolves from the
// link's own directory. create_symlink throws if the name exists, so the same host can't be added
// twice.
void FcRoot::link(const std::string& targetPath, const std::string& target) const
{
    fs::path at(m_root.at(targetPath));
    std::error_code ec;
    fs::create_directories(at.parent_path(), ec);
    fs::create_symlink(target, at);
}

// The host goes below its PCI device and is linked from /sys/class, so the resolved link contains
// the PCI address. An empty id, name or state writes no file, which is how tests model a missing
// attribute.
void FcRoot::addNativeHost(const NativeHost& host) const
{
    const std::string name = "host" + std::to_string(host.number);
    const std::string device = "/sys/devices/pci0000:3a/0000:3a:00.0/" + host.address;
    const std::string hostDir = device + "/" + name;
    if (!host.subsystemVendor.empty())
        m_root.write(device + "/subsystem_vendor", host.subsystemVendor + "\n");
    if (!host.subsystemDevice.empty())
        m_root.write(device + "/subsystem_device", host.subsystemDevice + "\n");
    m_root.mkdirs(hostDir + "/scsi_host/" + name);
    // For host2, three steps up from host2/scsi_host/host2 reach the PCI device directory, and the
    // name then leads back down to the host directory.
    link(hostDir + "/scsi_host/" + name + "/device", "../../../" + name);
    for (const auto& attribute : host.scsiAttributes)
        m_root.write(hostDir + "/scsi_host/" + name + "/" + attribute.first,
                     attribute.second + "\n");
    const std::string fcDir = hostDir + "/fc_host/" + name;
    m_root.mkdirs(fcDir);
    m_root.write(fcDir + "/speed", "16 Gbit\n");
    m_root.write(fcDir + "/supported_speeds", "4 Gbit, 8 Gbit, 16 Gbit\n");
    m_root.write(fcDir + "/symbolic_name", "FC16-2P FW:v8.05.61 DVR:v12.8.0\n");
    if (!host.nodeName.empty())
        m_root.write(fcDir + "/node_name", host.nodeName + "\n");
    if (!host.portName.empty())
        m_root.write(fcDir + "/port_name", host.portName + "\n");
    if (!host.portState.empty())
        m_root.write(fcDir + "/port_state", host.portState + "\n");
    link("/sys/class/scsi_host/" + name, "../../devices/pci0000:3a/0000:3a:00.0/" + host.address +
                                             "/" + name + "/scsi_host/" + name);
    link("/sys/class/fc_host/" + name,
         "../../devices/pci0000:3a/0000:3a:00.0/" + host.address + "/" + name + "/fc_host/" + name);
}

// Builds two separate branches: the PCI function with its VPD and network interface, and the host
// below the virtual VLAN interface. Their names tie them together: eth5.200 belongs to eth5, so a
// test that changes one has to change the other.
void FcRoot::addConvergedHost(const ConvergedHost& host) const
{
    const std::string name = "host" + std::to_string(host.number);
    const std::string parent = "pci0000:5d/0000:5d:00.0/";
    const std::string device = "/sys/devices/" + parent + host.address;
    m_root.write(device + "/vendor", "0x1077\n");
    m_root.write(device + "/device", "0x8030\n");
    m_root.write(device + "/subsystem_vendor", host.subsystemVendor + "\n");
    m_root.write(device + "/subsystem_device", host.subsystemDevice + "\n");
    m_root.write(device + "/class", "0x020000\n");
    // Copies the byte range, because VPD contains zero bytes that would end a C string.
    m_root.write(device + "/vpd", std::string(host.vpd.begin(), host.vpd.end()));
    m_root.mkdirs(device + "/net/" + host.interface);
    link(device + "/net/" + host.interface + "/device", "../../../" + host.address);
    link("/sys/class/net/" + host.interface,
         "../../devices/" + parent + host.address + "/net/" + host.interface);
    // scanPciTree starts from this directory, so the link is what brings the device into the tree.
    link("/sys/bus/pci/devices/" + host.address, "../../../devices/" + parent + host.address);

    const std::string hostDir = "/sys/devices/virtual/net/" + host.vlan + "/ctlr_0/" + name;
    m_root.mkdirs(hostDir + "/scsi_host/" + name);
    const std::string fcDir = hostDir + "/fc_host/" + name;
    m_root.mkdirs(fcDir);
    if (!host.nodeName.empty())
        m_root.write(fcDir + "/node_name", host.nodeName + "\n");
    if (!host.portName.empty())
        m_root.write(fcDir + "/port_name", host.portName + "\n");
    if (!host.portState.empty())
        m_root.write(fcDir + "/port_state", host.portState + "\n");
    const std::string relative = "../../devices/virtual/net/" + host.vlan + "/ctlr_0/" + name;
    link("/sys/class/scsi_host/" + name, relative + "/scsi_host/" + name);
    link("/sys/class/fc_host/" + name, relative + "/fc_host/" + name);
}

// An empty text removes the file to make the state unreadable. The error code keeps a failed
// removal from throwing.
void FcRoot::setPortState(int number, const std::string& text) const
{
    std::string path =
        m_root.at("/sys/class/fc_host/host" + std::to_string(number) + "/port_state");
    std::error_code ec;
    if (text.empty())
        fs::remove(path, ec);
    else
        m_root.write("/sys/class/fc_host/host" + std::to_string(number) + "/port_state",
                     text + "\n");
}

// Frees the earlier tree first, so it can be called again. Devices added after the scan need
// another call.
void FcRoot::scanPciTree()
{
    freePciTree();
    pci_root = pci_node_create();
    pci_node_scan(pci_root, "/sys/bus/pci/devices");
}

// Joins the main and the debug log, each from its own mark.
std::string FcRoot::logs() const
{
    return textAfter(zuvtest::readFile(m_root.at("/var/log/zuv/zuv.log")), m_mainMark) +
           textAfter(zuvtest::readFile(m_root.at("/var/log/zuv/zuv-debug.log")), m_debugMark);
}

void FcRoot::markLogs()
{
    m_mainMark = zuvtest::readFile(m_root.at("/var/log/zuv/zuv.log")).size();
    m_debugMark = zuvtest::readFile(m_root.at("/var/log/zuv/zuv-debug.log")).size();
}

// Counts lines, not hits: a line that has the text twice counts once, while a message in both logs
// counts twice.
int FcRoot::countLogLines(const std::string& text) const
{
    std::istringstream in(logs());
    std::string line;
    int count = 0;
    while (std::getline(in, line))
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// Builds a VPD image: a name block, a block of keywords and the end tag. Keywords need two
// characters, and since each length is stored in one byte, the name and the values may have at
// most 255.
std::vector<unsigned char> vpd(const std::string& name,
                               const std::vector<std::pair<std::string, std::string>>& keywords)
{
    // The length is little-endian. "Converged Network Adapter" has 25 characters, which gives
    // 0x82, 0x19, 0x00.
    std::vector<unsigned char> bytes = {0x82, static_cast<unsigned char>(name.size()), 0};
    bytes.insert(bytes.end(), name.begin(), name.end());
    std::vector<unsigned char> fields;
    for (const auto& k : keywords) {
        fields.push_back(static_cast<unsigned char>(k.first[0]));
        fields.push_back(static_cast<unsigned char>(k.first[1]));
        fields.push_back(static_cast<unsigned char>(k.second.size()));
        fields.insert(fields.end(), k.second.begin(), k.second.end());
    }
    bytes.push_back(0x90);
    // Low byte first. PN with CN1002 alone takes 2 + 1 + 6 = 9 bytes, so the length is 0x09, 0x00.
    bytes.push_back(static_cast<unsigned char>(fields.size() & 0xff));
    bytes.push_back(static_cast<unsigned char>(fields.size() >> 8));
    bytes.insert(bytes.end(), fields.begin(), fields.end());
    bytes.push_back(0x78); // end tag
    return bytes;
}

} // namespace fctest
