# GoogleTest for the tests, the same target names in every build:
# GTest::gtest and GTest::gtest_main. Natively the system's package; cross,
# Debian's googletest sources built with the project's own toolchain, and the
# tests listed under the emulator when ctest runs rather than at build time.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
else()
  set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  if(NOT EXISTS "${GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No GoogleTest sources in ${GOOGLETEST_SOURCE_DIR} (Debian: apt-get install googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory("${GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  foreach(name gtest gtest_main)
    if(NOT TARGET GTest::${name})
      add_library(GTest::${name} ALIAS ${name})
    endif()
  endforeach()

  # The test programs cannot run at build time here; ctest lists them
  # through the emulator just before it runs them.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

  # Listing waits five seconds, and a wine prefix's first start takes longer,
  # so the prefix is made once, here.
  if(CMAKE_CROSSCOMPILING_EMULATOR AND WINE_PREFIX AND NOT EXISTS "${WINE_PREFIX}/system.reg")
    message(STATUS "Creating the wine prefix ${WINE_PREFIX}")
    execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
                    RESULT_VARIABLE wineboot_result OUTPUT_QUIET ERROR_QUIET)
    # The registry reaches the prefix's files when wineserver ends.
    execute_process(COMMAND env "WINEPREFIX=${WINE_PREFIX}" wineserver -w)
    if(NOT wineboot_result EQUAL 0 OR NOT EXISTS "${WINE_PREFIX}/system.reg")
      message(WARNING "wineboot could not create ${WINE_PREFIX}: the first tests may time out")
    endif()
  endif()
endif()

include(GoogleTest)
