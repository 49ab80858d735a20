// What the benchmarks add to the shared support (timing.h, gl_context.h,
// files.h, fixture_world.h): a GL context like the viewer's window, and one
// way to print a figure.
#pragma once

#include <string>
#include <vector>

#include "timing.h"

// A width x height window with multisampling, as the viewer has; once per process.
void require_gl_context(int width = 256, int height = 256);
// Prints "name  value unit  (note)" as one aligned row of the benchmark table.
void print_figure(const std::string& name, double value, const std::string& unit, const std::string& note = "");
