// Clocks and order statistics (see timing.h).
#include "timing.h"

#include <time.h>

#include <algorithm>
#include <chrono>

// Reads the wall and processor clocks as seconds in a double, and picks order statistics from a
// sorted copy of the values.
double now_seconds()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // Adding 0.5 rounds to the nearest rank: four values at q = 0.5 give index 2, the third
    // smallest.
    const size_t index = size_t(q * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}
