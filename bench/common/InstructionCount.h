#pragma once
// Instructions a command executes, every thread of it together, counted by
// running it under callgrind: on a shared machine where the scheduler's
// placement of two threads changes a request's CPU time severalfold from
// run to run, the count of instructions does not change with the load. The
// hardware counters would do it faster, but a virtual machine often has
// none (`perf stat -e instructions:u true` says "not supported").
//
// To leave out start-up, connections and the tool's own cost, a benchmark
// runs the same work twice with a different number of units and takes the
// difference per unit (perUnitInstructions).

#include "common/ProcessTiming.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

// Whether callgrind can be run at all here.
inline bool instructionCountAvailable()
{
    return runProcess({"valgrind", "--version"}).succeeded;
}

// The instructions a callgrind output file counts, all threads together;
// nothing while the file is missing or not yet written to its end.
inline std::optional<double> instructionsInFile(const std::string& path)
{
    std::optional<double> total;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // "summary: N" in files of recent versions, "totals: N" in older ones.
        for (const char* key : {"summary: ", "totals: "})
            if (line.rfind(key, 0) == 0)
                total = std::stod(line.substr(std::string(key).size()));
    }
    return total;
}

// The instructions `command` executed in all its threads, or nothing when
// it failed or could not be counted.
inline std::optional<double> instructionsOf(const std::vector<std::string>& command)
{
    static int runs = 0;
    const std::string output = "/tmp/wt-callgrind-" + std::to_string(::getpid()) + "-" + std::to_string(runs++) + ".out";
    std::vector<std::string> arguments = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + output,
        "--dump-instr=no", "--compress-strings=no"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    const ProcessCost cost = runProcess(arguments);
    const std::optional<double> total = instructionsInFile(output);
    ::unlink(output.c_str());
    if (!cost.succeeded)
        return std::nullopt;
    return total;
}

// Instructions per unit of work: `command(units)` counted at a small and a
// large number of units, the difference over the difference of units.
template <typename Command>
std::optional<double> perUnitInstructions(Command command, int fewUnits, int manyUnits)
{
    const auto few = instructionsOf(command(fewUnits));
    const auto many = instructionsOf(command(manyUnits));
    if (!few || !many)
        return std::nullopt;
    return (*many - *few) / (manyUnits - fewUnits);
}

} // namespace bench
