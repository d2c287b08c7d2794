/*
 * Fills the default disk query table with the hardware access functions and opens device nodes
 * through the host root mapping.
 */
#include "storage/zuvDiskQueries.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/zuvHostRoot.h"
#include "hwaccess/scsi_info.h"

namespace {

int openMapped(const char* path, int flags)
{
    return open(zuvHostRoot::map(path).c_str(), flags | O_CLOEXEC);
}

} // namespace

// Entries are positional and must follow the struct's member order; several share a signature, so
// swapping two would still compile.
const zuvDiskQueries zuvDefaultDiskQueries = {
    openMapped,
    close,
    get_ScsiGeneric,
    get_DiskModel,
    get_DiskVendor,
    get_sas_DiskRev,
    is_direct_access_block_device,
    get_unit_sn_from_sysfs_vpd_pg80,
    get_unit_sn_from_sysfs_inquiry,
    get_BlockSize,
    get_scsi_transport_protocol,
    get_ata_identify_device_info,
    get_scsi_disk_medium_rotation_rate,
    get_sas_ssd_wear,
    get_sas_temp,
    get_unit_temp,
    get_sas_health,
    get_sata_ssd_wear,
    get_sata_temp,
    get_sata_health,
};
