// Benchmark helpers (see support.h).
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "gl_context.h"
#include "main.h"

// Opens the GL context that a benchmark measures in, or ends the process with status 1 and the
// reason on stderr, so callers have no result to check; figures are printed as aligned rows, each
// flushed at once.
void require_gl_context(int width, int height)
{
    keep_large_blocks_mapped();  // as the viewer's window does
    try {
        open_gl_context(width, height, true);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        exit(1);
    }
}

void print_figure(const std::string& name, double value, const std::string& unit, const std::string& note)
{
    printf("  %-44s %12.3f %-8s %s\n", name.c_str(), value, unit.c_str(), note.c_str());
    fflush(stdout);
}
