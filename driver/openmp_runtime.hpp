// Settings of the OpenMP runtime that the program makes for itself, before
// its first parallel region.
#pragma once

// Makes the runtime fit for a sort that spawns tens of millions of small
// tasks.  On LLVM's libomp (found from the runtime itself, not from the omp.h
// the program was built with, and on Windows from the build): idle threads keep looking for work instead of
// yielding the processor, and no team is larger than the processors this
// process may run on.  With GNU libgomp on Windows it keeps the default team
// at most as large as the sort's, so that the thread pool never shrinks.
// Does nothing with GNU libgomp elsewhere, which offers no such settings.
void configure_openmp_runtime();
