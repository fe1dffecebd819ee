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

inline bool haveTool(const std::string& name) {
    return runCommand("command -v " + name + " >/dev/null").has_value();
}

} // namespace testsupport
