# How a test shares the machine with the tests that CTest runs beside it.
# The test presets run JOBS tests at a time (CMakePresets.json, the hidden
# test preset "base"), started in the order of their COST, highest first,
# and the tests of one cost in the order they are defined; a test that
# failed in the last run starts before all.  A test without a kind takes one
# of the JOBS slots and needs nothing else.  A test that needs more gets its
# kinds in one line after its own:
#   karvex_test_kinds(NAME kind...)
# quick       a check of the real binary, or of what reads its output, that
#             fails within seconds of a fault of the output: started first,
#             so that the fault shows as soon as the build is done
# long        among the longest (tens of seconds alone, more beside the
#             others): started next, before the tests of no kind
# big_arrays  sorts arrays of 10 to 100 million elements (a stress
#             iteration holds two, up to 1.6 GB): takes one of the slots
#             of tests/resources.json
# cgroup      makes memory cgroups and moves processes into them: one such
#             test at a time (RESOURCE_LOCK cgroup)
# alone       loads every processor on purpose, or must have the machine to
#             itself: no other test runs beside it (RUN_SERIAL)
# Each kind is also a label: `ctest --preset gcc -L quick` runs the quick
# checks alone.  Ends configure on a kind it does not know.
function(karvex_test_kinds name)
  foreach(kind IN LISTS ARGN)
    if(kind STREQUAL "quick")
      set_property(TEST ${name} PROPERTY COST 300)
    elseif(kind STREQUAL "long")
      set_property(TEST ${name} PROPERTY COST 200)
    elseif(kind STREQUAL "big_arrays")
      set_property(TEST ${name} PROPERTY RESOURCE_GROUPS "big_arrays:1")
    elseif(kind STREQUAL "cgroup")
      set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK cgroup)
    elseif(kind STREQUAL "alone")
      set_property(TEST ${name} PROPERTY RUN_SERIAL ON)
    else()
      message(FATAL_ERROR "karvex_test_kinds(${name}): no kind ${kind} "
        "(quick, long, big_arrays, cgroup, alone: tests/kinds.cmake)")
    endif()
    set_property(TEST ${name} APPEND PROPERTY LABELS ${kind})
  endforeach()
endfunction()
