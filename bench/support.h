// Helpers shared by the benchmarks: a clock, order statistics, a GL context and
// a uniform way to print a figure.
#pragma once

#include <string>
#include <vector>

double now_seconds();                                  // monotonic
double percentile(std::vector<double> values, double q);  // q in [0, 1]
void require_gl_context(int width = 256, int height = 256);
// Prints "name  value unit  (note)" as one aligned row of the benchmark table.
void print_figure(const std::string& name, double value, const std::string& unit, const std::string& note = "");
