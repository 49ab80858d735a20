// File and text helpers (see files.h).
#include "files.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// The old working directory is saved before the switch, since the destructor needs it to go back.
ScratchDir::ScratchDir()
{
    char pattern[] = "/tmp/zarn-test-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    previous_ = fs::current_path().string();
    fs::current_path(path_);
}

ScratchDir::~ScratchDir()
{
    // The error_code overloads report failure without throwing, which a destructor must not do.
    // The process steps out of the directory before removing it.
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // An empty file inserts nothing and so sets failbit on s, but str() still returns an empty
    // string.
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> folder_contents(const std::string& folder)
{
    std::map<std::string, std::string> all;
    // Iteration order is unspecified; the map sorts by name, so two results compare directly.
    // Subfolders are not entered.
    for (const auto& entry : fs::directory_iterator(folder))
        all[entry.path().filename()] = entry.is_directory() ? "<folder>" : read_file(entry.path());
    return all;
}

void make_dirs(const std::string& path)
{
    fs::create_directories(path);
}

void copy_shaders()
{
    fs::create_directories("shaders");
    // Without recursive (or none) a directory copy copies nothing at all.
    fs::copy(source_dir() + "/shaders", "shaders", fs::copy_options::overwrite_existing | fs::copy_options::recursive);
}

std::string source_dir() { return ZARN_SOURCE_DIR; }
std::string binary_dir() { return ZARN_BINARY_DIR; }

ToolRun run_zarnbake(const std::string& arguments)
{
    // The streams go to files in the working directory, which the run then
    // reads back; the shell execs the baker, so the rusage is the baker's.
    const std::string command = "exec " + binary_dir() + "/tools/bake/zarnbake " + arguments +
                                " >zarnbake-out.txt 2>zarnbake-err.txt </dev/null";
    // The clock starts before the fork, so seconds includes starting the shell.
    const auto start = std::chrono::steady_clock::now();
    // Flushed first so that the child does not inherit copies of pending stdio output.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
        // Reached only when execl fails. _exit skips the exit handlers and stdio flushing that
        // belong to the parent. A shell also gives 127 for a command it cannot find.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where getrusage would add up all the children
    // waited for.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        throw std::runtime_error("cannot run zarnbake");
    // An exit with code 3 gives status 3 and signal 0; a death by SIGKILL gives status -1 and
    // signal 9.
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file("zarnbake-out.txt"),
                read_file("zarnbake-err.txt")};
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.peak_kb = usage.ru_maxrss;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\n\nb\n" gives "a", "" and "b": the inner empty line is kept and the final break adds
    // none.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string chomp(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}
