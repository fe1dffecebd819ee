#pragma once
// Context switches of this process's threads one by one (from
// /proc/self/task), so that a benchmark can say which thread gives up its
// processor and how: a wait it chose (voluntary) or a preemption. Threads are
// told apart by id and shown by their name; the calling thread is "caller".

#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace bench {

struct ThreadSwitchCount {
    std::string name;
    double voluntary = 0;
    double involuntary = 0;
};

using ThreadSwitchCounts = std::map<pid_t, ThreadSwitchCount>;

inline ThreadSwitchCounts ownThreadSwitches()
{
    ThreadSwitchCounts counts;
    const pid_t caller = ::gettid();
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return counts;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const pid_t tid = std::stoi(entry->d_name);
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        ThreadSwitchCount count;
        std::string key;
        while (status >> key) {
            if (key == "Name:")
                status >> count.name;
            else if (key == "voluntary_ctxt_switches:")
                status >> count.voluntary;
            else if (key == "nonvoluntary_ctxt_switches:")
                status >> count.involuntary;
            status.ignore(1 << 12, '\n');
        }
        if (tid == caller)
            count.name = "caller";
        counts[tid] = count;
    }
    ::closedir(tasks);
    return counts;
}

// What each thread name's threads added between two readings (threads that
// appeared in between count from zero), per unit of work.
inline std::map<std::string, ThreadSwitchCount> switchesByName(const ThreadSwitchCounts& before,
    const ThreadSwitchCounts& after, double units)
{
    std::map<std::string, ThreadSwitchCount> byName;
    for (const auto& [tid, now] : after) {
        const auto earlier = before.find(tid);
        const ThreadSwitchCount start = earlier == before.end() ? ThreadSwitchCount{} : earlier->second;
        ThreadSwitchCount& sum = byName[now.name];
        sum.name = now.name;
        sum.voluntary += (now.voluntary - start.voluntary) / units;
        sum.involuntary += (now.involuntary - start.involuntary) / units;
    }
    return byName;
}

} // namespace bench
