# The pipe functions and event classification (shared with zuvCli) and the request server.
list(APPEND ZUV_MSGINFRA_SOURCES ${CMAKE_CURRENT_LIST_DIR}/zuvMsgInfra.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zuvDocumentCheck.cpp)
list(APPEND ZUV_ENGINE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/zuvServer.cpp)
