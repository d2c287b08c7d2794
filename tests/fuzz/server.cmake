zuv_add_fuzzer(fuzz_server_packet
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_server_packet.cpp
    LIBS libzuv)
zuv_add_fuzzer(fuzz_cli_document
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cli_document.cpp
    LIBS zuvcli_objs zuv_msginfra zuv_foundation)
