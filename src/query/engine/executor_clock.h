// The monotonic clock the executors read for the read path's deadline, and
// the seam through which tests put a clock of their own in its place.
#pragma once

#include "query/executor/eval/deadline.h"

namespace kestravel {

// Reads the current instant of the monotonic clock.
using MonotonicClock = DeadlineClock::time_point (*)();

inline DeadlineClock::time_point monotonic_now() { return DeadlineClock::now(); }

}  // namespace kestravel
