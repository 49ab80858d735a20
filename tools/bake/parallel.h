// Work distribution for the baker: a fixed decomposition into tiles that any
// number of worker threads take in turn, with a progress bar on stderr. Results
// never depend on the thread count as long as each tile writes only its own
// outputs and seeds its random numbers from what it computes (see vec.h's Rng).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bake {

// Overall progress of a bake: work is counted in arbitrary units (roughly
// rays) announced up front, so the bar and the time left span all stages.
class Progress {
public:
    Progress(bool enabled, double total_work);
    void set_stage(const std::string& name) { stage_ = name; }
    void add(double work) { done_.fetch_add(uint64_t(work * 16.0), std::memory_order_relaxed); }
    // Redraws the bar (rate-limited unless force); final ends the line.
    void draw(bool force, bool final = false);

private:
    bool enabled_;
    bool terminal_;
    double total_;
    std::atomic<uint64_t> done_{0};
    std::string stage_;
    std::chrono::steady_clock::time_point start_, last_draw_;
    int last_percent_ = -1;
};

class Runner {
public:
    Runner(int threads, Progress* progress);
    int threads() const { return threads_; }
    // Calls body(tile, rays) for tile = 0 .. tiles - 1 across the workers;
    // rays is the worker's own ray counter. Adds work_per_tile to the progress
    // after each tile. Returns when every tile is done.
    void run(int tiles, double work_per_tile, const std::function<void(int tile, uint64_t& rays)>& body);
    uint64_t rays() const;

private:
    int threads_;
    Progress* progress_;
    std::vector<uint64_t> rays_;  // per worker, spaced a cache line apart
};

}  // namespace bake
