# Location codec decoder and renderer, and the sysfs text and number readers.
zuv_add_fuzzer(fuzz_physloc SOURCES fuzz_physloc.cpp LIBS zuv_hwaccess zuv_foundation)
zuv_add_fuzzer(fuzz_sysfs SOURCES fuzz_sysfs.cpp LIBS zuv_hwaccess zuv_foundation)
# VPD keywords and SMBIOS structure tables as read from a device.
zuv_add_fuzzer(fuzz_vpd SOURCES fuzz_vpd.cpp LIBS zuv_hwaccess zuv_foundation)
zuv_add_fuzzer(fuzz_smbios SOURCES fuzz_smbios.cpp LIBS zuv_hwaccess zuv_foundation)
