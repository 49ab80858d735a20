// Files and text for tests and benchmarks: a scratch working directory,
// whole-file reads and writes that throw on failure, the repository's and the
// build's folders, and splitting a program's output into lines.
#pragma once

#include <map>
#include <string>
#include <vector>

// A fresh directory under /tmp that becomes the working directory while the
// object lives; the previous one is restored and the directory removed after.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};

// Both throw std::runtime_error naming the path when they fail.
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
// Every entry of folder (hidden ones too) by name with its bytes, folders as
// "<folder>": two calls compare a whole folder before and after.
std::map<std::string, std::string> folder_contents(const std::string& folder);
// Creates every missing directory on the way to path (like mkdir -p).
void make_dirs(const std::string& path);
// Copies the repository's shaders/ folder into the working directory.
void copy_shaders();

// The repository and build folders, for tests that need the real files.
std::string source_dir();
std::string binary_dir();

// The build's world baker run with these arguments (a shell word list) in
// the working directory, with no input: its exit status (-1 if it did not
// exit), the signal that ended it (0 if none), what it wrote to each stream,
// its peak resident memory and its wall time.
struct ToolRun {
    int status;
    std::string out, err;
    int signal = 0;
    long peak_kb = 0;
    double seconds = 0;
};
ToolRun run_zarnbake(const std::string& arguments);

// The text's lines, without their line breaks.
std::vector<std::string> lines_of(const std::string& text);
// The text without its final line breaks.
std::string chomp(std::string text);
