# Engine core: shared types, manager contract and factory, aggregator, event
# delivery, door-bell monitor and job manager.
list(APPEND ZUV_ENGINE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/zuvCommonTypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zuvResourceManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zuvFactory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zuvEvent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zuvEventHandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zuvJsonAggregator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zuvIPMIDBService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zuvJobManager.cpp
)
