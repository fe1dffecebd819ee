#pragma once
// Runs tools/walkie-ctl as a person would, while the main run loop goes on
// (so a control socket served in this process answers it).

#include "platform/runloop/RunLoop.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace uitest {

// The exit status of walkie-ctl with the arguments; its standard output in *output.
inline int runWalkieCtl(std::vector<std::string> arguments, std::string* output = nullptr) {
    const char* binaries = std::getenv("WT_BINARY_DIR");
    const std::string program = std::string(binaries ? binaries : ".") + "/tools/walkie-ctl/walkie-ctl";
    const auto outputPath = std::filesystem::temp_directory_path() / ("wt-ctl-" + std::to_string(getpid()) + ".out");
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = -1;
    bool reaped = false;
    // A quit stops the main run loop (twice, to leave nested runs): wait on.
    for (int attempt = 0; attempt < 4 && !reaped; ++attempt)
        reaped = platform::RunLoop::main()->runUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 30);
    if (output) {
        std::ifstream in(outputPath);
        *output = std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove(outputPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace uitest
