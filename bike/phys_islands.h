// The physics library's threaded calls for the world step, served by the
// worker pool so that the step's islands run at once while each island is
// solved on one thread from start to end. The library steps an island in
// stages and, with more than one thread, posts the stages as calls of
// their own and splits some over several calls; where those calls ran on
// different threads the order of some sums would change from run to run.
// Here a call posted from inside an island's work runs at once on the
// posting thread, and one released by it is queued on the releasing
// thread, so an island's numbers are those of the serial step whatever
// the thread count. Only the island-level calls posted by the stepping
// thread are shared out.
#pragma once

#include <ode/ode.h>

// The calls' functions and the implementation to hand to
// dWorldSetStepThreadingImplementation. The implementation lives as long
// as the program.
const dThreadingFunctionsInfo *phys_islands_functions(void);
dThreadingImplementationID phys_islands_impl(void);

// The thread count the library is told (1 or less = 1: every call on the
// stepping thread, the library's serial path). More threads than the
// pool has run as the pool's threads can take them, with the same result.
void phys_islands_set_threads(int threads);
int phys_islands_threads(void);

// Calls posted since the program started (for tests; read between steps).
long phys_islands_calls_posted(void);
