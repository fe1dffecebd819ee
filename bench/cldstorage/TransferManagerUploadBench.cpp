// A 128 MiB file uploaded to the local storage server over loopback TLS
// through the transfer manager, whole process against whole process, in
// alternating rounds: `storage_put --multipart` (the cloud SDK's transfer
// manager: a multipart upload opened, 26 parts (25 of 5 MiB) read from the file
// and sent chunk-signed one after the other, then completed) against
// `signed_put --multipart`, one process over libcurl and OpenSSL alone doing
// the same multipart upload over one connection, each part read into memory,
// hashed and signed once. The server's CPU per MiB is shown apart: it
// differs between chunk-signed parts and plain ones. The resume cache goes
// to a scratch home of this run.

#include "bench/support/StorageBench.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main() {
    constexpr size_t kBodySize = 128u << 20;
    char scratch[] = "/tmp/wt-bench-home-XXXXXX";
    if (!::mkdtemp(scratch))
        return 1;
    const std::string home = scratch;
    ::setenv("WT_HOME", home.c_str(), 1); // the children's home
    const std::string file = storage_bench::bodyFile(kBodySize);
    auto command = [&](const char* program, const char* key) {
        std::vector<std::string> arguments{program, "--multipart"};
        for (auto& argument : storage_bench::uploadArguments(file, key))
            arguments.push_back(argument);
        return arguments;
    };
    const int status = storage_bench::compareUploads({
        "Multipart upload of 128 MiB in 5 MiB parts",
        "multipart 128 MiB upload (transfer manager)",
        kBodySize,
        5,
        {
            {"storage_put --multipart (project)",
             "",
             "bench-project.bin",
             command(STORAGE_PUT_PATH, "bench-project.bin"),
             "",
             "",
             {},
             {},
             {}},
            {"signed_put --multipart (libcurl)",
             "libcurl+OpenSSL, parts hashed and signed",
             "bench-peer.bin",
             command(SIGNED_PUT_PATH, "bench-peer.bin"),
             "",
             ">= 1x",
             {},
             {},
             {}},
        },
    });
    std::remove(file.c_str());
    std::filesystem::remove_all(home);
    return status;
}
