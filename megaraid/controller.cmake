# The MegaRAID controller, its drive and volume discovery, and the factory that
# registers itself with the storage registry while the library loads.
list(APPEND ZUV_MEGARAID_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/zuvMegaRAIDController.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/zuvMegaRAIDControllerFactory.cpp)
