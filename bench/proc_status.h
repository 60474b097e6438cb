#pragma once
// Memory figures of the benchmark's own process, from /proc/self (Linux).

#include <cstdlib>
#include <fstream>
#include <string>

namespace morvelta::bench {

/// The figure `key` ("VmRSS:", "VmHWM:") of /proc/self/status in kB, or -1 when absent.
inline long status_kb(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::string(key).size());
    return -1;
}

/// Resets the peak resident size (VmHWM) to the current one.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace morvelta::bench
