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
foreach(t zuvJsonAggregator_test zuvEventDelivery_test zuvIPMIDBService_test)
    zuv_add_test(${t}
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
        LIBS zuv_core_test_fakes
        LABELS threads)
    add_dependencies(${t} zuvTqvSim)
endforeach()

# The real minute-long periods, with a longer time limit than the other unit tests.
add_executable(zuvAggregatorPeriod_test ${CMAKE_CURRENT_LIST_DIR}/zuvAggregatorPeriod_test.cpp)
target_link_libraries(zuvAggregatorPeriod_test PRIVATE zuv_core_test_fakes zuv_test_support
                      GTest::gtest GTest::gtest_main)
add_dependencies(zuvAggregatorPeriod_test zuvTqvSim)
foreach(name InventoryPeriod.PushesAgainWhenThePeriodRunsOut
             DoorBellPeriod.FirstReadComesOneIntervalAfterTheStart)
    add_test(NAME ${name} COMMAND zuvAggregatorPeriod_test --gtest_filter=${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 150 LABELS "unit;threads;slow"
                         ENVIRONMENT "${ZUV_TEST_ENV}")
endforeach()
