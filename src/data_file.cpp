// Looking at a file before reading it (see data_file.h).
#include "data_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

// "" when folder holds at least one entry, else why it does not.
std::string empty_folder(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    // Only ENOENT means missing; other failures, such as denied permission or a plain file in the
    // folder's place, count as unreadable.
    if (!dir)
        return errno == ENOENT ? " is missing" : " cannot be read";
    bool empty = true;
    // The entries "." and ".." do not count, and the first other one settles the answer.
    while (const dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    closedir(dir);
    return empty ? " is empty" : "";
}

// Gives "?" when getcwd fails, for example on a path too long for the buffer, so the message can
// still be built.
std::string working_directory()
{
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "?";
}

}  // namespace

void require_regular_file(const std::string& path)
{
    struct stat st {};
    // Any failed stat passes, not only that of a missing path; finding the cause is left to the
    // caller's open.
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return;
    const char* kind = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                                              : "a special file";
    throw DataError(path, std::string("is ") + kind + ", not a regular file");
}

bool folder_holds_files(const std::string& folder)
{
    return empty_folder(folder).empty();
}

// A result of 0 means either an empty file or a failed stat.
uint64_t regular_file_size(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Takes the error number as a parameter because the system calls below may overwrite errno.
std::string unopened_reason(const std::string& path, int error_number)
{
    std::string line = path + ": " + strerror(error_number);
    struct stat st {};
    // lstat looks at the link itself, so a link that exists although the open gave ENOENT has lost
    // its target.
    if (error_number == ENOENT && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        line += " (a link to a missing file)";
    const size_t slash = path.find('/');
    if (slash == std::string::npos)
        return line;
    const std::string folder = path.substr(0, slash);
    // The state starts with its own space: for "data/zarn.dat" without a data folder the line goes
    // on "; data/ is missing in ", then the working directory and the advice.
    const std::string state = empty_folder(folder);
    if (state.empty())
        return line;
    line += "; " + folder + "/" + state + " in " + working_directory() + ": ";
    if (folder == "data")
        line += "run ./run.sh from the repository root, which bakes the world, or bake one with "
                "zarnbake --output data";
    else
        line += "start zarngl from the repository root, or with ./run.sh";
    return line;
}

void report_unopened(const std::string& path, int error_number)
{
    std::cout.flush();
    fprintf(stderr, "zarngl: %s\n", unopened_reason(path, error_number).c_str());
}
