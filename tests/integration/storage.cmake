# Storage end to end through the real daemon and the simulated vendor library: its
# firmware events reach the TQV (megaraid_events_test); two drives in one bay push no
# more often than one (shared_bay_test).
foreach(test megaraid_events_test shared_bay_test)
    zuv_add_test(${test}
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp
        LABELS integration)
    foreach(dep zuv zuvTqvSim zuv_sim_storelib)
        if(TARGET ${dep})
            add_dependencies(${test} ${dep})
        endif()
    endforeach()
endforeach()
