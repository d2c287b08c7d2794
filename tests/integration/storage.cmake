# Storage end to end: the simulated vendor library's firmware events through the real
# daemon to the TQV simulator.
zuv_add_test(megaraid_events_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/megaraid_events_test.cpp
    LABELS integration)
foreach(dep zuv zuvTqvSim zuv_sim_storelib)
    if(TARGET ${dep})
        add_dependencies(megaraid_events_test ${dep})
    endif()
endforeach()
# Two drives in one bay: the storage rebuilds push no more often than with one.
zuv_add_test(shared_bay_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_bay_test.cpp
    LABELS integration)
foreach(dep zuv zuvTqvSim zuv_sim_storelib)
    if(TARGET ${dep})
        add_dependencies(shared_bay_test ${dep})
    endif()
endforeach()
