// A signed upload of 64 MiB to the local storage server over loopback TLS,
// whole process against whole process, in alternating rounds: the project's
// upload command (`storage_put`: the cloud SDK's PutObject streaming the file
// as a chunk-signed body) against `signed_put`, one process over libcurl and
// OpenSSL alone that hashes the file, signs the request and streams the file
// (the same work, and nothing else). One `openssl dgst -sha256` over the
// file is the yardstick of a single hashing pass. The server's CPU per MiB
// is shown apart: it differs between a chunk-signed body and a plain one.

#include "bench/support/StorageBench.h"

#include <cstdio>
#include <string>
#include <vector>

int main() {
    constexpr size_t kBodySize = 64u << 20;
    const std::string file = storage_bench::bodyFile(kBodySize);
    auto command = [&](const char* program, const char* key) {
        std::vector<std::string> arguments{program};
        for (auto& argument : storage_bench::uploadArguments(file, key))
            arguments.push_back(argument);
        return arguments;
    };
    const int status = storage_bench::compareUploads({
        "Signed upload of 64 MiB",
        "signed 64 MiB upload",
        kBodySize,
        7,
        {
            {"storage_put (project)",
             "",
             "bench-project.bin",
             command(STORAGE_PUT_PATH, "bench-project.bin"),
             "",
             "",
             {},
             {},
             {}},
            {"signed_put (libcurl)",
             "libcurl+OpenSSL, hashed and signed",
             "bench-peer.bin",
             command(SIGNED_PUT_PATH, "bench-peer.bin"),
             "",
             ">= 1x",
             {},
             {},
             {}},
            {"openssl dgst -sha256",
             "openssl dgst -sha256",
             "",
             {"openssl", "dgst", "-sha256", file},
             "<= 2x",
             "",
             {},
             {},
             {}},
        },
    });
    std::remove(file.c_str());
    return status;
}
