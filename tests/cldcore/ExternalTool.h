#pragma once
// Runs an external reference tool (gzip, md5sum, python3, date) with the given
// bytes on standard input and returns what it printed, so results can be
// checked against an independent implementation.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

inline std::optional<std::string> runExternalTool(const std::string& command, const std::string& input = "") {
    namespace fs = std::filesystem;
    const fs::path inputPath =
        fs::temp_directory_path() / ("cldcore-tool-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(reinterpret_cast<uintptr_t>(&input)));
    {
        std::ofstream file(inputPath, std::ios::binary);
        file.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    FILE* pipe = ::popen(("( " + command + " ) < '" + inputPath.string() + "'").c_str(), "r");
    std::optional<std::string> output;
    if (pipe) {
        std::string collected;
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            collected.append(buffer, n);
        if (::pclose(pipe) == 0)
            output = std::move(collected);
    }
    fs::remove(inputPath);
    return output;
}

inline std::string pythonQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
