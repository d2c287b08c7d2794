#include "fc/FCResourceManager.h"

// The adapters the Fibre Channel manager recognises by their PCI subsystem ids. The
// rows below are placeholders (subsystem vendor FC00h), standing in for the product's
// own adapter list, which replaces them row for row; the layout and the lookups do not
// change with it.
namespace {

constexpr uint32_t kPlaceholderVendor = 0xFC00;

constexpr uint32_t key(uint32_t subsystemDevice)
{
    return kPlaceholderVendor | (subsystemDevice << 16);
}

} // namespace

const FcaHbaModel gFcaHbaList[] = {
    {key(0x0101), 7, "FC16-2P", 0x01, "Fibre Channel 16Gb 2-port HBA"},
    {key(0x0102), 7, "FC16-1P", 0x01, "Fibre Channel 16Gb 1-port HBA"},
    {key(0x0201), 7, "FC32-2P", 0x02, "Fibre Channel 32Gb 2-port HBA"},
    {key(0x0202), 7, "FC32-4P", 0x02, "Fibre Channel 32Gb 4-port HBA"},
    {key(0x0401), 6, "FC8-2P", 0x03, "Fibre Channel 8Gb 2-port HBA"},
    {key(0x0301), 8, "CNA10-2P", 0x10, "Converged Network Adapter 10Gb 2-port"},
    {key(0x0302), 8, "CNA25-2P", 0x10, "Converged Network Adapter 25Gb 2-port"},
    {key(0x0303), 8, "VAMO10-2", 0x11, "Vamo 10Gb 2-port Adapter"},
    // Listed without a full name.
    {key(0x0501), 8, "FC16-MEZ", 0x01, ""},
};
const size_t gFcaHbaListCount = sizeof(gFcaHbaList) / sizeof(gFcaHbaList[0]);

const FcaHbaPartNumber FcaHbaPartNum[] = {
    {key(0x0101), "FC1602-0001"}, {key(0x0102), "FC1601-0001"}, {key(0x0201), "FC3202-0001"},
    {key(0x0301), "CN1002-0001"}, {key(0x0302), "CN2502-0001"},
};
const size_t FcaHbaPartNumCount = sizeof(FcaHbaPartNum) / sizeof(FcaHbaPartNum[0]);
