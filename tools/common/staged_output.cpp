// Staged output sets and their clean-up on interrupts (see staged_output.h).
#include "staged_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr const char* LEFTOVER_PREFIX = ".zarnbake-";  // staged files and write probes of any writer
constexpr const char* STAGED_PREFIX = ".zarnbake-staged.";
constexpr const char* OLD_TEMPORARY_SUFFIX = ".partial";  // what earlier bakers wrote through

// Every open set, for the interrupt thread; the lock also keeps a file from
// being created or renamed while that thread removes the staged ones. Never
// destroyed: the thread may still use them while the process exits.
std::mutex& registry_mutex = *new std::mutex;
std::vector<StagedOutput*>& registry = *new std::vector<StagedOutput*>;
std::string& committed_folder = *new std::string;  // the last set committed, for the interrupt's line

std::string reason(int code) { return strerror(code); }

bool fsync_folder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
    close(fd);
    return synced;
}

bool write_all(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

std::string megabytes(uint64_t bytes)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

}  // namespace

struct StagedOutputAccess {
    static void discard(StagedOutput& output) { output.discard(); }
};

std::string staged_name(const std::string& name) { return STAGED_PREFIX + name; }

StagedOutput::~StagedOutput()
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    discard();
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
    if (lock_fd_ >= 0)
        close(lock_fd_);
}

void StagedOutput::discard()
{
    for (const std::string& name : staged_)
        unlink((folder_ + "/" + staged_name(name)).c_str());
    staged_.clear();
}

bool StagedOutput::open(const std::string& folder, const std::vector<std::string>& names, std::string& error)
{
    if (take_folder(folder, names, error))
        return true;
    // A folder refused is not kept locked.
    std::lock_guard<std::mutex> lock(registry_mutex);
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
    if (lock_fd_ >= 0)
        close(lock_fd_);
    lock_fd_ = -1;
    return false;
}

bool StagedOutput::take_folder(const std::string& folder, const std::vector<std::string>& names, std::string& error)
{
    folder_ = folder;
    lock_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_fd_ < 0) {
        error = "cannot use " + folder + " as the output folder: " + reason(errno);
        return false;
    }
    // Other errors (a file system without locks) leave the folder unlocked.
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        error = "another zarnbake is writing into " + folder + "; wait for it to end";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        registry.push_back(this);
    }

    // Leftovers of a writer killed outright: this one holds the lock now.
    if (DIR* dir = opendir(folder.c_str())) {
        std::vector<std::string> leftovers;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(LEFTOVER_PREFIX, 0) == 0)
                leftovers.push_back(name);
        }
        closedir(dir);
        for (const std::string& name : names)
            leftovers.push_back(name + OLD_TEMPORARY_SUFFIX);
        for (const std::string& name : leftovers) {
            struct stat st {};
            const std::string path = folder + "/" + name;
            if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                unlink(path.c_str());
        }
    }

    for (const std::string& name : names)
        for (const std::string& path : {folder + "/" + name, folder + "/" + staged_name(name)}) {
            struct stat st {};
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                error = "cannot replace " + path + ": it is a folder";
                return false;
            }
        }

    // Permission bits do not tell (root, read-only mounts): a file is made and removed.
    std::string probe = folder + "/" + STAGED_PREFIX + "probe-XXXXXX";
    const int fd = mkstemp(&probe[0]);
    if (fd < 0) {
        error = "cannot write into " + folder + ": " + reason(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

bool StagedOutput::check_room(uint64_t bytes, int files, std::string& error) const
{
    struct statvfs fs {};
    if (statvfs(folder_.c_str(), &fs) != 0)
        return true;  // nothing to go by: the writes will tell
    const uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    const uint64_t free = uint64_t(fs.f_bavail) * block;
    const uint64_t needed = bytes + uint64_t(files) * block;
    if (needed <= free)
        return true;
    error = folder_ + " has " + megabytes(free) + " free, less than the " + megabytes(needed) +
            " the new files take (the old ones stay until all the new ones are written)";
    return false;
}

bool StagedOutput::stage(const std::string& name, const std::string& bytes, std::string& error)
{
    const std::string path = folder_ + "/" + staged_name(name);
    int fd;
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        if (std::find(staged_.begin(), staged_.end(), name) == staged_.end())
            staged_.push_back(name);
        // 0666 less the umask, as any file the user makes.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    bool written = fd >= 0 && write_all(fd, bytes) && fsync(fd) == 0;
    int saved = errno;
    if (fd >= 0 && close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (written)
        return true;
    std::lock_guard<std::mutex> lock(registry_mutex);
    unlink(path.c_str());
    staged_.erase(std::remove(staged_.begin(), staged_.end(), name), staged_.end());
    error = "cannot write " + folder_ + "/" + name + ": " + reason(saved);
    return false;
}

bool StagedOutput::commit(const std::string& seal, std::string& error,
                          const std::function<void(const std::string& name)>& replaced)
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (std::find(staged_.begin(), staged_.end(), seal) == staged_.end()) {
        error = "internal: " + seal + " was not staged";
        discard();
        return false;
    }
    auto fail = [&](const std::string& what) {
        error = what + "; " + folder_ + " is left without its " + seal;
        discard();
        return false;
    };
    // Without its seal the folder reads as incomplete while old and new files mix.
    const std::string seal_path = folder_ + "/" + seal;
    if (unlink(seal_path.c_str()) != 0 && errno != ENOENT)
        return fail("cannot remove " + seal_path + ": " + reason(errno));
    fsync_folder(folder_);
    std::vector<std::string> order;
    for (const std::string& name : staged_)
        if (name != seal)
            order.push_back(name);
    order.push_back(seal);
    while (!order.empty()) {
        const std::string name = order.front();
        const std::string path = folder_ + "/" + name;
        if (rename((folder_ + "/" + staged_name(name)).c_str(), path.c_str()) != 0)
            return fail("cannot replace " + path + ": " + reason(errno));
        order.erase(order.begin());
        staged_.erase(std::find(staged_.begin(), staged_.end(), name));
        if (replaced)
            replaced(name);
        // The seal may only reach the disk after the files it vouches for.
        if (order.size() == 1)
            fsync_folder(folder_);
    }
    fsync_folder(folder_);
    committed_folder = folder_;
    return true;
}

void handle_interrupts(const char* program)
{
    signal(SIGXFSZ, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, program] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        // Kept locked to the end: no staged file is made or renamed after this.
        registry_mutex.lock();
        std::string where;
        for (StagedOutput* output : registry) {
            StagedOutputAccess::discard(*output);
            if (output->folder() != committed_folder)
                where = output->folder();
        }
        if (!where.empty())
            fprintf(stderr, "%s: interrupted; %s keeps the files it had\n", program, where.c_str());
        else if (!committed_folder.empty())
            fprintf(stderr, "%s: interrupted after %s was written\n", program, committed_folder.c_str());
        else
            fprintf(stderr, "%s: interrupted before anything was written\n", program);
        fflush(stderr);
        signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(sig);
        _exit(128 + sig);
    }).detach();
}
