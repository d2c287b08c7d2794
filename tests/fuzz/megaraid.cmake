# Vendor library answers as the MegaRAID back-end decodes them.
zuv_add_fuzzer(fuzz_storelib_answers
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_storelib_answers.cpp
            ${CMAKE_SOURCE_DIR}/megaraid/zuvStoreLibInterface.cpp
    LIBS zuv_foundation ${CMAKE_DL_LIBS})
