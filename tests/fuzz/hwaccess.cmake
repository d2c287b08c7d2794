# Location codec decoder and renderer, and the sysfs text and number readers.
zuv_add_fuzzer(fuzz_physloc SOURCES fuzz_physloc.cpp LIBS zuv_hwaccess zuv_foundation)
zuv_add_fuzzer(fuzz_sysfs SOURCES fuzz_sysfs.cpp LIBS zuv_hwaccess zuv_foundation)
# VPD keywords and SMBIOS structure tables as read from a device.
zuv_add_fuzzer(fuzz_vpd SOURCES fuzz_vpd.cpp LIBS zuv_hwaccess zuv_foundation)
zuv_add_fuzzer(fuzz_smbios SOURCES fuzz_smbios.cpp LIBS zuv_hwaccess zuv_foundation)
# Device replies to the SCSI and ATA pass-through readers and their page parsers, and
# the sysfs copies of a disk's INQUIRY data and VPD pages.
zuv_add_fuzzer(fuzz_scsi_info SOURCES fuzz_scsi_info.cpp LIBS zuv_hwaccess zuv_foundation)
zuv_add_fuzzer(fuzz_scsi_sysfs SOURCES fuzz_scsi_sysfs.cpp LIBS zuv_hwaccess zuv_foundation)
