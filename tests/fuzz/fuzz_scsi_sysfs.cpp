// Writes the input as a disk's sysfs copies of its INQUIRY data and VPD pages 80h and
// 83h, and reads the serial numbers and the durable name from them.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hwaccess/scsi_info.h"
#include "tests/support/testRoot.h"

namespace {

zuvtest::TestRoot& root()
{
    static zuvtest::TestRoot r;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes((const char*)data, size);
    root().write("/sys/class/scsi_device/0:0:0:0/device/vpd_pg80", bytes);
    root().write("/sys/class/scsi_device/0:0:0:0/device/inquiry", bytes);
    root().write("/sys/block/sda/device/vpd_pg83", bytes);

    char* s = get_unit_sn_from_sysfs_vpd_pg80("0:0:0:0");
    if (s && strlen(s) >= size)
        __builtin_trap();
    free(s);
    s = get_unit_sn_from_sysfs_inquiry("0:0:0:0");
    if (s && strlen(s) > 20)
        __builtin_trap();
    free(s);
    s = get_durableName_from_block_vpd_pg83("sda");
    if (!s || strlen(s) > 32)
        __builtin_trap();
    free(s);
    return 0;
}
