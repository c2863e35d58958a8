# LLVM's OpenMP runtime for the Windows build: libomp.dll, built once from
# Debian's llvm-toolchain-14 source by tools/build-libomp-mingw.sh into
# KARVEX_LIBOMP_MINGW_DIR, which every build folder shares, so a new build
# folder does not fetch or build it again.  Defines OpenMP::OpenMP_CXX on it
# (FindOpenMP cannot link clang's -fopenmp for MinGW without it) and copies
# the DLL beside the executables, where Windows looks for it first.
set(KARVEX_LIBOMP_MINGW_DIR ${PROJECT_SOURCE_DIR}/build/libomp-mingw CACHE PATH
  "Where libomp for MinGW is built once and kept for every build folder")
execute_process(
  COMMAND ${PROJECT_SOURCE_DIR}/tools/build-libomp-mingw.sh ${KARVEX_LIBOMP_MINGW_DIR}
  RESULT_VARIABLE karvex_libomp_status)
if(NOT karvex_libomp_status EQUAL 0)
  message(FATAL_ERROR "libomp for MinGW could not be built (see above); "
    "KARVEX_OPENMP_RUNTIME=libgomp (preset windows-libgomp) builds on MinGW's libgomp instead")
endif()

set(karvex_libomp_prefix ${KARVEX_LIBOMP_MINGW_DIR}/libomp)
set(KARVEX_LIBOMP_DLL ${karvex_libomp_prefix}/bin/libomp.dll)
set(KARVEX_LIBOMP_LICENSE ${karvex_libomp_prefix}/LICENSE.TXT)
add_library(karvex_libomp SHARED IMPORTED)
set_target_properties(karvex_libomp PROPERTIES
  IMPORTED_LOCATION ${KARVEX_LIBOMP_DLL}
  IMPORTED_IMPLIB ${karvex_libomp_prefix}/lib/libomp.dll.a
  INTERFACE_INCLUDE_DIRECTORIES ${karvex_libomp_prefix}/include)
add_library(OpenMP::OpenMP_CXX INTERFACE IMPORTED)
set_target_properties(OpenMP::OpenMP_CXX PROPERTIES
  INTERFACE_COMPILE_OPTIONS -fopenmp
  INTERFACE_LINK_LIBRARIES karvex_libomp)
file(STRINGS ${karvex_libomp_prefix}/build-stamp karvex_libomp_version REGEX "^llvm-toolchain-14: ")
string(REPLACE "llvm-toolchain-14: " "" karvex_libomp_version "${karvex_libomp_version}")
message(STATUS "OpenMP runtime: LLVM libomp ${karvex_libomp_version} (${KARVEX_LIBOMP_DLL})")

# Every executable that links libomp finds the DLL beside it.
function(karvex_copy_libomp target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KARVEX_LIBOMP_DLL} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
