/*
 * Appends timestamped labels to a file named by an environment variable, which is looked up only
 * once.
 */
#pragma once
#include <cstdio>
#include <cstdlib>
#include <ctime>
inline void trace_point(const char* what)
{
    static const char* file = std::getenv("TOLVANE_TRACE");
    if (!file) return;
    timespec t; clock_gettime(CLOCK_MONOTONIC, &t);
    FILE* f = std::fopen(file, "a");
    std::fprintf(f, "%.3f %s\n", t.tv_sec * 1e3 + t.tv_nsec / 1e6, what);
    std::fclose(f);
}
