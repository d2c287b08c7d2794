# The RAID vendor library boundary: loading, commands, snapshots, value mappings.
list(APPEND ZUV_MEGARAID_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zuvStoreLibInterface.cpp)
