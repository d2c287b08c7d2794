#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "nic/PhyAdapterInventory.h"

// Turns one row of the NIC list into an adapter record: adds the firmware version
// and cable type from the adapter's own details, the state and health, the physical
// location from the PCI slot GeoID map and the part number. Also reads adapter facts
// from the operating system directly (sysfs, socket requests, lspci). Holds no state
// but the descriptor get_ethtool_info keeps.
class NICPhysicalAdapter {
public:
    // Adapter status codes of get_adapter_status.
    enum {
        kStatusLinkUp = 1,
        kStatusLinkUnknown = 2,
        kStatusLinkDown = 3,
        kStatusUndetermined = 4,
    };

    // row: the ten columns of one NIC-list row. 0 when the record was filled; -1 when
    // the row is not to be kept (too few columns, or an interface name that is not
    // safe to put on a command line).
    int discoverPhyAdapterInventory(PhyAdapterInventory& record, std::vector<std::string> row);
    // Firmware text of the adapter's details; firmware is left unchanged on failure.
    // Leaves the details in the work file for get_adapter_status.
    void getFWVersion(std::string intfName, std::string& firmware);
    // Status 1..4 from the link text and the cable line of the work file, which it
    // removes on every path.
    int get_adapter_status(char* linkText);
    // Part number of an adapter description; empty when no rule matches.
    std::string getPartNumValue(std::string description);

    // Readers of the operating system's own view of an adapter.

    // Link speed in Mbps from sysfs; 0 when it cannot be read or is unknown.
    int getSpeedMbps(char* intfName);
    // "XX:XX:XX:XX:XX:XX" in upper case; empty on failure.
    std::string getMACAddress(std::string intfName);
    // Entry names of the interface directory, sorted; empty when it cannot be read.
    std::vector<std::string> discoverEthDir();
    // (firmware version, state name, health name, bus info). The state and health come
    // from the interface's flags; empty strings when no socket can be opened.
    std::tuple<std::string, std::string, std::string, std::string> get_ethtool_info(char* intfName);
    // (product name, serial number) from the device's lspci listing; empty when unknown.
    std::pair<std::string, std::string> get_lspci_info(std::string pciAddress);
    // (PCI description, physical location) of a PCI address.
    std::tuple<std::string, std::string> getOemValues(std::string pciAddress);

    // The parsing steps, free of commands and files.

    // True for a name that may go into a sysfs path or an interface request: 1 to 15
    // characters, no '/', not "." or "..".
    static bool isPathAndIoctlSafeInterfaceName(const std::string& name);
    // True for "dddd:bb:dd.f" in hexadecimal with 4 to 8 domain digits (device below
    // 20h, function 0 to 7).
    static bool isValidPciAddress(const std::string& address);
    // Value of a "Name: value" tool line: the text from two characters after the first
    // ':' up to a final line end; empty without ':' or without anything after it.
    static std::string cutToolValue(const std::string& text);

    // True for a name that may go into a shell command line: 1 to 32 letters, digits,
    // '_', '.', ':' or '-'.
    static bool isShellSafeInterfaceName(const std::string& name);
    // output: the matching "Firmware Version" lines. False when it holds no ':';
    // firmware is set only when the output is not empty and holds one.
    static bool parseFirmwareOutput(const std::string& output, std::string& firmware);
    // output: the matching "Cable " lines. False when it is not empty and holds no
    // ':'; otherwise cable is the text after ": " to the end, line ends included.
    static bool parseCableOutput(const std::string& output, std::string& cable);
    // Status from the link text (whole, any case) and the cable value.
    static int classifyLink(const std::string& linkText, const std::string& cable);
    // Decimal speed with leading blanks and a sign; negative gives 0. ok is false
    // (and the result 0) for text without a number or out of the 32-bit range.
    static int parseSpeed(const std::string& text, bool& ok);
};
