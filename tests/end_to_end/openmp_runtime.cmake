# The OpenMP runtime that configure chose for a Linux build is the one the
# binary loads, and the other runtime is not loaded beside it.
#   cmake -DKARVEX=path/to/karvex -DRUNTIME=libomp|libgomp -P openmp_runtime.cmake
foreach(variable KARVEX RUNTIME)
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
message(STATUS "${KARVEX} loads ${RUNTIME} alone")
