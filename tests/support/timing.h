// Clocks and order statistics for benchmarks and the tests that time
// something: best-of-N runs against a wall or processor clock.
#pragma once

#include <vector>

double now_seconds();  // monotonic wall clock
double cpu_seconds();  // processor time of the whole process
// The value at fraction q (0 = smallest, 1 = largest) of values; 0 when empty.
double percentile(std::vector<double> values, double q);

// The shortest of runs calls of body, timed with clock: the best run is the
// one least disturbed by other work on a shared machine.
template <typename Body>
double best_seconds(int runs, Body&& body, double (*clock)() = now_seconds)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = clock();
        body();
        times.push_back(clock() - start);
    }
    return percentile(times, 0.0);
}
