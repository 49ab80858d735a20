// Whole-file writes through a temporary name (see file_writer.h).
#include "file_writer.h"

#include "rgbe_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Each step runs only if the one before it succeeded, and the rename comes last, so any failure is
// met while the old file still stands.
bool replace_file(const std::string& path, const std::string& bytes, std::string& error)
{
    const std::string partial = path + ".partial";
    FILE* file = fopen(partial.c_str(), "wb");
    if (!file) {
        error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Saved now because fclose and remove below may overwrite errno.
    int saved = errno;
    // Buffered bytes may be written out only here, so a full disk can first show at fclose; an
    // earlier fwrite error keeps its own reason.
    const bool closed = fclose(file) == 0;
    if (written && !closed)
        saved = errno;
    if (written && closed && rename(partial.c_str(), path.c_str()) == 0)
        return true;
    if (written && closed)
        saved = errno;
    remove(partial.c_str());
    error = "cannot write " + path + ": " + strerror(saved);
    return false;
}

bool write_rgbe(const std::string& path, int32_t width, int32_t height, const float* rgb)
{
    std::string error;
    if (replace_file(path, encode_rgbe(width, height, rgb), error))
        return true;
    fprintf(stderr, "%s\n", error.c_str());
    return false;
}
