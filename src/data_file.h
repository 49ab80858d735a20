// The files the viewer reads at start-up, looked at before they are read: a
// reader refuses anything but a regular file (a FIFO would block its open for
// ever, a directory reads as an empty file), says in one line why a file
// cannot be opened, and hands a file it cannot use to the shell as a
// DataError, which the shell prints as "zarngl: <path>: <reason>" once.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A data or shader file that cannot be used. what() is "<path>: <reason>".
class DataError : public std::runtime_error {
public:
    DataError(const std::string& path, const std::string& reason) : std::runtime_error(path + ": " + reason) {}
};

// Throws DataError when path exists but is no regular file (after following
// links). A path that does not exist passes: the caller's open fails and
// reports it (report_unopened), so that its assertion stops start-up.
void require_regular_file(const std::string& path);

// True when folder exists and holds at least one entry.
bool folder_holds_files(const std::string& folder);

// The size in bytes of the regular file at path (require_regular_file first).
uint64_t regular_file_size(const std::string& path);

// Why path could not be opened, as one line without "zarngl: ": the path, the
// system's reason for error_number, a dangling link named as such, and, when
// the path's top folder (data/ or shaders/) is missing or empty here, how to
// start the viewer where its files are.
std::string unopened_reason(const std::string& path, int error_number);

// Prints "zarngl: " and unopened_reason on stderr (after flushing stdout, so
// that the progress lines come first). Called right before the assertion that
// stops start-up on a file that does not open.
void report_unopened(const std::string& path, int error_number);
