# Event registration, the notification callback and the firmware-event rules.
zuv_add_test(zuvMegaRAIDEventRules_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zuvMegaRAIDEventRules_test.cpp
    LIBS libzuv)

# Against the simulated library on the default host; the library's own thread
# delivers the notifications.
zuv_add_test(zuvSASLSIEvent_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zuvSASLSIEvent_test.cpp
    LIBS libzuv
    LABELS threads)
add_dependencies(zuvSASLSIEvent_test zuv_sim_storelib)
