// A whole process around one upload through the cloud SDK, so that it is
// timed the way the curl tool is:
//
//   storage_put DOMAIN ADDRESS CA_FILE ACCESS_KEY SECRET_KEY FILE BUCKET KEY
//
// uploads FILE as BUCKET/KEY to "storage.DOMAIN" (reached at ADDRESS,
// "127.0.0.1:port", trusting CA_FILE besides the system's roots) with the
// storage client's PutObject: the body streams from the file, chunk-signed
// on the way. Exits 0 once the service has stored it, 1 after saying why not.

#include "CLDCore/Contracts/CLDEndpoint.h"
#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"
#include "CLDStorage/Client/CLDStorage.h"
#include "platform/foundation/URL.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 9) {
        std::fprintf(stderr, "usage: storage_put DOMAIN ADDRESS CA_FILE ACCESS_KEY SECRET_KEY FILE BUCKET KEY\n");
        return 2;
    }
    const std::string domain = argv[1], file = argv[6];
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) {
        std::fprintf(stderr, "storage_put: %s: %s\n", file.c_str(), error.message().c_str());
        return 1;
    }
    CLDEndpoint::setServiceDomain(domain);
    auto session = platform::URLSessionConfiguration::defaultConfiguration();
    session.setConnectTo({{"storage." + domain + ":443", argv[2]}});
    session.setAdditionalTrustedCAFile(argv[3]);
    auto configuration = CLDServiceConfiguration::configurationWithRegion(
        CLDRegionUSEast1, CLDStaticCredentialsProvider::credentialsWithAccessKey(argv[4], argv[5]));
    configuration->setSessionConfiguration(session);
    CLDStorage client(configuration);

    auto request = std::make_shared<CLDStoragePutObjectRequest>();
    request->bucket = platform::Value(argv[7]);
    request->key = platform::Value(argv[8]);
    request->body = platform::Value(std::make_shared<platform::URL>(platform::URL::fileURL(file)));
    request->contentLength = platform::Value(static_cast<int64_t>(size));
    const CLDTaskPtr task = client.putObject(request);
    task->waitUntilFinished();
    if (task->error()) {
        std::fprintf(stderr, "storage_put: %s\n", task->error()->description().c_str());
        return 1;
    }
    return 0;
}
