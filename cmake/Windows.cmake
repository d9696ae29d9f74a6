# The Windows build: Tauschwerk.exe with the adapters of platform/win32,
# cross-built with MinGW-w64 and linked statically, so that it runs from a
# bare folder; its tests run under Wine where a 64-bit Wine is at hand.

add_compile_options(-Wall -Wextra)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
add_link_options(-static)
enable_language(RC)

set(TW_WIN32_SOURCES
  platform/win32/Attributes.cpp
  platform/win32/Console.cpp
  platform/win32/CtrlHandler.cpp
  platform/win32/PathVolume.cpp
  platform/win32/Process.cpp
  platform/win32/Win32.cpp
  # The program's own Unicode table, as on Linux: the system's tables differ
  # between versions, and matching and the walk's order must not.
  platform/posix/TextCase.cpp)
set(TW_WIN32_CORE_SOURCES
  src/TwDisk.cpp
  src/TwKonsole.cpp
  src/TwParameter.cpp
  src/TwReplace.cpp
  src/TwUtils.cpp)

add_library(twwin STATIC ${TW_WIN32_CORE_SOURCES} ${TW_WIN32_SOURCES})
target_include_directories(twwin PUBLIC src ${CMAKE_CURRENT_SOURCE_DIR})

# Tests: GoogleTest from its sources, built with the same compiler.
set(TW_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${TW_GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)

set(TW_WIN32_TEST_SOURCES
  tests/ReplaceAllTest.cpp
  tests/win32/WinAdaptersTest.cpp
  tests/win32/WinTestUtil.cpp)
add_executable(tw_win_tests ${TW_WIN32_TEST_SOURCES})
target_include_directories(tw_win_tests PRIVATE tests)
target_link_libraries(tw_win_tests PRIVATE twwin gtest gtest_main)
set_target_properties(tw_win_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

enable_testing()
# 32-bit Wine is not part of the set-up: the x86 build is compiled and linked only.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set_target_properties(tw_win_tests PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_SOURCE_DIR}/cmake/wine-run.sh;${CMAKE_BINARY_DIR}")
  include(GoogleTest)
  gtest_discover_tests(tw_win_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 120)
endif()
