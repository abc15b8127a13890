#pragma once

// The process's resident high-water mark (VmHWM in /proc/self/status) for the benchmarks' memory counters,
// and its reset, so a benchmark can measure the peak of one run (Linux).

#include <fstream>
#include <string>

// The peak resident memory in bytes since the process started or since the last reset_peak_memory().
inline double peak_memory()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) * 1024.0;
    }
    return 0;
}

// Starts the high-water mark again from what is resident now.
inline void reset_peak_memory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}
