# The OpenMP runtime that configure chose for a Linux build is the one the
# binary loads, the other runtime is not loaded beside it, and it is the one
# asked for (KARVEX_OPENMP_RUNTIME): a build with its tests has both.
#   cmake -DKARVEX=path/to/karvex -DRUNTIME=libomp|libgomp -DASKED=libomp|libgomp
#     -P openmp_runtime.cmake
foreach(variable KARVEX RUNTIME ASKED)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "openmp_runtime.cmake needs -D${variable}=...")
  endif()
endforeach()
set(others libomp libgomp)
list(REMOVE_ITEM others ${RUNTIME})

execute_process(COMMAND ldd ${KARVEX} OUTPUT_VARIABLE libraries RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ldd ${KARVEX} failed:\n${libraries}")
endif()
if(NOT libraries MATCHES "[/\t ]${RUNTIME}\\.so")
  message(FATAL_ERROR "${KARVEX} does not load ${RUNTIME}:\n${libraries}")
endif()
foreach(other IN LISTS others)
  if(libraries MATCHES "[/\t ]${other}\\.so")
    message(FATAL_ERROR "${KARVEX} loads ${other} beside ${RUNTIME}:\n${libraries}")
  endif()
endforeach()
if(NOT RUNTIME STREQUAL ASKED)
  message(FATAL_ERROR "${KARVEX} was asked to run on ${ASKED} (KARVEX_OPENMP_RUNTIME), but "
    "configure chose ${RUNTIME} (its line '-- OpenMP runtime: ...'; cmake/openmp-runtime.cmake)")
endif()
message(STATUS "${KARVEX} loads ${RUNTIME} alone, as asked")
