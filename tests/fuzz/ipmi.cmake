# Controller answers as the IPMI transport decodes them (frames, transfer responses,
# door-bell text).
zuv_add_fuzzer(fuzz_ipmi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ipmi.cpp ${CMAKE_SOURCE_DIR}/engine/zuvipmi.cpp
    LIBS zuv_foundation)
