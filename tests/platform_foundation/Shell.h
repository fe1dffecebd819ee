#pragma once
// Runs a shell command for tests that compare against an independent tool.

#include <cstdio>
#include <optional>
#include <string>

namespace testsupport {

// Standard output of the command, or nullopt when it could not run or exited
// with a non-zero status.
inline std::optional<std::string> runCommand(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    if (pclose(pipe) != 0)
        return std::nullopt;
    return output;
}

// The same with one trailing newline removed.
inline std::optional<std::string> runCommandLine(const std::string& command) {
    auto output = runCommand(command);
    if (output && !output->empty() && output->back() == '\n')
        output->pop_back();
    return output;
}

inline bool haveTool(const std::string& name) {
    return runCommand("command -v " + name + " >/dev/null").has_value();
}

} // namespace testsupport
