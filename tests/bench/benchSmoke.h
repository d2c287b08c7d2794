#pragma once

#include <cstring>

// Takes "--smoke" out of the arguments: the test suite runs each benchmark once with
// it, to keep the benchmarks building and running; the figures come from runs by hand.
inline bool takeSmokeFlag(int& argc, char** argv)
{
    bool smoke = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--smoke") == 0)
            smoke = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return smoke;
}
