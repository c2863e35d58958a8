// Settings of the OpenMP runtime that the program makes for itself, before
// its first parallel region.
#pragma once

// Makes the runtime fit for a sort that spawns tens of millions of small
// tasks, run again and again after the generator's fill.  Every parallel
// region of the program asks for the sort's karvex_threads, so that the fill
// and the sort always get teams of the same size.  On LLVM's libomp (found from
// the runtime itself, not from the omp.h the program was built with, and on
// Windows from the build): idle threads keep looking for work instead of
// yielding the processor, and no team is larger than the processors this
// process may run on.
void configure_openmp_runtime();
