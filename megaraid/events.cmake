# Event registration with the vendor library, the notification callback, and the
# firmware-event analysis of the MegaRAID controllers.
list(APPEND ZUV_MEGARAID_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/zuvSASLSIEvent.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/zuvLogicalDiskExtInfo.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/zuvMegaRAIDEventRules.cpp)
