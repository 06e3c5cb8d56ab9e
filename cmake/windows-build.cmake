# The Windows build's own settings, included by the top-level CMakeLists.txt
# when building for Windows (scripts/build-windows.sh).

# Text is UTF-8 and every call that takes text uses its W form; Windows 7's
# calls at least (SetFileInformationByHandle's rename, for one).
enable_language(RC)
add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)

if(CMAKE_CROSSCOMPILING)
  # Test programs run under Wine through a wrapper that sets the prefix and a
  # time limit, and keeps the wineserver between tests.
  find_program(YT_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(YT_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
  if(NOT YT_WINE64 OR NOT YT_WINESERVER)
    message(WARNING "No 64-bit Wine (wine64, wineserver in /usr/lib/wine): the Windows tests cannot run")
    set(YT_WINE64 /usr/lib/wine/wine64)
    set(YT_WINESERVER /usr/lib/wine/wineserver64)
  endif()
  set(YT_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix CACHE PATH "the Wine prefix of this build's test runs")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
  # Tests are listed when CTest runs, not while building: the build needs
  # no Wine.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
