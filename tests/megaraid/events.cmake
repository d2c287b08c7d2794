# Event registration, the notification callback and the firmware-event rules.
zuv_add_test(zuvMegaRAIDEventRules_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zuvMegaRAIDEventRules_test.cpp
    LIBS libzuv)
