# The IPMI transport against a scripted controller and against the TQV simulator.
zuv_add_test(zuvipmi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/zuvipmi_test.cpp LIBS libzuv
             LABELS threads)
if(TARGET zuvTqvSim)
    # Every test that starts the simulator through zuv_test_support needs it built.
    add_dependencies(zuv_test_support zuvTqvSim)
endif()
