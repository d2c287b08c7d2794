zuv_add_test(zuv_msginfra_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/zuvMsgInfra_test.cpp
    LIBS zuv_msginfra zuv_foundation
    LABELS threads)
if(TARGET zuv_core_test_fakes)
    zuv_add_test(zuv_server_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/zuvServer_test.cpp
        LIBS zuv_core_test_fakes
        LABELS threads)
    foreach(dep zuvTqvSim zuvCli)
        if(TARGET ${dep})
            add_dependencies(zuv_server_test ${dep})
        endif()
    endforeach()
endif()
