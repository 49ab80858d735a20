// A set of files replaced all together: each is written under a temporary name
// in the output folder (".zarnbake-staged.<name>"), and only once every one of
// them is written are they renamed over the old ones, the seal (the stamp file
// that marks the set complete) removed before the first rename and renamed
// into place after the last. Until then the folder's old files are untouched;
// killed between two renames, the folder has no seal and reads as incomplete.
//
// One writer per folder: open() takes an advisory lock on the folder for as
// long as the object lives, and removes what a writer killed outright (SIGKILL,
// power loss) left behind. A failed or abandoned set removes its own files;
// SIGINT and SIGTERM do too once handle_interrupts() runs.
//
// What goes in the files, and in what order they are staged, is the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class StagedOutput {
public:
    StagedOutput() = default;
    ~StagedOutput();  // removes staged files that were never committed
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Takes folder (which must exist) for this writer, removes leftovers of
    // earlier writers, and checks that each of names can be replaced (absent,
    // or anything but a folder) and that the folder takes new files. false
    // with one line in error otherwise.
    bool open(const std::string& folder, const std::vector<std::string>& names, std::string& error);

    // Whether the folder's file system has room for bytes more (its blocks
    // rounded up per file of the count given); error says how short it is.
    bool check_room(uint64_t bytes, int files, std::string& error) const;

    // Writes bytes under name's temporary name, flushed to the disk. On
    // failure the temporary file is gone and the folder is as before.
    bool stage(const std::string& name, const std::string& bytes, std::string& error);

    // Renames every staged file into place, seal (which must have been
    // staged) last after the old seal is removed first. On failure the
    // remaining staged files are removed; the folder then has no seal.
    // replaced, if given, is told each name as it is renamed into place.
    bool commit(const std::string& seal, std::string& error,
                const std::function<void(const std::string& name)>& replaced = nullptr);

    const std::string& folder() const { return folder_; }

private:
    friend struct StagedOutputAccess;  // the interrupt thread
    void discard();
    bool take_folder(const std::string& folder, const std::vector<std::string>& names, std::string& error);

    std::string folder_;
    int lock_fd_ = -1;
    std::vector<std::string> staged_;  // names, in staging order
    int slot_ = -1;                    // in the interrupt handler's table
};

// The temporary name of a staged file, in the folder.
std::string staged_name(const std::string& name);

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it
// starts afterwards (call it first thing in main), and takes them on a thread
// of its own: that removes the staged files of every open StagedOutput, prints
// "<program>: interrupted; <folder>/ keeps the files it had" (or that nothing
// was written yet) and ends the process by the same signal. A commit under way
// is finished first. SIGXFSZ is ignored, so a file size limit fails a write
// with a reason instead of killing the process.
void handle_interrupts(const char* program);
