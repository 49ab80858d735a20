// The soak run's memory verdict: does the viewer's memory grow with time, or
// does it only wander? Memory sampled in a quiet moment still moves between
// levels some megabytes apart (the driver's and the allocator's working sets
// come and go), and stays at one for a minute or more, so neither the last
// sample nor the least of a few tells a leak from a bad moment. What a leak
// does and noise does not is lift the whole run: the verdict takes the least
// sample of each cycle of samples (the bottom the process comes back to), fits
// a line through those minima by the median of their pairwise slopes
// (Theil-Sen, which a third of stray points cannot move) and bounds that slope
// with its rank-based confidence interval. A leak is a lower bound above the
// limit; a run clears the viewer when the upper bound is below it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct MemorySample {
    double seconds;  // since the soak started
    double kb;
};

struct Trend {
    size_t points = 0;         // cycle minima fitted
    double slope = 0;          // kB per minute
    double low = 0, high = 0;  // its confidence interval, kB per minute
    bool bounded = false;      // too few points for an interval: low and high mean nothing
};

// The least sample of each run of per_cycle consecutive samples (a last,
// shorter run is left out: its minimum would sit higher by chance alone).
std::vector<MemorySample> cycle_minima(const std::vector<MemorySample>& samples, size_t per_cycle);

// Theil-Sen slope of the points and its two-sided interval at the normal
// quantile z (2.576: 99 %), from the distribution of Kendall's statistic.
Trend theil_sen(const std::vector<MemorySample>& points, double z);

enum class MemoryVerdict { undecided, grows, steady, unclear };

struct MemoryJudgement {
    MemoryVerdict verdict = MemoryVerdict::undecided;
    Trend trend;
    std::string text;  // one line for the log
};

struct VerdictRule {
    size_t per_cycle = 6;           // samples a cycle
    size_t min_points = 8;          // cycle minima before anything is decided
    double limit_kb_per_min = 32;   // growth taken for a leak (about 1 MB in half an hour)
    double z = 2.576;
    const char* unit = "kB";        // of the samples' kb, for the text
};

// The soak judges three figures, each by its own rule (all read at the same
// quiet moments):
// - the heap that the viewer's own code holds, counted exactly by the checked
//   build: any leak of the viewer's, to the default limit;
// - the GL objects the viewer created and has not deleted, counted exactly:
//   one a minute is a leak;
// - the memory the whole process made. Mesa's driver holds window-sized
//   buffers at some quiet moments and not at others (levels 10 to 45 MB
//   apart that stay for minutes), which no statistic over half an hour can
//   tell from a leak of a few hundred kB a minute, so this figure catches
//   only gross growth, beyond anything those levels reach: 2 MB a minute.
VerdictRule own_heap_rule();
VerdictRule gl_objects_rule();
VerdictRule process_memory_rule();

// grows: the lower bound is above the limit; steady: the upper bound is below
// it; unclear: the interval holds the limit; undecided: too few cycles yet.
MemoryJudgement judge_memory(const std::vector<MemorySample>& samples, const VerdictRule& rule = {});
