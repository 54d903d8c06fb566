#pragma once
// The system's load average as /proc/loadavg gives it, printed beside the timings
// because the machine is shared.
#include <string>

namespace bench {

// "unknown" when it cannot be read.
std::string loadAverage();

}  // namespace bench
