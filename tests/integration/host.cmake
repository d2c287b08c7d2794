# The daemon with the host manager on the default simulated host.
zuv_add_test(host_integration_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_test.cpp
    LIBS zuv_foundation
    LABELS integration)
add_dependencies(host_integration_test zuv zuvTqvSim)
