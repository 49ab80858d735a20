// MPI's start, end and collectives for the baker (see mpi_job.h).
#include "mpi_job.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef ZARN_MPI
#include <mpi.h>
#endif

namespace bake {

namespace {

// Where launchers leave the rank: Open MPI's mpirun, PMIx (Open MPI 5,
// srun --mpi=pmix), PMI (srun --mpi=pmi2, MPICH's launcher).
constexpr const char* RANK_VARIABLES[] = {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"};

// A collective's count is an int: larger arrays go in pieces of this many bytes.
constexpr size_t COMBINE_PIECE = size_t(1) << 30;

}  // namespace

// The first variable that holds a complete decimal from 0 up to INT_MAX - 1 wins. An empty,
// signed-negative or partly numeric value such as "3x" is passed over and the next name is tried.
int Job::launched_rank()
{
    for (const char* name : RANK_VARIABLES)
        if (const char* value = getenv(name)) {
            char* end = nullptr;
            const long rank = strtol(value, &end, 10);
            if (end != value && !*end && rank >= 0 && rank < INT_MAX)
                return int(rank);
        }
    return -1;
}

#ifdef ZARN_MPI

Job::~Job()
{
    // MPI may be finalized only once and only after a successful start; MPI_Finalized is one of
    // the few calls still allowed afterwards.
    int finalized = 0;
    if (started_ && MPI_Finalized(&finalized) == MPI_SUCCESS && !finalized)
        MPI_Finalize();
}

bool Job::start(int* argc, char*** argv, std::string& error)
{
    if (launched_rank() < 0) {
        // srun without an MPI plugin starts every task as if alone.
        const char* tasks = getenv("SLURM_STEP_NUM_TASKS");
        if (tasks && atoi(tasks) > 1) {
            error = "srun started " + std::string(tasks) +
                    " tasks without MPI; run it as srun --mpi=pmix (srun --mpi=list lists the choices)";
            return false;
        }
        return true;
    }
    // Only the main thread calls MPI, between the Runner's parallel sections.
    int provided = 0;
    if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
        error = "MPI did not start";
        return false;
    }
    // Set only once MPI runs, because the destructor and abort() both rely on it before calling
    // MPI.
    started_ = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    MPI_Comm local;
    // Groups the ranks that can share memory, that is, those on one machine. Only the group's size
    // is kept, so the communicator is freed at once.
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &local);
    MPI_Comm_size(local, &local_size_);
    MPI_Comm_free(&local);
    return true;
}

// Collective: every rank must call this with the same byte count and in the same order, or the job
// hangs. An array of 2.5 GiB goes as pieces of 1, 1 and 0.5 GiB, each small enough for MPI's int
// count.
void Job::combine(void* data, size_t bytes) const
{
    if (!distributed())
        return;
    auto* p = static_cast<unsigned char*>(data);
    for (size_t done = 0; done < bytes; done += COMBINE_PIECE)
        MPI_Allreduce(MPI_IN_PLACE, p + done, int(std::min(COMBINE_PIECE, bytes - done)), MPI_BYTE, MPI_BOR,
                      MPI_COMM_WORLD);
}

std::vector<uint64_t> Job::gather(uint64_t value) const
{
    if (!distributed())
        return {value};
    // MPI reads the receive buffer on the root alone, so the other ranks can pass an empty one.
    std::vector<uint64_t> all(root() ? size_t(size_) : 0);
    MPI_Gather(&value, 1, MPI_UINT64_T, all.data(), 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    return all;
}

bool Job::agree(bool ok, std::string& error) const
{
    if (!distributed())
        return ok;
    // An ok rank bids size_, which is above every real rank, so the minimum is the lowest failing
    // rank. With four ranks of which 1 and 3 fail, the bids 4, 1, 4, 3 give 1; four ok ranks give
    // 4.
    int first = ok ? size_ : rank_;
    MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == size_)
        return true;
    // The length travels first so that the other ranks can size their buffers; a reason is cut at
    // 4096 bytes.
    int length = rank_ == first ? int(std::min<size_t>(error.size(), 4096)) : 0;
    MPI_Bcast(&length, 1, MPI_INT, first, MPI_COMM_WORLD);
    std::string reason(size_t(length), '\0');
    if (rank_ == first)
        reason = error.substr(0, size_t(length));
    MPI_Bcast(&reason[0], length, MPI_CHAR, first, MPI_COMM_WORLD);
    error = first == 0 ? reason : "rank " + std::to_string(first) + ": " + reason;
    return false;
}

// _Exit flushes no streams, hence the fflush. It also skips static destructors, so a global Job
// never reaches MPI_Finalize, which could wait for ranks that are stuck elsewhere.
void Job::abort(int code) const
{
    fflush(nullptr);
    if (started_)
        MPI_Abort(MPI_COMM_WORLD, code);
    _Exit(code);
}

#else  // built without MPI

Job::~Job() = default;

bool Job::start(int*, char***, std::string& error)
{
    const char* size = getenv("OMPI_COMM_WORLD_SIZE");
    const char* tasks = getenv("SLURM_STEP_NUM_TASKS");
    // A rank in the environment is no obstacle by itself: a launched job of one runs normally, and
    // only a count above one is refused.
    if (launched_rank() >= 0 && ((size && atoi(size) > 1) || (tasks && atoi(tasks) > 1))) {
        error = "this zarnbake was built without MPI (cmake -DZARN_MPI=ON with libopenmpi-dev installed)";
        return false;
    }
    return true;
}

void Job::combine(void*, size_t) const {}

std::vector<uint64_t> Job::gather(uint64_t value) const { return {value}; }

// error is left as it is, since a lone process already holds its own reason.
bool Job::agree(bool ok, std::string&) const { return ok; }

void Job::abort(int code) const
{
    fflush(nullptr);
    _Exit(code);
}

#endif

}  // namespace bake
