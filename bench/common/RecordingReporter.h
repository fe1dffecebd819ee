#pragma once
// A console reporter that also keeps each benchmark's median (over its
// repetitions) or single run, so that a benchmark program can print, after
// everything ran, each figure as a ratio against a yardstick of the same run.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace bench {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1))
                runs_[run.run_name.function_name] = run;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    bool has(const std::string& name) const { return runs_.count(name) > 0 && !runs_.at(name).error_occurred; }
    // A user counter (items_per_second included) of the named benchmark; 0 when missing.
    double counter(const std::string& name, const std::string& key) const
    {
        const auto run = runs_.find(name);
        if (run == runs_.end())
            return 0;
        const auto value = run->second.counters.find(key);
        return value == run->second.counters.end() ? 0 : static_cast<double>(value->second);
    }
    // CPU seconds (of the benchmark's thread) per iteration of the named benchmark; 0 when missing.
    double cpuSeconds(const std::string& name) const
    {
        const auto run = runs_.find(name);
        return run == runs_.end() ? 0 : run->second.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run->second.time_unit);
    }
private:
    std::map<std::string, Run> runs_;
};

} // namespace bench
