# Windows builds only: the platform probe and, when cross-built on a Unix
# host, the checks of both executables under Wine.
add_executable(karvex_windows_probe ${CMAKE_CURRENT_LIST_DIR}/end_to_end/windows_probe.cpp)
target_link_libraries(karvex_windows_probe PRIVATE karvex_driver karvex_warnings)
if(TARGET karvex_libomp)
  karvex_copy_libomp(karvex_windows_probe)
endif()

if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  enable_testing()
  add_test(NAME windows_end_to_end
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/end_to_end/windows_end_to_end.py
            $<TARGET_FILE_DIR:karvex>)
  # The build on libomp imports its DLL; the one on libgomp links it in.
  set(karvex_runtime_dll)
  if(TARGET karvex_libomp)
    set(karvex_runtime_dll libomp.dll)
  endif()
  # Skipped, as a test of tests/CMakeLists.txt, when unittest skipped a case.
  set_tests_properties(windows_end_to_end PROPERTIES
    TIMEOUT 1800 ENVIRONMENT "OBJDUMP=${CMAKE_OBJDUMP};RUNTIME_DLL=${karvex_runtime_dll}"
    SKIP_REGULAR_EXPRESSION "OK \\(skipped=[0-9]+\\)")
  include(${CMAKE_CURRENT_LIST_DIR}/kinds.cmake)
  karvex_test_kinds(windows_end_to_end big_arrays)
endif()
