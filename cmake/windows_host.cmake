# The Windows host (src/windows_host) is cross-built with mingw-w64 as an
# external project, and its tests run under wine on a virtual screen as the
# CTest tests WindowsHost.*. Missing tools stop the configuration, so that CI
# never skips these tests; -DOSTREL_WINDOWS_HOST=OFF leaves them out by hand.
include(ExternalProject)

set(missing_packages)
macro(ostrel_need_program variable program package)
  find_program(${variable} ${program})
  if(NOT ${variable})
    list(APPEND missing_packages ${package})
  endif()
endmacro()
macro(ostrel_need_file path package)
  if(NOT EXISTS ${path})
    list(APPEND missing_packages ${package})
  endif()
endmacro()

ostrel_need_program(OSTREL_MINGW_CXX x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64)
ostrel_need_program(OSTREL_MINGW_WINDRES x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64)
ostrel_need_program(OSTREL_MINGW_OBJDUMP x86_64-w64-mingw32-objdump binutils-mingw-w64-x86-64)
if(OSTREL_BUILD_TESTS)
  ostrel_need_program(OSTREL_WINE wine wine)
  ostrel_need_program(OSTREL_WINEBOOT wineboot wine)
  ostrel_need_program(OSTREL_WINESERVER wineserver wine)
  # Debian's wine command runs the 64-bit loader that wine64 installs here.
  ostrel_need_file(/usr/lib/wine/wine64 wine64)
  ostrel_need_program(OSTREL_XVFB_RUN xvfb-run xvfb)
  ostrel_need_program(OSTREL_XAUTH xauth xauth)
  set(OSTREL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources, built for Windows")
  ostrel_need_file(${OSTREL_GTEST_SOURCE_DIR}/CMakeLists.txt googletest)
endif()
if(missing_packages)
  list(REMOVE_DUPLICATES missing_packages)
  list(JOIN missing_packages " " missing_text)
  message(FATAL_ERROR "The Windows host needs the Debian packages: ${missing_text} "
    "(scripts/install-deps.sh installs them; -DOSTREL_WINDOWS_HOST=OFF builds without the Windows host)")
endif()

set(windows_host_binary_dir ${CMAKE_BINARY_DIR}/windows_host)
set(windows_host_cache_args
  -DCMAKE_TOOLCHAIN_FILE:FILEPATH=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
  -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
  -DOSTREL_APP_VERSION:STRING=${OSTREL_APP_VERSION})
if(OSTREL_BUILD_TESTS)
  list(APPEND windows_host_cache_args
    -DOSTREL_WINDOWS_HOST_TESTS:PATH=${CMAKE_SOURCE_DIR}/tests/windows_host
    -DOSTREL_GTEST_SOURCE_DIR:PATH=${OSTREL_GTEST_SOURCE_DIR})
endif()
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(APPEND windows_host_cache_args
    -DCMAKE_CXX_COMPILER_LAUNCHER:STRING=${CMAKE_CXX_COMPILER_LAUNCHER}
    -DCMAKE_C_COMPILER_LAUNCHER:STRING=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
set(OSTREL_WINDOWS_HOST_JOBS 2 CACHE STRING "Parallel jobs of the Windows host's own build")

ExternalProject_Add(windows_host
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/src/windows_host
  BINARY_DIR ${windows_host_binary_dir}
  CMAKE_CACHE_ARGS ${windows_host_cache_args}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel ${OSTREL_WINDOWS_HOST_JOBS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

if(OSTREL_BUILD_TESTS)
  set(windows_host_bin ${windows_host_binary_dir}/bin)
  # Wine makes empty menu, MIME and application folders under the XDG folders of HOME: it gets
  # a home of its own in the build folder, so the user's stays untouched.
  set(wine_environment
    --unset=XDG_CONFIG_HOME --unset=XDG_DATA_HOME --unset=XDG_CACHE_HOME
    --unset=XDG_STATE_HOME
    HOME=${windows_host_binary_dir}/home
    WINEPREFIX=${windows_host_binary_dir}/wineprefix WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=,winemenubuilder.exe=d")

  add_test(NAME WindowsHost.Prefix
    COMMAND ${CMAKE_COMMAND} -E env ${wine_environment}
      sh ${CMAKE_SOURCE_DIR}/tests/windows_host/make_wine_prefix.sh)
  set_tests_properties(WindowsHost.Prefix PROPERTIES
    FIXTURES_SETUP windows_host_wine RESOURCE_LOCK windows_host_wine)

  # Each runs the suites of the test program given, on its own virtual screen.
  foreach(test_and_filter "Units;Utf8.*:Console.*" "Window;Window.*" "Resources;Resources.*")
    list(GET test_and_filter 0 name)
    list(GET test_and_filter 1 filter)
    add_test(NAME WindowsHost.${name}
      COMMAND ${CMAKE_COMMAND} -E env ${wine_environment}
        sh ${CMAKE_SOURCE_DIR}/tests/windows_host/run_under_wine.sh
        windows_host_tests.exe --gtest_filter=${filter}
      WORKING_DIRECTORY ${windows_host_bin})
    # A filter that selects nothing, or a skipped test, is a failure here.
    set_tests_properties(WindowsHost.${name} PROPERTIES
      FIXTURES_REQUIRED windows_host_wine RESOURCE_LOCK windows_host_wine
      FAIL_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests;\\[  SKIPPED \\]")
  endforeach()

  add_test(NAME WindowsHost.Imports
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OSTREL_MINGW_OBJDUMP} -DEXECUTABLE=${windows_host_bin}/ostrel.exe
      -P ${CMAKE_SOURCE_DIR}/tests/windows_host/check_imports.cmake)
endif()
