// The processes of one bake: a job of one (the baker run on its own) or the
// ranks of an MPI job (mpirun, srun). Owns MPI's start and end and the few
// collective steps the baker needs; what is divided, and how, is the Runner's
// (parallel.h) and the bake's (bake.h).
//
// MPI is started only when a launcher started this process (it leaves its
// rank in the environment): run on its own, the baker never touches MPI, so
// it works where MPI cannot start. Built without MPI (ZARN_MPI off), a
// launched baker that is one of several refuses to run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bake {

class Job {
public:
    Job() = default;
    ~Job();  // ends MPI if it was started
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // This process's rank as its launcher left it in the environment, or -1
    // when no launcher started it. Readable before start().
    static int launched_rank();

    // Starts MPI when launched_rank() >= 0; a job of one otherwise. false
    // with a reason when MPI cannot start or is not built in.
    bool start(int* argc, char*** argv, std::string& error);

    int rank() const { return rank_; }
    int size() const { return size_; }
    bool root() const { return rank_ == 0; }
    bool distributed() const { return size_ > 1; }
    bool under_mpi() const { return started_; }  // launched, even as a job of one
    // Ranks on this machine (this one included), for the default thread count.
    int local_size() const { return local_size_; }

    // Makes bytes at data the same on every rank: each byte is nonzero on at
    // most one rank (each element written by one rank over zeros elsewhere),
    // so a bitwise OR reproduces every bit, -0.0 and NaN included.
    void combine(void* data, size_t bytes) const;

    // Every rank's value, on the root (rank order); empty on the others.
    std::vector<uint64_t> gather(uint64_t value) const;

    // Whether every rank is ok. When one is not, every rank gets the reason
    // of the lowest failing rank in error, "rank R: " before it when the job
    // has several ranks and R is not the root.
    bool agree(bool ok, std::string& error) const;

    // Ends the whole job from any rank: MPI's abort when distributed, exit
    // otherwise. The caller prints its line first.
    [[noreturn]] void abort(int code) const;

private:
    int rank_ = 0, size_ = 1, local_size_ = 1;
    bool started_ = false;
};

}  // namespace bake
