# The usual hardening of the platform for every target of the project (off
# with KARVEX_HARDENING=OFF), included by the top-level CMakeLists.txt: stack
# protector and stack clash protection, control-flow protection on x86-64,
# fortified libc calls (optimised builds only: glibc refuses them at -O0),
# position-independent executables and full RELRO.  The sanitizer presets
# turn this off, since fortified calls bypass the sanitizers' interceptors.
# Windows executables get the stack protector and fortified calls only: stack
# clash protection is what Windows' own stack probes already do (and MinGW's
# g++ 12 fails on it with structured exception handling), and RELRO and PIE
# are ELF notions.
if(KARVEX_HARDENING)
  add_compile_options(-fstack-protector-strong
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  if(NOT WIN32)
    add_compile_options(-fstack-clash-protection)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
      add_compile_options(-fcf-protection)
    endif()
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    add_link_options(-Wl,-z,relro,-z,now)
  else()
    add_link_options(-fstack-protector-strong) # g++ links MinGW's libssp
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      link_libraries(ssp) # which clang's driver leaves to the build
    endif()
  endif()
endif()
