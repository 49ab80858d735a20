// Writing a whole file so that it is either there complete or not at all: the
// bytes go to a temporary name beside the file and are renamed into place, so
// a failed or interrupted write never leaves a partial file under the real
// name for a reader to take as complete. For single files (the fixture
// worlds, the benchmarks, write_font_atlas); a bake's whole set of files is
// replaced together through staged_output.h.
#pragma once

#include <cstdint>
#include <string>

// Writes bytes to path through "<path>.partial"; on failure removes that file,
// leaves whatever was at path before untouched, sets error to "cannot write
// <path>: <reason>" and returns false.
bool replace_file(const std::string& path, const std::string& bytes, std::string& error);

// Writes encode_rgbe (rgbe_writer.h) to path through replace_file; returns
// false (and says why on stderr) on failure.
bool write_rgbe(const std::string& path, int32_t width, int32_t height, const float* rgb);
