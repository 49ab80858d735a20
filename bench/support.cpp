// Benchmark helpers (see support.h).
#include "support.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

double now_seconds()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = size_t(q * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void require_gl_context(int width, int height)
{
    static bool ready = false;
    if (ready)
        return;
    int argc = 1;
    char name[] = "zarn-bench";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH | GLUT_MULTISAMPLE);
    glutInitWindowSize(width, height);
    glutCreateWindow("zarn-bench");
    if (glewInit() != GLEW_OK) {
        fprintf(stderr, "glewInit failed\n");
        exit(1);
    }
    ready = true;
}

void print_figure(const std::string& name, double value, const std::string& unit, const std::string& note)
{
    printf("  %-44s %12.3f %-8s %s\n", name.c_str(), value, unit.c_str(), note.c_str());
    fflush(stdout);
}
