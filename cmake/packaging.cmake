# ---- Installation and packages ----------------------------------------------
# `cmake --install` puts the program, and nothing else of the build (no tests,
# no bench), in the prefix's bin/, its manual page karvex(1) in man/man1/, and
# in the doc folder the README with the pages a user reads and the bench's
# tables and plots (laid out as in the sources), the licence as a Debian
# copyright file and the changelog.  `cpack` (or the `package` target) makes
# the Debian package karvex_*.deb on Linux, whose dependencies dpkg-shlibdeps
# reads off the libraries the binary loads, and a zip of karvex.exe with its
# licence and a short start-up text on Windows.
include(GNUInstallDirs)

# The number that PATTERN's group reads in a source, its digit separators
# dropped; configure fails when the source no longer has it.
function(karvex_read_constant variable source pattern)
  file(READ ${PROJECT_SOURCE_DIR}/${source} text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${source} no longer matches ${pattern}: mend cmake/packaging.cmake")
  endif()
  string(REPLACE "'" "" value "${CMAKE_MATCH_1}")
  set(${variable} ${value} PARENT_SCOPE)
endfunction()

# A number with its thousands separated by commas, as the pages write it.
function(karvex_thousands variable number)
  set(grouped "")
  while(number MATCHES "^([0-9]+)([0-9][0-9][0-9])$")
    set(grouped ",${CMAKE_MATCH_2}${grouped}")
    set(number ${CMAKE_MATCH_1})
  endwhile()
  set(${variable} ${number}${grouped} PARENT_SCOPE)
endfunction()

# The program described: the README's first paragraph, its code spans as
# plain text, for the Debian package's description and the zip's text.
file(READ ${PROJECT_SOURCE_DIR}/README.md karvex_readme)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
string(REGEX MATCH "\n\n([^\n]+\n)+" KARVEX_DESCRIPTION "${karvex_readme}")
string(STRIP "${KARVEX_DESCRIPTION}" KARVEX_DESCRIPTION)
string(REPLACE "`" "" KARVEX_DESCRIPTION "${KARVEX_DESCRIPTION}")

# The figures that the manual page and the zip's text state, read from the
# sources that set them, so that neither can state another: the sort's team
# and task threshold (sorting/karvex), the random count's range
# (random_size_range() in driver/common.cpp), the largest count
# (testdata/init.hpp) and the failure report's elements (driver/driver.hpp);
# the memory per element is that of the element type, std::int64_t.
karvex_read_constant(KARVEX_THREADS sorting/karvex "karvex_threads = ([0-9']+);")
karvex_read_constant(karvex_threshold sorting/karvex "karvex_task_threshold = ([0-9']+);")
karvex_read_constant(karvex_random_low driver/common.cpp
  "random_size_range\\(\\) {[^}]*std::pow\\(10[.]0, ([0-9]+)\\)[^}]*std::pow")
karvex_read_constant(karvex_random_high driver/common.cpp
  "random_size_range\\(\\) {[^}]*std::pow\\(10[.]0, [0-9]+\\)[^}]*std::pow\\(10[.]0, ([0-9]+)\\)")
karvex_read_constant(KARVEX_MAX_COUNT_DIGITS testdata/init.hpp "max_count = ([0-9']+);")
karvex_read_constant(KARVEX_FAILURE_ELEMENTS driver/driver.hpp "failure_dump_limit = ([0-9']+);")
set(KARVEX_ELEMENT_BYTES 8)
string(REPEAT 0 ${karvex_random_low} karvex_zeros)
set(karvex_random_low 1${karvex_zeros})
string(REPEAT 0 ${karvex_random_high} karvex_zeros)
set(karvex_random_high 1${karvex_zeros})
math(EXPR KARVEX_THREADS_LESS_ONE "${KARVEX_THREADS} - 1")
math(EXPR KARVEX_RANDOM_LOW_MILLIONS "${karvex_random_low} / 1000000")
math(EXPR KARVEX_RANDOM_HIGH_MILLIONS "${karvex_random_high} / 1000000")
math(EXPR KARVEX_HIGH_MB "${karvex_random_high} * ${KARVEX_ELEMENT_BYTES} / 1000000")
math(EXPR karvex_stress "2 * ${karvex_random_high} * ${KARVEX_ELEMENT_BYTES} / 100000000")
math(EXPR karvex_stress_whole "${karvex_stress} / 10")
math(EXPR karvex_stress_tenth "${karvex_stress} % 10")
if(karvex_stress_tenth)
  set(KARVEX_STRESS_GB ${karvex_stress_whole}.${karvex_stress_tenth})
else()
  set(KARVEX_STRESS_GB ${karvex_stress_whole})
endif()
math(EXPR KARVEX_MAX_GIB
  "(${KARVEX_MAX_COUNT_DIGITS} * ${KARVEX_ELEMENT_BYTES} + (1 << 30) - 1) >> 30")
karvex_thousands(KARVEX_TASK_THRESHOLD ${karvex_threshold})
karvex_thousands(KARVEX_RANDOM_LOW ${karvex_random_low})
karvex_thousands(KARVEX_RANDOM_HIGH ${karvex_random_high})
karvex_thousands(KARVEX_MAX_COUNT ${KARVEX_MAX_COUNT_DIGITS})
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
  string(REPLACE "\n" "\r\n" KARVEX_ZIP_DESCRIPTION "${KARVEX_DESCRIPTION}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
    ${PROJECT_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS karvex RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/README.txt DESTINATION .)
  # Karvex's own licence, under a name that Windows opens with a double click.
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt
    @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt DESTINATION .)
  if(TARGET karvex_libomp)
    # LLVM's OpenMP runtime, which Windows finds beside the executable, and
    # its licence.
    install(FILES ${KARVEX_LIBOMP_DLL} DESTINATION .)
    install(FILES ${KARVEX_LIBOMP_LICENSE} DESTINATION . RENAME LICENSE-libomp.txt)
  endif()
else()
  install(TARGETS karvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (cpack strips) drops the compilers' notes as well.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/karvex\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")

  # What a user reads: the README, what the program does where its design
  # left the choice open, how it is tested and its runtime's limits, the
  # performance with the bench's tables and plots.  Not the notes for
  # developers (docs/development.md), the Windows build (docs/windows.md), the
  # dated record of measurements (docs/measurements.md) or the raw
  # measurements in bench/results/, nor the manual page's source, which is
  # installed as karvex(1): a link to one of those becomes its plain text in
  # the installed copy, so that no link there dangles.
  file(GLOB karvex_bench_plots CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*.png)
  install(FILES ${karvex_bench_plots} DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench)
  file(GLOB karvex_bench_docs RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/bench/*.md)
  foreach(doc README.md docs/behaviour.md docs/reliability.md docs/performance.md
      ${karvex_bench_docs})
    get_filename_component(folder ${doc} DIRECTORY)
    file(READ ${PROJECT_SOURCE_DIR}/${doc} text)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${doc})
    string(REGEX REPLACE
      "\\[([^]]*)\\]\\(([^)]*/)?(results/[^)]*|karvex[.]1[.]in|(development|windows|measurements)[.]md(#[^)]*)?)\\)"
      "\\1" text "${text}")
    file(WRITE ${PROJECT_BINARY_DIR}/packaging/doc/${doc} "${text}")
    install(FILES ${PROJECT_BINARY_DIR}/packaging/doc/${doc}
      DESTINATION ${CMAKE_INSTALL_DOCDIR}/${folder})
  endforeach()

  # The licence in Debian's machine-readable copyright format: its text from
  # LICENSE, each line indented, empty lines as " .".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE karvex_license)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  string(FIND "${karvex_license}" "Permission is hereby granted" karvex_grant)
  string(SUBSTRING "${karvex_license}" ${karvex_grant} -1 karvex_license)
  string(STRIP "${karvex_license}" karvex_license)
  string(REPLACE "\n\n" "\n.\n" karvex_license "${karvex_license}")
  string(REPLACE "\n" "\n " KARVEX_LICENSE_TEXT " ${karvex_license}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in
    ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The manual page names the runtime this build chose.
  if(karvex_openmp_runtime STREQUAL "libomp")
    set(KARVEX_MAN_RUNTIME "LLVM's OpenMP runtime,\n.BR libomp .")
  elseif(karvex_openmp_runtime STREQUAL "libgomp")
    set(KARVEX_MAN_RUNTIME "GNU's OpenMP runtime,\n.BR libgomp .")
  else()
    set(KARVEX_MAN_RUNTIME "the OpenMP runtime of ${CMAKE_CXX_COMPILER_ID},\n.BR ${karvex_openmp_runtime} .")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/karvex.1.in ${PROJECT_BINARY_DIR}/packaging/karvex.1
    @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog
    COPYONLY)
  # Debian wants the manual page and the changelog compressed at the highest
  # level and without a time stamp.
  find_program(KARVEX_GZIP gzip REQUIRED)
  set(karvex_compressed)
  foreach(file karvex.1 changelog)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/${file}.gz
      COMMAND ${KARVEX_GZIP} -9 -n -k -f ${PROJECT_BINARY_DIR}/packaging/${file}
      DEPENDS ${PROJECT_BINARY_DIR}/packaging/${file} VERBATIM)
    list(APPEND karvex_compressed ${PROJECT_BINARY_DIR}/packaging/${file}.gz)
  endforeach()
  add_custom_target(karvex_compressed_docs ALL DEPENDS ${karvex_compressed})
  install(FILES ${PROJECT_BINARY_DIR}/packaging/karvex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_VERBATIM_VARIABLES ON) # the values below reach CPack as written
set(CPACK_PACKAGE_NAME karvex)
set(CPACK_PACKAGE_VENDOR Doranek)
# The Maintainer field.  Debian wants "Name <address>", but the project has no
# mail address to give, and none is made up (docs/development.md).
set(CPACK_PACKAGE_CONTACT Doranek)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "interactive benchmark of a task-parallel three-way quicksort on OpenMP")
set(CPACK_PACKAGE_DESCRIPTION "${KARVEX_DESCRIPTION}")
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
