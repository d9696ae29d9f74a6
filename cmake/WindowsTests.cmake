# The tests of the Windows build: the portable core's tests and the win32
# adapters' own, with GoogleTest built from its sources by the same compiler.
# The x86-64 tests run under a headless Wine (cmake/wine-run.sh); 32-bit Wine
# is not part of the set-up, so the x86 build is compiled and linked only.

set(TW_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
if(NOT TW_TESTS)
  return()
endif()
if(NOT EXISTS ${TW_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(NOTICE "GoogleTest sources not found in ${TW_GTEST_SOURCE_DIR}: the tests are left out "
                 "(apt-get install googletest)")
  return()
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${TW_GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)

add_executable(tw_win_tests
  tests/ApplyReplacementsTest.cpp
  tests/CodePageTest.cpp
  tests/DecodeSpecialCharsTest.cpp
  tests/LineListTest.cpp
  tests/ListFileTest.cpp
  tests/PrefilterTest.cpp
  tests/ReplaceAllTest.cpp
  tests/WriteBehindTest.cpp
  tests/win32/WinAdaptersTest.cpp
  tests/win32/WinCodePageTest.cpp
  tests/win32/WinEndToEndTest.cpp
  tests/win32/WinTestUtil.cpp)
target_include_directories(tw_win_tests PRIVATE tests)
target_link_libraries(tw_win_tests PRIVATE twprogram gtest gtest_main)
set_target_properties(tw_win_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(tw_win_tests Tauschwerk)

enable_testing()
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set_target_properties(tw_win_tests PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_SOURCE_DIR}/cmake/wine-run.sh;${CMAKE_BINARY_DIR}")
  include(GoogleTest)
  gtest_discover_tests(tw_win_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 120)
  # Files without a mark in other ANSI code pages: Wine takes the code page
  # from the locale, which cmake/wine-run.sh sets from TW_WINE_LOCALE.
  foreach(pair ru_RU.UTF-8:1251 el_GR.UTF-8:1253 ja_JP.UTF-8:932)
    string(REPLACE ":" ";" parts ${pair})
    list(GET parts 0 locale)
    list(GET parts 1 acp)
    add_test(NAME WinAnsiCodePage${acp}
      COMMAND tw_win_tests --gtest_filter=WinAnsiCodePage.*:WinCodePages.TheAnsiCodePageDecides)
    set_tests_properties(WinAnsiCodePage${acp} PROPERTIES TIMEOUT 120
      ENVIRONMENT "TW_WINE_LOCALE=${locale};TW_EXPECT_ACP=${acp}")
  endforeach()
endif()
