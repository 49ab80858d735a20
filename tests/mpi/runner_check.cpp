// Run under mpirun by test_bake_mpi: the Runner's tiles dealt among the ranks
// and their outputs combined, for tile counts below, at and above the number
// of ranks. Every rank must end with the whole of each array, bit for bit
// (-0.0 and NaN included), every tile must run once in the whole job, and the
// rays must add up. The root prints one line per fault and "runner check: ok"
// when there is none; the exit status says the same on every rank.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mpi_job.h"
#include "parallel.h"

int main(int argc, char** argv)
{
    bake::Job job;
    std::string error;
    if (!job.start(&argc, &argv, error)) {
        fprintf(stderr, "runner check: %s\n", error.c_str());
        return 1;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto value = [&](int tile) { return tile % 3 == 0 ? -0.0f : tile % 3 == 1 ? nan : float(tile) + 0.25f; };
    std::string faults;
    for (int tiles : {0, 1, 2, 3, 5, 64}) {
        std::vector<float> values(size_t(tiles) * 2, 0.0f), expected(values.size());
        std::vector<uint8_t> marks(size_t(tiles), 0), all_marked(marks.size(), 1);
        uint64_t expected_rays = 0;
        for (int t = 0; t < tiles; ++t) {
            expected[2 * t] = value(t);
            expected[2 * t + 1] = -float(t) - 0.5f;
            expected_rays += uint64_t(t) + 1;
        }
        bake::Runner runner(2, nullptr, &job);
        runner.run(
            tiles, 1.0,
            [&](int t, uint64_t& rays) {
                values[2 * t] = value(t);
                values[2 * t + 1] = -float(t) - 0.5f;
                marks[t] = 1;
                rays += uint64_t(t) + 1;
            },
            {values, marks});
        // Compared as bytes, so that -0.0 and NaN count; no tiles, no bytes.
        const bool same = (values.empty() ||
                           memcmp(values.data(), expected.data(), values.size() * sizeof(float)) == 0) &&
                          marks == all_marked;
        std::string mine = same ? "" : "rank " + std::to_string(job.rank()) + " has other values";
        if (!job.agree(same, mine))
            faults += std::to_string(tiles) + " tiles: " + mine + "\n";
        uint64_t rays = 0;
        for (uint64_t r : job.gather(runner.rays()))
            rays += r;
        if (job.root() && rays != expected_rays)
            faults += std::to_string(tiles) + " tiles: " + std::to_string(rays) + " rays, not " +
                      std::to_string(expected_rays) + " (a tile ran twice or not at all)\n";
    }
    bool ok = faults.empty();
    if (!job.agree(ok, faults))
        ok = false;
    if (job.root())
        fputs(ok ? "runner check: ok\n" : faults.c_str(), stdout);
    return ok ? 0 : 1;
}
