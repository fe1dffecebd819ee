#pragma once
// The rows of the one table `make bench` prints at its end. Each benchmark
// program prints its comparisons as lines starting with "@row" (fields apart
// by tabs); scripts/run-benchmarks.sh gathers them from every program and
// lays them out as one table: the work, the project's figure, the peer's (by
// name), the ratio, the goal, how the two sides were measured and the
// machine's load when the row was printed.

#include "common/MachineLoad.h"

#include <cstdio>
#include <string>

namespace bench {

// How a row's two sides were measured: like with like, either way.
enum class Compared { WholeProcesses, InProcessLoops };

struct SummaryRow {
    std::string work;    // what was done, e.g. "small GET, wall per request"
    std::string project; // the project's figure with its unit
    std::string peer;    // the peer's or yardstick's name and figure
    std::string ratio;   // project against peer, e.g. ratioText(1.74)
    std::string goal;    // e.g. "<= 1.3x", or empty
    Compared compared = Compared::InProcessLoops;
};

// printf into a string, for the figures of a row.
template <class... Arguments> std::string formatted(const char* format, Arguments... arguments)
{
    char text[160];
    std::snprintf(text, sizeof text, format, arguments...);
    return text;
}

// Two significant decimals, three for ratios below 0.1.
inline std::string ratioText(double ratio)
{
    return formatted(ratio < 0.1 ? "%.3fx" : "%.2fx", ratio);
}

// A field may not hold the separators of the line.
inline std::string plain(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n')
            c = ' ';
    return text;
}

inline void printRow(const SummaryRow& row)
{
    std::printf("@row\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", plain(row.work).c_str(), plain(row.project).c_str(),
        plain(row.peer).c_str(), plain(row.ratio).c_str(), plain(row.goal).c_str(),
        row.compared == Compared::WholeProcesses ? "whole processes" : "in-process loops", shortLoad().c_str());
    std::fflush(stdout);
}

} // namespace bench
