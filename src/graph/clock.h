// The system clock as the records read it.
#pragma once

#include <cstdint>

namespace kestravel {

// Milliseconds since the Unix epoch: whole seconds times 1000 plus the
// milliseconds of the current second, truncated.
int64_t now_millis();

}  // namespace kestravel
