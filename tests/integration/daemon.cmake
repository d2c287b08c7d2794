# The daemon end to end: real zuv and zuvCli, the TQV simulator, the simulated
# vendor library.
add_library(zuv_syslog_capture SHARED ${CMAKE_SOURCE_DIR}/tests/support/syslogCapture.c)
set_target_properties(zuv_syslog_capture PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/support)
zuv_add_test(daemon_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/daemon_test.cpp LABELS integration)
foreach(dep zuv zuvCli zuvTqvSim zuv_sim_storelib zuv_syslog_capture)
    if(TARGET ${dep})
        add_dependencies(daemon_test ${dep})
    endif()
endforeach()
# The staged install runs the same cmake.
target_compile_definitions(daemon_test PRIVATE ZUV_CMAKE_COMMAND="${CMAKE_COMMAND}")
zuv_add_test(faults_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/faults_test.cpp LABELS integration threads)
foreach(dep zuv zuvCli zuvTqvSim zuv_sim_storelib)
    if(TARGET ${dep})
        add_dependencies(faults_test ${dep})
    endif()
endforeach()
