// Work distribution for the baker: a fixed decomposition into tiles that any
// number of worker threads take in turn, with a progress bar on stderr. Results
// never depend on the thread count as long as each tile writes only its own
// outputs and seeds its random numbers from what it computes (see vec.h's Rng).
// In an MPI job (mpi_job.h) each rank takes every size-th tile from its rank
// on, and a run ends by combining its outputs on every rank, so the results
// never depend on the number of ranks either.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mpi_job.h"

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

// An array a run's tiles write: every element starts at zero and is written
// by one tile at most, which is what lets the ranks' results be combined.
struct Output {
    void* data;
    size_t bytes;
    template <typename T>
    Output(std::vector<T>& v) : data(v.data()), bytes(v.size() * sizeof(T))  // NOLINT: implicit on purpose
    {
    }
};

class Runner {
public:
    // job: the ranks to share the tiles with; none, or a job of one, runs
    // every tile here.
    Runner(int threads, Progress* progress, const Job* job = nullptr);
    int threads() const { return threads_; }
    // Calls body(tile, rays) for this rank's tiles of 0 .. tiles - 1 across
    // the workers; rays is the worker's own ray counter. Adds to the progress
    // after each tile, scaled so that the bar stands for the whole job. Returns
    // when every tile of every rank is done and outputs hold them all.
    void run(int tiles, double work_per_tile, const std::function<void(int tile, uint64_t& rays)>& body,
             const std::vector<Output>& outputs = {});
    uint64_t rays() const;  // traced by this rank
    // This process's processor time in run's tiles (the work the ranks
    // divide) and in combining their outputs (a rank that ends its share
    // first waits there): what a stage spends beyond both is the same on
    // every rank, whatever their number.
    double tile_seconds() const { return tile_seconds_; }
    double combine_seconds() const { return combine_seconds_; }

private:
    int threads_;
    Progress* progress_;
    const Job* job_;
    std::vector<uint64_t> rays_;  // per worker, spaced a cache line apart
    double tile_seconds_ = 0, combine_seconds_ = 0;
};

// Processor time of this process, all its threads, in seconds.
double process_seconds();

}  // namespace bake
