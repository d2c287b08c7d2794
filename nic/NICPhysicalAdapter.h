#pragma once

#include <string>
#include <vector>

#include "nic/PhyAdapterInventory.h"

// Turns one row of the NIC list into an adapter record: adds the firmware version
// and cable type from the adapter's own details, the state and health, the physical
// location from the PCI slot GeoID map and the part number. Holds no state.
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

    // The parsing steps, free of commands and files.

    // True for a name of 1 to 32 letters, digits, '_', '.', ':' or '-'.
    static bool isSafeInterfaceName(const std::string& name);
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
