# The IPMI transport and the TQV command transfer.
list(APPEND ZUV_ENGINE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/zuvipmi.cpp)
