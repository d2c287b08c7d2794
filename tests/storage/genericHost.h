#pragma once

#include <map>
#include <string>
#include <vector>

#include "storage/zuvDiskQueries.h"
#include "tests/support/testRoot.h"

namespace storagetest {

// A host root laid out as sysfs shows SCSI hosts and SCSI devices under a PCI function:
// "/sys/class/scsi_host/hostN" and "/sys/class/scsi_device/H:C:T:L" are relative links
// into "/sys/devices/pci0000:00/...", and each disk's generic node is a file "/dev/sgN".
class GenericHost {
public:
    struct Disk {
        std::string name = ""; // H:C:T:L
        std::string pci = "";  // PCI function of the controller, "0000:00:17.0"
        std::string port = ""; // folder between the function and the host, "ata3"; "" for none
        std::string sg = "";   // generic node, "sg0"; "" for none
        std::string vendor = "SEAGATE ";
        std::string model = "ZUV-SAS-HDD-600";
        std::string rev = "C003";
        std::string type = "0";
        std::string serial80 = "";  // unit serial page text; "" for no page
        std::string serialInq = ""; // inquiry serial (20 characters); "" for no inquiry data
        std::string blocks = "";    // block count text; "" for no block device
    };

    // A SCSI host of the controller at pci; state "" leaves no state attribute.
    void addHost(int number, const std::string& pci, const std::string& port,
                 const std::string& state, const std::string& procName = "ahci");
    void addDisk(const Disk& disk);
    // The disk leaves the SCSI device class (its device folder stays).
    void removeDisk(const std::string& name);
    // Rewrites one attribute of a disk's device folder.
    void setDiskAttribute(const Disk& disk, const std::string& attribute,
                          const std::string& content);
    // The slot map: one PCI function with its GeoID text, loaded as the daemon loads it.
    void slotMap(const std::string& pci, const std::string& geoID);

    std::string hostPath(int number) const;
    const zuvtest::TestRoot& root() const { return m_root; }

    // Bytes of a unit serial page and of inquiry data carrying a serial number.
    static std::string vpdPage80(const std::string& serial);
    static std::string inquiryData(const std::string& serial);

private:
    void link(const std::string& target, const std::string& at) const;
    std::string deviceDir(const Disk& disk) const;

    zuvtest::TestRoot m_root;
};

// Replies of one disk's generic node to the descriptor queries.
struct DriveReplies {
    int protocol = 6; // SAS
    int rotation = 0x1C20;
    std::vector<unsigned char> identify; // empty: IDENTIFY fails
    int sasWear = 0;
    std::vector<unsigned char> sasTemperature; // empty: no page
    int unitTemperature = -1;
    int sasHealth = 0;
    int sataWear = 0;
    std::vector<unsigned char> sataTemperature; // empty: no page
    int sataHealth = 0;
};

// While it lives, the controllers' descriptor queries answer from `replies` (by device
// path, "/dev/sg0"), and every descriptor opened and closed through the table is
// counted. Opening maps the path onto the host root like the real table, so a missing
// fixture node fails as a missing device would. The sysfs queries stay the real ones.
class ScriptedDisks {
public:
    ScriptedDisks();
    ~ScriptedDisks();
    ScriptedDisks(const ScriptedDisks&) = delete;
    ScriptedDisks& operator=(const ScriptedDisks&) = delete;

    std::map<std::string, DriveReplies> replies;
    int openErrno = 0; // not 0: every open fails with this error
    int opened = 0;
    int closed = 0;
    // Descriptors opened and not yet closed.
    std::map<int, std::string> open;

    // Descriptor queries asked, as "query /dev/sgN", in order.
    std::vector<std::string> asked;
};

// 512 bytes of IDENTIFY DEVICE data with these texts and words.
std::vector<unsigned char> identifyData(const std::string& serial, const std::string& firmware,
                                        const std::string& model, uint16_t sataCapabilities,
                                        uint16_t majorVersion, uint16_t rotationRate);
// A SCSI temperature log page with the current and reference temperatures.
std::vector<unsigned char> sasTemperaturePage(int current, int reference);
// A Device Statistics temperature page with valid current and maximum temperatures.
std::vector<unsigned char> sataTemperaturePage(int current, int maximum);

} // namespace storagetest
