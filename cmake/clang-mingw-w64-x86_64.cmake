# Cross-compiling for 64-bit Windows with Debian's clang-14 on the MinGW-w64
# target: the headers and libraries of Debian's MinGW-w64 packages
# (g++-mingw-w64-x86-64-posix), LLVM's linker (lld-14), resource compiler
# and MASM assembler (llvm-14).  The Windows build on LLVM's OpenMP runtime
# uses it, and so does the build of that runtime itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
# Debian's LLVM 14 keeps its tools under one folder, where clang also finds
# lld by its plain name (the lld package alone puts it on the PATH).
set(llvm_bin /usr/lib/llvm-14/bin)
set(CMAKE_C_COMPILER ${llvm_bin}/clang)
set(CMAKE_CXX_COMPILER ${llvm_bin}/clang++)
set(CMAKE_C_COMPILER_TARGET ${mingw_triplet})
set(CMAKE_CXX_COMPILER_TARGET ${mingw_triplet})
set(CMAKE_RC_COMPILER ${llvm_bin}/llvm-rc)
set(CMAKE_ASM_MASM_COMPILER ${llvm_bin}/llvm-ml)
set(CMAKE_AR ${llvm_bin}/llvm-ar CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${llvm_bin}/llvm-ranlib CACHE FILEPATH "ranlib")
set(CMAKE_STRIP ${llvm_bin}/llvm-strip CACHE FILEPATH "strip")
set(CMAKE_OBJDUMP ${llvm_bin}/llvm-objdump CACHE FILEPATH "objdump")

# clang finds MinGW's GCC folder only under a plain version number, and
# Debian names it after the thread model (12-posix): without the folder it
# falls back silently to the host's headers.  A sysroot of symlinks gives
# clang the names it looks for.
if(NOT KARVEX_MINGW_SYSROOT)
  set(KARVEX_MINGW_SYSROOT ${CMAKE_BINARY_DIR}/mingw-sysroot)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KARVEX_MINGW_SYSROOT)
file(GLOB mingw_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${mingw_triplet}/*-posix)
list(LENGTH mingw_gcc_dirs mingw_gcc_count)
if(NOT mingw_gcc_count EQUAL 1)
  message(FATAL_ERROR "need exactly one /usr/lib/gcc/${mingw_triplet}/*-posix, found "
    "'${mingw_gcc_dirs}' (Debian: g++-mingw-w64-x86-64-posix)")
endif()
get_filename_component(mingw_gcc_version ${mingw_gcc_dirs} NAME)
string(REGEX REPLACE "-posix$" "" mingw_gcc_version ${mingw_gcc_version})
function(karvex_sysroot_link name target)
  if(NOT EXISTS ${KARVEX_MINGW_SYSROOT}/${name})
    get_filename_component(folder ${KARVEX_MINGW_SYSROOT}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${target} ${KARVEX_MINGW_SYSROOT}/${name} SYMBOLIC)
  endif()
endfunction()
karvex_sysroot_link(lib/gcc/${mingw_triplet}/${mingw_gcc_version} ${mingw_gcc_dirs})
karvex_sysroot_link(${mingw_triplet} /usr/${mingw_triplet})
set(CMAKE_SYSROOT ${KARVEX_MINGW_SYSROOT})

# Executables link the C++ runtime, libgcc and winpthread statically (-pthread
# is what names winpthread for clang's driver, which g++ does by itself).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -static -pthread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld")

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
