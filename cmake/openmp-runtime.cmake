# The OpenMP runtime of every target, as KARVEX_OPENMP_RUNTIME asks and the
# machine allows: OpenMP::OpenMP_CXX links it, and karvex_openmp_runtime
# names it for the tests.  Included by the top-level CMakeLists.txt.
#
# The sort runs on LLVM's OpenMP runtime (libomp) unless asked otherwise: it
# carries a task per partitioning step far better than GNU libgomp, and it
# also implements the GOMP_* entry points that g++'s OpenMP code calls, so a
# g++ build compiles with -fopenmp and links libomp in place of libgomp.  The
# program sets libomp up at run time when it finds it (driver/openmp_runtime).
# KARVEX_OPENMP_RUNTIME=libgomp keeps g++ on GNU libgomp; without libomp on
# the machine a g++ build falls back to libgomp.  On Windows libomp has no
# GOMP_* entry points, so the build on it compiles with clang for the MinGW
# target (cmake/clang-mingw-w64-x86_64.cmake) against a libomp.dll built from
# Debian's LLVM source (cmake/libomp-mingw.cmake); MinGW's g++ builds on its
# own libgomp, linked statically (cmake/mingw-w64-x86_64.cmake).
if(NOT KARVEX_OPENMP_RUNTIME MATCHES "^(libomp|libgomp)$")
  message(FATAL_ERROR "KARVEX_OPENMP_RUNTIME must be libomp or libgomp, not '${KARVEX_OPENMP_RUNTIME}'")
endif()

if(WIN32 AND KARVEX_OPENMP_RUNTIME STREQUAL "libomp")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "libomp on Windows needs clang (preset windows); MinGW's g++ builds "
      "with KARVEX_OPENMP_RUNTIME=libgomp (preset windows-libgomp)")
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/libomp-mingw.cmake)
  # A Windows executable cannot ask for a symbol the runtime may lack, as an
  # ELF one can; the program learns from the build that it runs on libomp.
  add_compile_definitions(KARVEX_WINDOWS_LIBOMP)
else()
  find_package(OpenMP REQUIRED COMPONENTS CXX)
endif()
if(WIN32)
  set(karvex_openmp_runtime ${KARVEX_OPENMP_RUNTIME})
  if(KARVEX_OPENMP_RUNTIME STREQUAL "libgomp")
    message(STATUS "OpenMP runtime: GNU libgomp (MinGW, linked statically)")
  endif()
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  if(KARVEX_OPENMP_RUNTIME STREQUAL "libomp")
    # Debian's libomp-dev puts libomp.so under its LLVM version's lib/.
    set(karvex_llvm_lib_dirs)
    foreach(version RANGE 21 14 -1)
      list(APPEND karvex_llvm_lib_dirs /usr/lib/llvm-${version}/lib)
    endforeach()
    find_library(KARVEX_LIBOMP NAMES omp libomp.so.5 HINTS ${karvex_llvm_lib_dirs}
      DOC "LLVM's OpenMP runtime, linked to g++'s OpenMP code in place of libgomp")
  endif()
  if(KARVEX_OPENMP_RUNTIME STREQUAL "libomp" AND KARVEX_LIBOMP)
    set(karvex_openmp_runtime libomp)
    find_package(Threads REQUIRED)
    set_property(TARGET OpenMP::OpenMP_CXX
      PROPERTY INTERFACE_LINK_LIBRARIES "${KARVEX_LIBOMP};Threads::Threads")
    message(STATUS "OpenMP runtime: LLVM libomp (${KARVEX_LIBOMP}) under g++'s -fopenmp code")
  elseif(KARVEX_OPENMP_RUNTIME STREQUAL "libomp")
    set(karvex_openmp_runtime libgomp)
    message(STATUS "OpenMP runtime: GNU libgomp, as LLVM libomp was not found (Debian: libomp-dev)")
  else()
    set(karvex_openmp_runtime libgomp)
    message(STATUS "OpenMP runtime: GNU libgomp (KARVEX_OPENMP_RUNTIME=libgomp)")
  endif()
elseif(KARVEX_OPENMP_RUNTIME STREQUAL "libgomp")
  message(FATAL_ERROR "KARVEX_OPENMP_RUNTIME=libgomp needs g++; ${CMAKE_CXX_COMPILER_ID} uses its own runtime")
else()
  list(GET OpenMP_CXX_LIBRARIES 0 karvex_openmp_library)
  get_filename_component(karvex_openmp_runtime "${karvex_openmp_library}" NAME_WE)
  message(STATUS "OpenMP runtime: ${CMAKE_CXX_COMPILER_ID}'s own, ${karvex_openmp_library}")
endif()
# karvex_openmp_runtime names the runtime chosen (libomp, libgomp, or the
# compiler's own); the test openmp_runtime checks that the binary loads it.

