// Entry point of the zarngl executable. Everything else lives in the zarn
// library so that tests and tools can link it.
#include "main.h"

int main(int argc, char** argv)
{
    return run_viewer(argc, argv);
}
