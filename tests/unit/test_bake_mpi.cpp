// The baker across processes: mpirun -np N zarnbake must write the very
// files of a bake on its own, whatever N (more ranks than some stage has
// tiles included); one rank speaks; and a rank that dies ends the job with a
// line naming it while the output folder keeps its old world. Every run here
// is mpirun on this machine over shared memory (no network), as root too.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// How long mpirun gives a rank to end after SIGTERM when it ends a job whose
// rank died or exited non-zero. It takes that pause twice (after SIGCONT and
// after SIGTERM) even when every rank has ended already, so it is only long
// where a rank has work to do on SIGTERM.
enum class Grace {
    Exit = 1,       // the ranks end on their own (Open MPI's default)
    RootCleans = 5  // the root removes what it staged and says so, on a busy machine
};

// The start of an mpirun command line for ranks processes on this machine:
// shared memory only, more ranks than cores allowed, root allowed, and a
// generous ceiling after which mpirun ends a job that hangs (a start that
// cannot complete), so that no test waits for ever. When a rank dies mpirun
// sends the others SIGTERM and, grace seconds later, SIGKILL.
// In the sanitizer build the ranks are not checked for leaks: Open MPI keeps
// its state to the end and unloads the components that allocated it, so
// those frames cannot even be named for a suppression. Their memory errors
// are still caught, and the baker's own leaks are checked where it runs
// alone.
std::string mpirun(int ranks, Grace grace = Grace::Exit)
{
    setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
    setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
    return "env ASAN_OPTIONS=detect_leaks=0 " + std::string(ZARN_MPIEXEC) + " -np " + std::to_string(ranks) +
           " -x ASAN_OPTIONS --oversubscribe --mca btl self,vader --mca odls_base_sigkill_timeout " +
           std::to_string(int(grace)) + " --timeout 1200 ";
}

// A job ended by a failed or killed rank takes the baker through no code
// that the sanitizer build's other tests leave out: a failing rank says its
// line and calls MPI_Abort, the root removes its staged files as when it
// bakes alone (the re-bake tests), and the rest is mpirun's. So those tests
// run in the Release build only; the sanitizers would find nothing new there.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_IN_SANITIZER_BUILD() GTEST_SKIP() << "the Release build runs this"
#else
#define SKIP_IN_SANITIZER_BUILD()
#endif

struct JobRun {
    int status;  // exit status, -1 when ended by a signal
    std::string out, err;
};

JobRun run_job(const std::string& command)
{
    const int status = system((command + " >run-out.txt 2>run-err.txt </dev/null").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file("run-out.txt"), read_file("run-err.txt")};
}

int count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string zarnbake() { return binary_dir() + "/tools/bake/zarnbake"; }

#ifndef ZARN_MPI
TEST(BakeAcrossRanks, BuiltWithMpi) { FAIL() << "zarnbake was built without MPI (ZARN_MPI off); deps.sh installs it"; }
#else

// The Runner's deal and combination on their own, with tile counts below,
// at and above the ranks', and values whose bits a sum would change.
TEST(BakeAcrossRanks, EveryRankEndsWithEveryTilesOutputsBitForBit)
{
    ScratchDir scratch;
    for (int ranks : {2, 3, 5}) {
        SCOPED_TRACE(std::to_string(ranks) + " ranks");
        const JobRun r = run_job(mpirun(ranks) + binary_dir() + "/tests/mpi-runner-check");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "runner check: ok\n") << r.err;
    }
}

class RankCounts : public testing::TestWithParam<int> {
protected:
    // The bake on its own that every job must reproduce, made once.
    static void SetUpTestSuite()
    {
        alone_ = new ScratchDir;
        const ToolRun run = run_zarnbake("--preset tiny --quiet --threads 2 --output alone");
        ASSERT_EQ(run.status, 0) << run.err;
        alone_files_ = folder_contents("alone");
    }
    static void TearDownTestSuite()
    {
        delete alone_;
        alone_ = nullptr;
    }
    static ScratchDir* alone_;
    static std::map<std::string, std::string> alone_files_;
};
ScratchDir* RankCounts::alone_ = nullptr;
std::map<std::string, std::string> RankCounts::alone_files_;

// Byte-identical files whatever the number of ranks and their threads; the
// bar and the summary come from the root alone and count the whole job.
TEST_P(RankCounts, FilesAreThoseOfTheBakeOnItsOwn)
{
    ASSERT_FALSE(alone_files_.empty());
    const int ranks = GetParam();
    const std::string out = "ranks-" + std::to_string(ranks);
    const JobRun r = run_job(mpirun(ranks) + zarnbake() + " --preset tiny --threads 1 --output " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto files = folder_contents(out);
    ASSERT_EQ(files.size(), alone_files_.size());
    for (const auto& [name, bytes] : alone_files_)
        EXPECT_TRUE(files.count(name) && files.at(name) == bytes) << name << " differs from the bake on its own";

    EXPECT_EQ(count(r.err, "zarnbake summary"), 1) << r.err;
    EXPECT_EQ(count(r.err, " done"), 1) << "one progress bar: " << r.err;
    EXPECT_EQ(count(r.err, "zarnbake: baking "), 1) << r.err;
    if (ranks > 1) {
        EXPECT_NE(r.err.find("on " + std::to_string(ranks) + " ranks of 1 threads"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(", " + std::to_string(ranks) + " ranks)"), std::string::npos) << r.err;
        for (int k = 0; k < ranks; ++k)
            EXPECT_NE(r.err.find("    rank " + std::to_string(k) + " "), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Tiny, RankCounts, testing::Values(1, 2, 3),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Ranks"; });

// What every rank finds wrong (an option, a world file that cannot be read)
// is said once, by the root, and ends the job before anything is written.
TEST(BakeAcrossRanks, ErrorEveryRankFindsIsSaidOnce)
{
    ScratchDir scratch;
    struct Case {
        const char* arguments;
        const char* line;
    };
    const Case cases[] = {
        {"--preset tiny --threads 0 --output data", "zarnbake: --threads wants a number from 1 to 256, not '0'\n"},
        {"--world missing.toml --preset tiny --output data", "zarnbake: missing.toml: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const JobRun r = run_job(mpirun(2) + zarnbake() + " " + c.arguments);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(count(r.err, "zarnbake: "), 1) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists("data"));
    }
}

// A rank that fails part-way says which and why in its line, and the job
// ends at once with the folder as it was (the root, ended by mpirun, takes
// its staged files away).
TEST(BakeAcrossRanks, FailedRankEndsTheJobWithItsLine)
{
    SKIP_IN_SANITIZER_BUILD();
    ScratchDir scratch;
    ToolRun first = run_zarnbake("--preset tiny --quiet --threads 2 --output data");
    ASSERT_EQ(first.status, 0) << first.err;
    const auto good = folder_contents("data");
    write_file("other.toml", "seed = 7\n[islands]\ncount = 3\n");
    setenv("ZARNBAKE_FAIL_AT", "lighting", 1);
    setenv("ZARNBAKE_STOP_RANK", "1", 1);
    const JobRun r = run_job(mpirun(3, Grace::RootCleans) + "-x ZARNBAKE_FAIL_AT -x ZARNBAKE_STOP_RANK " + binary_dir() +
                             "/tests/zarnbake-stoppable --world other.toml --preset tiny --quiet --threads 1 "
                             "--output data");
    unsetenv("ZARNBAKE_FAIL_AT");
    unsetenv("ZARNBAKE_STOP_RANK");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(count(r.err, "zarnbake: rank 1 of 3 failed: told to fail at lighting\n"),
              1)
        << r.err;
    EXPECT_TRUE(folder_contents("data") == good) << "files changed, or left behind: " << r.err;
}

// A rank killed outright part-way: the job ends with mpirun's line naming
// the rank and the signal, a non-zero status, the root's own line, and the
// folder exactly as it was. Rank 1 is killed before the lighting (the root
// then waits for it in the first stage); the root is killed once it has staged
// files, which stay behind under their temporary names only, and go with the
// next bake.
TEST(BakeAcrossRanks, KilledRankEndsTheJobAndLeavesTheOldWorld)
{
    SKIP_IN_SANITIZER_BUILD();
    ScratchDir scratch;
    ToolRun first = run_zarnbake("--preset tiny --quiet --threads 2 --output data");
    ASSERT_EQ(first.status, 0) << first.err;
    const auto good = folder_contents("data");
    write_file("other.toml", "seed = 7\n[islands]\ncount = 3\n");

    struct Case {
        int rank;
        const char* step;
    };
    for (const Case c : {Case{1, "lighting"}, Case{0, "staged direct-all.hdr"}}) {
        SCOPED_TRACE("rank " + std::to_string(c.rank) + " killed at " + c.step);
        fs::remove("job-err.txt");
        // With rank 1 killed the root ends on mpirun's SIGTERM, cleaning up;
        // killed itself, it leaves its files and rank 1 has nothing to do.
        const Grace grace = c.rank == 0 ? Grace::Exit : Grace::RootCleans;
        const std::string command = mpirun(2, grace) + "-x ZARNBAKE_STOP_AT -x ZARNBAKE_STOP_RANK " + binary_dir() +
                                    "/tests/zarnbake-stoppable --world other.toml --preset tiny --quiet --threads 1 "
                                    "--output data >/dev/null 2>job-err.txt </dev/null";
        setenv("ZARNBAKE_STOP_AT", c.step, 1);
        setenv("ZARNBAKE_STOP_RANK", std::to_string(c.rank).c_str(), 1);
        fflush(nullptr);
        const pid_t job = fork();
        if (job == 0) {
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), (char*)nullptr);
            _exit(127);
        }
        unsetenv("ZARNBAKE_STOP_AT");
        unsetenv("ZARNBAKE_STOP_RANK");
        // The stopped rank names its process; waiting for that line, not for a time.
        const std::string stop = "zarnbake: rank " + std::to_string(c.rank) + " (pid ";
        std::string err;
        int status = 0;
        bool ended = false;
        while ((err = fs::exists("job-err.txt") ? read_file("job-err.txt") : "").find(" stopped at ") ==
               std::string::npos) {
            if (waitpid(job, &status, WNOHANG) == job) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(ended) << "the job ended before the rank stopped: " << err;
        const size_t at = err.find(stop);
        ASSERT_NE(at, std::string::npos) << err;
        const pid_t rank_pid = pid_t(atol(err.c_str() + at + stop.size()));
        ASSERT_GT(rank_pid, 0) << err;
        ASSERT_EQ(kill(rank_pid, SIGKILL), 0);
        ASSERT_EQ(waitpid(job, &status, 0), job);
        err = read_file("job-err.txt");

        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << err;
        EXPECT_NE(err.find("process rank " + std::to_string(c.rank) + " with PID"), std::string::npos) << err;
        EXPECT_NE(err.find("exited on signal 9 (Killed)"), std::string::npos) << err;
        auto now = folder_contents("data");
        if (c.rank != 0) {
            EXPECT_NE(err.find("zarnbake: interrupted; data keeps the files it had"), std::string::npos) << err;
            EXPECT_TRUE(now == good) << "files changed, or left behind: " << err;
        } else {
            for (const auto& [name, bytes] : good)
                EXPECT_TRUE(now[name] == bytes) << name << " changed";
            for (const auto& [name, bytes] : now)
                EXPECT_TRUE(good.count(name) || name.rfind(".zarnbake-", 0) == 0) << name << " is not the old world's";
        }
    }
    // The next bake, on its own, takes the leftovers away.
    const ToolRun next = run_zarnbake("--world other.toml --preset tiny --quiet --threads 2 --output data");
    ASSERT_EQ(next.status, 0) << next.err;
    for (const auto& [name, bytes] : folder_contents("data"))
        EXPECT_NE(name.rfind(".zarnbake-", 0), 0u) << name << " left behind";
}

#endif

}  // namespace
