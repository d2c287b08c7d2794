# Engine core: shared types, factory, event document (single-threaded), and the
# threaded aggregator, event delivery, door-bell monitor and job manager.
set(ZUV_CORE_TEST_LIBS libzuv)

add_library(zuv_core_test_fakes STATIC ${CMAKE_CURRENT_LIST_DIR}/coreFakes.cpp)
target_link_libraries(zuv_core_test_fakes PUBLIC zuv_common zuv_test_support libzuv)

zuv_add_test(zuvCoreTypes_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/zuvCoreTypes_test.cpp
    LIBS zuv_core_test_fakes)
zuv_add_test(zuvEventDocument_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/zuvEventDocument_test.cpp
    LIBS zuv_core_test_fakes)
zuv_add_test(zuvJobManager_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/zuvJobManager_test.cpp
    LIBS zuv_core_test_fakes
    LABELS threads)
