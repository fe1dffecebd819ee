// A signed upload of 64 MiB to the local storage server over loopback TLS,
// whole process against whole process, in alternating rounds: the project's
// upload command (`storage_put`: the cloud SDK's PutObject streaming the file
// as a chunk-signed body) against `signed_put`, one process over libcurl and
// OpenSSL alone. Its peer for the goal sends the same upload
// (`--chunk-signed`: the same framing, chunk size, HTTP chunking and upload
// buffer), so that both sides, and the server behind them, do the same work;
// `signed_put` hashing the file first and sending it plain, the other way of
// signing an upload, is shown beside it. One `openssl dgst -sha256` over the
// file is the yardstick of a single hashing pass. The server's CPU per MiB
// is shown apart.

#include "bench/support/StorageBench.h"

#include <cstdio>
#include <string>
#include <vector>

int main() {
    constexpr size_t kBodySize = 64u << 20;
    const std::string file = storage_bench::bodyFile(kBodySize);
    auto command = [&](std::vector<std::string> arguments, const char* key) {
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
             command({STORAGE_PUT_PATH}, "bench-project.bin"),
             "",
             "",
             {},
             {},
             {}},
            {"signed_put --chunk-signed",
             "libcurl+OpenSSL, the same chunk-signed body",
             "bench-peer.bin",
             command({SIGNED_PUT_PATH, "--chunk-signed"}, "bench-peer.bin"),
             "",
             ">= 1x",
             {},
             {},
             {}},
            {"signed_put (hashed first)",
             "libcurl+OpenSSL, file hashed first, plain body",
             "bench-peer-hashed.bin",
             command({SIGNED_PUT_PATH}, "bench-peer-hashed.bin"),
             "",
             "",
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
