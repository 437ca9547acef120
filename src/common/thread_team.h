// A fixed number of plain threads for one piece of work. The engine's runs
// use them instead of an OpenMP team: the idle threads of a team keep
// spinning for milliseconds after every region and at every barrier,
// which on a busy machine costs a short run as much CPU as its photons.
#pragma once

#include <functional>

#include "qel_export.h"

namespace qelvox_main {

// Runs body(t) for t = 0..n-1, each on a thread of its own (t = 0 on the
// calling thread), and returns when all have ended. The other threads are
// kept for later calls, idle; thread-local values of one call may still
// be there in the next. A share whose thread
// cannot be started runs on the calling thread after the others. An
// exception ends only the body that threw it; the first one is thrown
// again on the calling thread once all have ended.
QEL_API void run_on_threads(int n, const std::function<void(int)> &body);

}  // namespace qelvox_main
