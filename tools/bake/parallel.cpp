// Tile scheduling and the progress bar (see parallel.h).
#include "parallel.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace bake {

namespace {
constexpr size_t RAY_COUNTER_STRIDE = 8;  // uint64_t per cache line
}

double process_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

Progress::Progress(bool enabled, double total_work)
    : enabled_(enabled), terminal_(isatty(fileno(stderr))), total_(std::max(total_work, 1.0)),
      start_(std::chrono::steady_clock::now()), last_draw_(start_)
{
}

void Progress::draw(bool force, bool final)
{
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_draw_ < std::chrono::milliseconds(250))
        return;
    last_draw_ = now;
    const double fraction = std::min(1.0, double(done_.load()) / 16.0 / total_);
    const int percent = int(fraction * 100.0);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double left = fraction > 0.005 ? elapsed * (1.0 - fraction) / fraction : 0.0;
    const int bar_width = 30, filled = int(fraction * bar_width);
    const std::string bar = std::string(filled, '#') + std::string(bar_width - filled, '-');
    char line[200];
    snprintf(line, sizeof line, "[%s] %3d%%  %d:%02d left  %-22s", bar.c_str(), percent, int(left) / 60,
             int(left) % 60, final ? "done" : stage_.c_str());
    if (terminal_) {
        fprintf(stderr, "\r%s%s", line, final ? "\n" : "");
    } else if (final || percent / 10 != last_percent_ / 10) {
        fprintf(stderr, "%s\n", line);  // a log gets one line per tenth
        last_percent_ = percent;
    }
    fflush(stderr);
}

Runner::Runner(int threads, Progress* progress, const Job* job)
    : threads_(std::max(1, threads)), progress_(progress), job_(job), rays_(size_t(threads_) * RAY_COUNTER_STRIDE, 0)
{
}

void Runner::run(int tiles, double work_per_tile, const std::function<void(int, uint64_t&)>& body,
                 const std::vector<Output>& outputs)
{
    // Tiles dealt round the ranks like cards: neighbouring rows and slices
    // cost about the same, so every rank gets a like share of the dear ones.
    const int rank = job_ ? job_->rank() : 0, ranks = job_ ? job_->size() : 1;
    const int mine = tiles > rank ? (tiles - rank + ranks - 1) / ranks : 0;
    // The bar (drawn by one rank) shows this rank's share as the whole job's.
    const double work = mine ? work_per_tile * tiles / mine : 0.0;
    std::atomic<int> next{0};
    int finished = 0;  // workers that have run out of tiles
    std::mutex mutex;
    std::condition_variable all_done;
    const int workers = std::min(threads_, mine);
    const double start = process_seconds();
    auto worker = [&](int index) {
        uint64_t& rays = rays_[size_t(index) * RAY_COUNTER_STRIDE];
        for (int k = next++; k < mine; k = next++) {
            body(rank + k * ranks, rays);
            if (progress_)
                progress_->add(work);
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (++finished == workers)
            all_done.notify_one();
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < workers; ++i)
        pool.emplace_back(worker, i);
    // Woken as soon as the last worker ends: in a job, the other ranks may
    // be waiting for this one to combine the outputs.
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!all_done.wait_for(lock, std::chrono::milliseconds(50), [&] { return finished == workers; }))
            if (progress_)
                progress_->draw(false);
    }
    for (std::thread& t : pool)
        t.join();
    const double tiles_end = process_seconds();
    tile_seconds_ += tiles_end - start;
    if (job_)
        for (const Output& out : outputs)
            job_->combine(out.data, out.bytes);
    combine_seconds_ += process_seconds() - tiles_end;
}

uint64_t Runner::rays() const
{
    uint64_t sum = 0;
    for (size_t i = 0; i < rays_.size(); i += RAY_COUNTER_STRIDE)
        sum += rays_[i];
    return sum;
}

}  // namespace bake
