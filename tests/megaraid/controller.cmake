# The MegaRAID controller, drive and volume discovery and the factory, against the
# simulated vendor library and the default simulated host.
zuv_add_test(zuvMegaRAIDController_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zuvMegaRAIDController_test.cpp
    LIBS libzuv
    LABELS threads)
add_dependencies(zuvMegaRAIDController_test zuv_sim_storelib)
set_target_properties(zuvMegaRAIDController_test PROPERTIES
    BUILD_RPATH ${CMAKE_BINARY_DIR}/sim/storelib)
# The vendor library is opened from libzuv; the test program's own run path (as an
# old-style RPATH, which the loader also searches for libraries that libzuv opens)
# finds the simulated one.
target_link_options(zuvMegaRAIDController_test PRIVATE -Wl,--disable-new-dtags)
