# Tests of the vendor library boundary, against the simulated library.
set(ZUV_STORELIB_SOURCE ${CMAKE_SOURCE_DIR}/megaraid/zuvStoreLibInterface.cpp)

add_executable(storelib_probe storelib_probe.cpp ${ZUV_STORELIB_SOURCE})
target_link_libraries(storelib_probe PRIVATE zuv_foundation ${CMAKE_DL_LIBS})

zuv_add_test(zuvStoreLibInterface_test
    SOURCES zuvStoreLibInterface_test.cpp ${ZUV_STORELIB_SOURCE}
    LIBS zuv_foundation ${CMAKE_DL_LIBS}
    LABELS threads)
add_dependencies(zuvStoreLibInterface_test storelib_probe zuv_sim_storelib
                 zuv_sim_storelib_noentry)
