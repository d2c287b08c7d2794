#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testRoot.h"

// Fixture trees of the Fibre Channel manager's tests: SCSI and Fibre Channel hosts in
// sysfs with relative links into a PCI device tree, as the kernel lays them out.
namespace fctest {

// A native adapter: the SCSI host hangs below its own PCI function.
struct NativeHost {
    NativeHost(int n, std::string pci) : number(n), address(std::move(pci)) {}
    int number;
    std::string address;                               // PCI function, e.g. "0000:3b:00.0"
    std::string subsystemVendor = "0x10df";            // empty: no attribute
    std::string subsystemDevice = "0xe300";            // empty: no attribute
    std::map<std::string, std::string> scsiAttributes; // scsi_host attribute -> text
    std::string nodeName = "0x20000000000000a1";       // empty: no attribute
    std::string portName = "0x10000000000000a1";       // empty: no attribute
    std::string portState = "Online";                  // empty: no attribute
};

// A converged adapter: the SCSI host hangs below a VLAN interface of a network port,
// whose PCI function carries the VPD.
struct ConvergedHost {
    ConvergedHost(int n, std::string pci) : number(n), address(std::move(pci)) {}
    int number;
    std::string address; // the network port's PCI function
    std::string interface = "eth4";
    std::string vlan = "eth4.100";
    std::string subsystemVendor = "0x1077";
    std::string subsystemDevice = "0x0246";
    std::vector<unsigned char> vpd;
    std::string nodeName = "0x20000000000000b1";
    std::string portName = "0x20010000000000b1";
    std::string portState = "Online";
};

// A host root with the default simulated host, file log sinks with debug lines, the
// logger created on it and the PCI slot map read from a slot list of its own.
class FcRoot {
public:
    // refreshSeconds: the "FibreChannelDevices" refresh interval of the configuration.
    explicit FcRoot(int refreshSeconds = 30);
    ~FcRoot();
    zuvtest::TestRoot& root() { return m_root; }

    void addNativeHost(const NativeHost& host) const;
    void addConvergedHost(const ConvergedHost& host) const;
    // Writes (empty text: removes) the port_state attribute of a host.
    void setPortState(int number, const std::string& text) const;
    // A symbolic link below the root; target is relative.
    void link(const std::string& targetPath, const std::string& target) const;
    // Builds the PCI device tree from the root's "/sys/bus/pci/devices".
    void scanPciTree();

    // The log lines written since the root was made or since the last markLogs.
    std::string logs() const;
    int countLogLines(const std::string& text) const;
    void markLogs();

private:
    zuvtest::TestRoot m_root;
    size_t m_mainMark = 0;
    size_t m_debugMark = 0;
};

// VPD bytes: an identifier string, then a read-only resource with the keywords.
std::vector<unsigned char> vpd(const std::string& name,
                               const std::vector<std::pair<std::string, std::string>>& keywords);

// The GeoIDs of the root's PCI slot list.
extern const char* const kNativeAddress;    // in slot r001i05s02
extern const char* const kConvergedAddress; // in slot r001i05s04
extern const char* const kUnslottedAddress; // not in the list

} // namespace fctest
