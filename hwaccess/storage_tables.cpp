// The supported storage controllers and drives. These tables are the product's data:
// the drive rows are placeholders until the maker's product list is filled in here.

#include "hwaccess/storage_utils.h"

const storage_hba_entry_t gStorageHbaList[MAX_STORAGE_HBA_LIST] = {
    {0x28268086, 0, "", 1, "Intel C600/X79 series chipset SATA RAID Controller"},
    {0x005D1000, 0, "9380-8e", 2,
     "9361-4i LSI00415 (SGL) LP MD2 4 1 x SFF-8643 PCIe 3.0 x8 LSI SAS3108 1GB LSICVM02 "
     "Controller"},
};

// Placeholder rows: {model as the drive reports it (at most 16 characters, the width
// the RAID library reports), part number, description}.
const storage_drive_entry_t gStorageDriveList[MAX_STORAGE_DRIVE_LIST] = {
    {"ZUV-SAS-HDD-600", "PN-ZUV-0001", "Placeholder: 600 GB SAS 12Gb/s 10K RPM HDD"},
    {"ZUV-SAS-HDD-1T2", "PN-ZUV-0002", "Placeholder: 1.2 TB SAS 12Gb/s 10K RPM HDD"},
    {"ZUV-SAS-HDD-2T4", "PN-ZUV-0003", "Placeholder: 2.4 TB SAS 12Gb/s 10K RPM HDD"},
    {"ZUV-SAS-SSD-400", "PN-ZUV-0004", "Placeholder: 400 GB SAS 12Gb/s SSD"},
    {"ZUV-SAS-SSD-800", "PN-ZUV-0005", "Placeholder: 800 GB SAS 12Gb/s SSD"},
    {"ZUV-SAS-SSD-1T6", "PN-ZUV-0006", "Placeholder: 1.6 TB SAS 12Gb/s SSD"},
    {"ZUV-SATA-HDD-1T", "PN-ZUV-0007", "Placeholder: 1 TB SATA 6Gb/s 7.2K RPM HDD"},
    {"ZUV-SATA-HDD-2T", "PN-ZUV-0008", "Placeholder: 2 TB SATA 6Gb/s 7.2K RPM HDD"},
    {"ZUV-SATA-HDD-4T", "PN-ZUV-0009", "Placeholder: 4 TB SATA 6Gb/s 7.2K RPM HDD"},
    {"ZUV-SATA-SSD-240", "PN-ZUV-0010", "Placeholder: 240 GB SATA 6Gb/s SSD"},
    {"ZUV-SATA-SSD-480", "PN-ZUV-0011", "Placeholder: 480 GB SATA 6Gb/s SSD"},
    {"ZUV-SATA-SSD-960", "PN-ZUV-0012", "Placeholder: 960 GB SATA 6Gb/s SSD"},
    {"ZUV-SATA-SSD-1T9", "PN-ZUV-0013", "Placeholder: 1.92 TB SATA 6Gb/s SSD"},
    {"ZUV-NLSAS-HDD-4T", "PN-ZUV-0014", "Placeholder: 4 TB NL-SAS 12Gb/s 7.2K RPM HDD"},
    {"ZUV-NLSAS-HDD-8T", "PN-ZUV-0015", "Placeholder: 8 TB NL-SAS 12Gb/s 7.2K RPM HDD"},
    {"ZUV-M2-SSD-240", "PN-ZUV-0016", "Placeholder: 240 GB SATA M.2 boot SSD"},
    {"ZUV-M2-SSD-480", "PN-ZUV-0017", "Placeholder: 480 GB SATA M.2 boot SSD"},
};
