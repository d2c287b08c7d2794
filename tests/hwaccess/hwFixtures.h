#pragma once

// Builders of binary device data for the hardware access tests: PCI configuration
// space, PCI VPD, SMBIOS tables and a physical memory image holding them.

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace zuvtest {
class TestRoot;
}

namespace hwfix {

using Bytes = std::vector<uint8_t>;
using Keywords = std::vector<std::pair<std::string, std::string>>;

struct Cap {
    uint8_t id;
    uint8_t at; // offset in the configuration space
};

// 256 bytes of type-0 configuration space with the capabilities chained in order. A
// PCI Express capability (10h) reports the link width (x1, x4, ...) in its status.
Bytes pciConfig(uint16_t vendor, uint16_t device, uint8_t revision, uint32_t classCode,
                const std::vector<Cap>& caps, unsigned linkWidth = 0);

// Identifier string, read-only resource (with a correct "RV" checksum keyword at its
// end when withChecksum), read-write resource when rw is not empty, end tag.
Bytes vpd(const std::string& name, const Keywords& ro, const Keywords& rw = {},
          bool withChecksum = true);

struct SmbRecord {
    uint8_t type;
    uint16_t handle;
    Bytes formatted; // the formatted area after the four header bytes
    std::vector<std::string> strings;
};

// The records and an end-of-table record.
Bytes smbTable(const std::vector<SmbRecord>& records);
// Record layouts the lookups read.
SmbRecord smbSlot(uint16_t handle, const std::string& designation, uint16_t slotId, uint8_t bus);
SmbRecord smbOnboard(uint16_t handle, const std::string& designation, uint8_t instance, uint8_t bus,
                     uint8_t device, uint8_t function);
SmbRecord smbOemDevice(uint16_t handle, uint16_t of, const std::string& name);
SmbRecord smbOemFirmware(uint16_t handle, uint16_t of, const std::string& version);
// A 31-byte 2.x entry point with valid checksums.
Bytes smbEntryPoint(uint8_t major, uint8_t minor, uint16_t tableLength, uint32_t tableAddress,
                    uint16_t records);

// Writes a physical memory image of `size` bytes (zeros elsewhere) with each blob at
// its offset.
void writeImage(const zuvtest::TestRoot& root, const std::string& targetPath, size_t size,
                const std::vector<std::pair<size_t, Bytes>>& blobs);

std::string asText(const Bytes& b);

} // namespace hwfix
