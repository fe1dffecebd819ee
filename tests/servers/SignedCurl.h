#pragma once
// curl as a second, independent storage client: the request is signed by
// tests/servers/storage/sign_request.sh (openssl over the published signing
// rules, no code shared with the local server or the project's client) and
// curl only sends it, with its "-H" arguments.

#include "servers/TestPKI.h"

#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

inline std::string signerPath() { return sourceDir() + "/tests/servers/storage/sign_request.sh"; }

// The "-H" arguments signing one request, or nothing when the signer failed.
inline std::vector<std::string> signedCurlHeaders(const std::string& method, const std::string& url,
                                                  const std::string& accessKey, const std::string& secretKey,
                                                  const std::string& bodyFile = "") {
    std::string command = "'" + signerPath() + "'";
    if (!bodyFile.empty()) command += " -f '" + bodyFile + "'";
    command += " " + method + " '" + url + "' '" + accessKey + "' '" + secretKey + "'";
    std::vector<std::string> arguments;
    FILE* output = ::popen(command.c_str(), "r");
    if (!output) return arguments;
    char line[1024];
    while (std::fgets(line, sizeof line, output)) {
        std::string header(line);
        while (!header.empty() && (header.back() == '\n' || header.back() == '\r')) header.pop_back();
        arguments.push_back("-H");
        arguments.push_back(header);
    }
    if (::pclose(output) != 0) arguments.clear();
    return arguments;
}

} // namespace testing_support
