// A whole process around one upload through the cloud SDK, so that it is
// timed the way its peer (signed_put) is:
//
//   storage_put [--multipart] DOMAIN ADDRESS CA_FILE ACCESS_KEY SECRET_KEY FILE BUCKET KEY
//
// uploads FILE as BUCKET/KEY to "storage.DOMAIN" (reached at ADDRESS,
// "127.0.0.1:port", trusting CA_FILE besides the system's roots) with the
// storage client's PutObject: the body streams from the file, chunk-signed
// on the way. With --multipart the upload goes through the transfer manager
// instead (a file of more than one part as a multipart upload, its parts
// read from the file and sent one after the other; the resume cache under
// the home directory). Exits 0 once the service has stored it, 1 after
// saying why not.

#include "CLDCore/Contracts/CLDEndpoint.h"
#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"
#include "CLDStorage/Client/CLDStorage.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManager.h"
#include "platform/foundation/URL.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    const bool multipart = argc > 1 && std::string(argv[1]) == "--multipart";
    if (argc != 9 + multipart) {
        std::fprintf(stderr, "usage: storage_put [--multipart] DOMAIN ADDRESS CA_FILE ACCESS_KEY SECRET_KEY "
                             "FILE BUCKET KEY\n");
        return 2;
    }
    char** arguments = argv + multipart;
    const std::string domain = arguments[1], file = arguments[6];
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) {
        std::fprintf(stderr, "storage_put: %s: %s\n", file.c_str(), error.message().c_str());
        return 1;
    }
    CLDEndpoint::setServiceDomain(domain);
    auto session = platform::URLSessionConfiguration::defaultConfiguration();
    session.setConnectTo({{"storage." + domain + ":443", arguments[2]}});
    session.setAdditionalTrustedCAFile(arguments[3]);
    auto configuration = CLDServiceConfiguration::configurationWithRegion(
        CLDRegionUSEast1, CLDStaticCredentialsProvider::credentialsWithAccessKey(arguments[4], arguments[5]));
    configuration->setSessionConfiguration(session);

    const auto body = platform::Value(std::make_shared<platform::URL>(platform::URL::fileURL(file)));
    // The client or manager lives until the upload has finished.
    std::shared_ptr<CLDStorage> client;
    std::shared_ptr<CLDStorageTransferManager> manager;
    CLDTaskPtr task;
    if (multipart) {
        manager = CLDStorageTransferManager::managerWithIdentifier(configuration, "storage-put");
        auto request = std::make_shared<CLDStorageTransferManagerUploadRequest>();
        request->bucket = platform::Value(arguments[7]);
        request->key = platform::Value(arguments[8]);
        request->body = body;
        task = manager->upload(request);
    } else {
        client = std::make_shared<CLDStorage>(configuration);
        auto request = std::make_shared<CLDStoragePutObjectRequest>();
        request->bucket = platform::Value(arguments[7]);
        request->key = platform::Value(arguments[8]);
        request->body = body;
        request->contentLength = platform::Value(static_cast<int64_t>(size));
        task = client->putObject(request);
    }
    task->waitUntilFinished();
    if (task->error()) {
        std::fprintf(stderr, "storage_put: %s\n", task->error()->description().c_str());
        return 1;
    }
    return 0;
}
