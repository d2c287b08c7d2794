#include "fc/FCResourceManager.h"

// Part numbers of the adapters by their PCI subsystem ids. The rows below are
// placeholders (subsystem vendor FC00h), standing in for the product's own part-number
// list, which replaces them row for row; the layout and the lookup do not change with
// it. The model table beside it is generated (FCAdapterModels.cpp).
namespace {

constexpr uint32_t kPlaceholderVendor = 0xFC00;

constexpr uint32_t key(uint32_t subsystemDevice)
{
    return kPlaceholderVendor | (subsystemDevice << 16);
}

} // namespace

const FcaHbaPartNumber FcaHbaPartNum[] = {
    {key(0x0101), "FC1602-0001"}, {key(0x0102), "FC1601-0001"}, {key(0x0201), "FC3202-0001"},
    {key(0x0301), "CN1002-0001"}, {key(0x0302), "CN2502-0001"},
};
const size_t FcaHbaPartNumCount = sizeof(FcaHbaPartNum) / sizeof(FcaHbaPartNum[0]);
