# Ethernet adapters: the NIC-list table, the adapter details (firmware and cable
# lines, link text, speed) and the link monitor's datagrams with the readers' tool
# lines. Engine calls are the recording fakes of the unit tests.
zuv_add_fuzzer(fuzz_nic_list
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_nic_list.cpp
    LIBS zuv_nic zuv_engine_fakes zuv_test_engine zuv_nic_test_hwaccess zuv_foundation)
zuv_add_fuzzer(fuzz_nic_get
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_nic_get.cpp
    LIBS zuv_nic zuv_engine_fakes zuv_test_engine zuv_nic_test_hwaccess zuv_foundation)
zuv_add_fuzzer(fuzz_nic_netlink
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_nic_netlink.cpp
    LIBS zuv_nic zuv_engine_fakes zuv_test_engine zuv_nic_test_hwaccess zuv_foundation)
