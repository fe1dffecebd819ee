#pragma once
// What the storage benchmarks share: the local storage server over TLS for
// the whole run, a body file of a given size, process CPU time, and the curl
// tool uploading a file with its own request signing (a plain signed PUT; the
// body hashed and the request signed by the independent signer inside the
// same timed command) as the peer every figure is a ratio to.

#include "CLDCore/Contracts/CLDEndpoint.h"
#include "common/ProcessTiming.h"
#include "platform/foundation/FileManager.h"
#include "servers/SignedCurl.h"
#include "servers/StorageServer.h"

#include <string>
#include <unistd.h>

namespace storage_bench {

using testing_support::StorageServer;

inline constexpr double kMiB = 1024.0 * 1024.0;

inline StorageServer& server() {
    static StorageServer* instance = [] {
        CLDEndpoint::setServiceDomain(StorageServer::kDomain);
        return new StorageServer();
    }();
    return *instance;
}

// A file of `size` bytes of `content(size)`, written once per process under /tmp.
template <class Content> std::string bodyFile(size_t size, Content content) {
    const std::string file =
        "/tmp/wt-bench-storage-" + std::to_string(::getpid()) + "-" + std::to_string(size) + ".bin";
    if (!platform::FileManager::fileExists(file))
        platform::FileManager::writeAtomically(file, content(size));
    return file;
}

// curl uploads the file to the key as a whole process of its own, signing
// included: the independent signer hashes the file (`openssl dgst -sha256`)
// and signs the request, and curl streams the file with -T, all inside the
// timed command. Its wall and CPU time (every process of the command).
inline bench::ProcessCost runCurlPut(const std::string& file, const std::string& key) {
    const std::string script = "set -o pipefail; \"$0\" -f \"$1\" -H 'Content-Type: binary/octet-stream' PUT \"$2\" \"$3\" \"$4\" | "
                               "curl -sS -f -o /dev/null --cacert \"$5\" --connect-to \"$6\" -H @- -T \"$1\" \"$2\"";
    return bench::runProcess({"bash", "-c", script, testing_support::signerPath(), file, "https://storage.cloud.test/zeblo/" + key,
                              StorageServer::kAccessKey, StorageServer::kSecretKey, testing_support::TestPKI::shared().path("root.pem"),
                              "storage.cloud.test:443:127.0.0.1:" + std::to_string(server().port())});
}

} // namespace storage_bench
