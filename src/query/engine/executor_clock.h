// The monotonic clock the executors read for the read path's deadline, and
// the seam through which tests put a clock of their own in its place
// (MonotonicClock, monotonic_now: defined beside the deadline cell, which
// carries the clock to every check).
#pragma once

#include "query/eval/deadline.h"
