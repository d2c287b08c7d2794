zuv_add_test(zuv_msginfra_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/zuvMsgInfra_test.cpp
    LIBS zuv_msginfra zuv_foundation)
