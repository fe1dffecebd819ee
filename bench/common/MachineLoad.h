#pragma once
// The machine's load, read once for every benchmark: the machine is shared,
// so every figure is printed with what else was running.

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace bench {

struct MachineLoad {
    double oneMinute = 0;
    double fiveMinutes = 0;
    double fifteenMinutes = 0;
    unsigned cores = std::thread::hardware_concurrency();
};

inline MachineLoad currentLoad()
{
    MachineLoad load;
    std::ifstream in("/proc/loadavg");
    in >> load.oneMinute >> load.fiveMinutes >> load.fifteenMinutes;
    return load;
}

// "load 5.12 4.20 2.31 on 8 cores".
inline std::string machineLoad()
{
    const MachineLoad load = currentLoad();
    char text[96];
    std::snprintf(text, sizeof text, "load %.2f %.2f %.2f on %u cores", load.oneMinute, load.fiveMinutes,
        load.fifteenMinutes, load.cores);
    return text;
}

// The one-minute load beside the number of cores, e.g. "11.2/8".
inline std::string shortLoad()
{
    const MachineLoad load = currentLoad();
    char text[48];
    std::snprintf(text, sizeof text, "%.1f/%u", load.oneMinute, load.cores);
    return text;
}

} // namespace bench
