# ---- Installation and packages ----------------------------------------------
# `cmake --install` puts the program, and nothing else of the build (no tests,
# no bench), in the prefix's bin/ with the README beside it in the doc folder.
# `cpack` (or the `package` target) makes the Debian package karvex_*.deb on
# Linux, whose dependencies dpkg-shlibdeps reads off the libraries the binary
# loads, and a zip of karvex.exe with a short start-up text on Windows.
include(GNUInstallDirs)

if(WIN32)
  # A folder to unpack and start from: the executable at its top, beside the
  # text that says how to start it, with Windows line ends.
  # (configure_file's line ends apply to the template's lines, not to the
  # line ends inside a value, hence the CR LF here.)
  if(TARGET karvex_libomp)
    string(JOIN "\r\n" KARVEX_PACKAGE_FILES
      "Beside karvex.exe is libomp.dll, LLVM's OpenMP runtime, on which the"
      "parallel sort runs: Windows loads it from the folder of the executable,"
      "so keep the two files together. LICENSE-libomp.txt is the licence of"
      "that DLL (the Apache License 2.0 with LLVM Exceptions).")
  else()
    set(KARVEX_PACKAGE_FILES
      "karvex.exe needs nothing beside it: its runtimes are linked into it.")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
    ${PROJECT_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS karvex RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/README.txt DESTINATION .)
  if(TARGET karvex_libomp)
    # LLVM's OpenMP runtime, which Windows finds beside the executable, and
    # its licence.
    install(FILES ${KARVEX_LIBOMP_DLL} DESTINATION .)
    install(FILES ${KARVEX_LIBOMP_LICENSE} DESTINATION . RENAME LICENSE-libomp.txt)
  endif()
else()
  install(TARGETS karvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME karvex)
set(CPACK_PACKAGE_VENDOR Doranek)
set(CPACK_PACKAGE_CONTACT Doranek)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "interactive benchmark of a task-parallel three-way quicksort on OpenMP")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Karvex sorts large arrays of signed 64-bit integers with a task-parallel"
  "three-way quicksort on OpenMP, times the sort, verifies the order and"
  "compares it with std::sort. It runs one sort on a count typed at its"
  "prompt, or an endless stress test on random arrays of 10 to 100 million"
  "elements.")
set(CPACK_STRIP_FILES ON)
# A source package, should anyone make one, holds the sources alone.
# (Regular expressions; [.] rather than an escaped dot, which CPack would
# write unescaped into CPackConfig.cmake.)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build/" "/out/" "__pycache__")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The Depends field comes from the libraries the binary really loads (the
  # C and C++ runtimes and whichever OpenMP runtime the compiler linked).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
# -----------------------------------------------------------------------------
