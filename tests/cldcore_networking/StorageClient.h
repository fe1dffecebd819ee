#pragma once
// A storage client assembled from the pipeline's parts as a service client
// assembles it (date interceptor, then the signer; the default retry policy;
// one networking object), for sending hand-made object requests to the local
// storage server. The request and response serializers here are the tests'
// own small stand-ins: they put the body on the request and map the error
// document's code.

#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDCore/Networking/CLDNetworkingRequestInterceptor.h"
#include "CLDCore/Networking/CLDURLRequestRetryHandler.h"
#include "CLDCore/Networking/CLDURLSessionManager.h"
#include "CLDCore/Service/CLDServiceConfiguration.h"
#include "CLDCore/Signing/CLDSignatureV4Signer.h"
#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/URL.h"
#include "platform/runloop/DispatchSemaphore.h"
#include "servers/StorageServer.h"
#include "support/PatternBytes.h"

#include <regex>

namespace storage_test {

using testing_support::StorageServer;

using testing_support::patternBytes;

enum class BodyKind { Stream, Data };
enum class Tamper { None, Path, SignedHeader, Body };

// Puts the body on the request afresh at every send, as the REST serializer does.
class BodySerializer : public CLDURLRequestSerializer {
public:
    BodySerializer(platform::Bytes body, BodyKind kind) : body_(std::move(body)), kind_(kind) {}
    CLDTaskPtr validateRequest(const CLDMutableURLRequestPtr&) override { return CLDTask::taskWithResult({}); }
    CLDTaskPtr serializeRequest(const CLDMutableURLRequestPtr& request, const CLDHeaderDictionary& headers, const platform::Value&) override {
        for (const auto& [name, value] : headers) request->setValue(value, name);
        if (kind_ == BodyKind::Stream) {
            request->setHTTPBodyStream(platform::BodyStream::withData(body_));
        } else {
            request->setHTTPBody(body_);
        }
        return CLDTask::taskWithResult({});
    }

private:
    platform::Bytes body_;
    BodyKind kind_;
};

// Streams a file as the body, opened afresh at every send.
class FileBodySerializer : public CLDURLRequestSerializer {
public:
    explicit FileBodySerializer(std::string path) : path_(std::move(path)) {}
    CLDTaskPtr validateRequest(const CLDMutableURLRequestPtr&) override { return CLDTask::taskWithResult({}); }
    CLDTaskPtr serializeRequest(const CLDMutableURLRequestPtr& request, const CLDHeaderDictionary& headers, const platform::Value&) override {
        for (const auto& [name, value] : headers) request->setValue(value, name);
        request->setHTTPBodyStream(platform::BodyStream::withFile(path_));
        return CLDTask::taskWithResult({});
    }

private:
    std::string path_;
};

// The ETag as the result; an error document's code as the error (the general
// codes in their domain, any other under "test.storage").
class ErrorDocumentSerializer : public CLDHTTPURLResponseSerializer {
public:
    bool validateResponse(const platform::HTTPURLResponse&, const platform::URLRequest&, const platform::Value&, platform::ErrorPtr*) override {
        return true;
    }
    platform::Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response, const platform::URLRequest&,
                                              const platform::URLRequest&, const platform::Value& data, platform::ErrorPtr* error) override {
        const platform::Data* bytes = data.asData();
        const std::string text = bytes ? platform::stringFromData(*bytes) : std::string();
        std::smatch match;
        if (std::regex_search(text, match, std::regex("<Error><Code>([^<]*)</Code>"))) {
            const std::string code = match[1];
            const int64_t general = cld_generalErrorCodeForName(code.c_str());
            *error = platform::Error::make(general ? CLDGeneralErrorDomain : "test.storage", general,
                                           platform::Value::makeDictionary({{"Code", platform::Value(code)}}));
            return {};
        }
        return platform::Value(response->valueForHTTPHeaderField("ETag").value_or(""));
    }
};

// Flips one payload byte of whatever body stream it wraps.
class FlippingStream : public platform::BodyStream {
public:
    explicit FlippingStream(std::shared_ptr<platform::BodyStream> inner) : inner_(std::move(inner)) {}
    bool open() override { return inner_->open(); }
    void close() override { inner_->close(); }
    ptrdiff_t read(uint8_t* buffer, size_t maxLength) override {
        const ptrdiff_t count = inner_->read(buffer, maxLength);
        if (count > 0 && position_ <= 200 && position_ + count > 200) buffer[200 - position_] ^= 0x01;
        if (count > 0) position_ += count;
        return count;
    }

private:
    std::shared_ptr<platform::BodyStream> inner_;
    ptrdiff_t position_ = 0;
};

// Runs after the signer and changes one byte of what was signed.
class TamperingInterceptor : public CLDNetworkingRequestInterceptorProtocol {
public:
    explicit TamperingInterceptor(Tamper tamper) : tamper_(tamper) {}
    CLDTaskPtr interceptRequest(const CLDMutableURLRequestPtr& request) override {
        switch (tamper_) {
        case Tamper::Path: {
            std::string url = request->url();
            url.back() ^= 0x01;
            request->setURL(url);
            break;
        }
        case Tamper::SignedHeader: {
            std::string agent = request->valueForHTTPHeaderField("User-Agent").value_or("x");
            agent.back() ^= 0x01;
            request->setValue(agent, "User-Agent");
            break;
        }
        case Tamper::Body:
            if (request->httpBodyStream()) {
                request->setHTTPBodyStream(std::make_shared<FlippingStream>(request->httpBodyStream()));
            } else if (request->httpBody()) {
                platform::Bytes body = *request->httpBody();
                body[body.size() / 2] ^= 0x01;
                request->setHTTPBody(body);
            }
            break;
        case Tamper::None: break;
        }
        return CLDTask::taskWithResult({});
    }

private:
    Tamper tamper_;
};

// A provider that can refresh, has no keys yet, and whose refresh fails.
class FailingRefreshProvider : public CLDCredentialsProvider {
public:
    bool implements(CLDCredentialsMember member) const override { return member != CLDCredentialsMember::SessionKey; }
    CLDTaskPtr refresh() override { return CLDTask::taskWithError(platform::Error::make("test.refresh", 7)); }
};

class UnknownDecisionHandler : public CLDURLRequestRetryHandler {
public:
    UnknownDecisionHandler() : CLDURLRequestRetryHandler(3) {}
    CLDRetryType shouldRetry(uint32_t, const std::shared_ptr<const platform::HTTPURLResponse>&, const platform::Value&,
                             const platform::ErrorPtr&) override {
        return CLDRetryTypeUnknown;
    }
};

// Waits for a task without a deadline on the virtual clock (a deadline would
// be where the clock jumps to), with one on the real clock. The task is
// returned; it is still pending when the wait gave up.
inline CLDTaskPtr wait(const CLDTaskPtr& task) {
    auto done = std::make_shared<platform::DispatchSemaphore>(0);
    task->continueWithBlock([done](const CLDTaskPtr&) -> platform::Value {
        done->signal();
        return {};
    });
    done->wait(platform::Clock::isVirtual() ? platform::kDistantFuture : platform::deadlineAfter(120));
    return task;
}

struct StorageClient {
    using Networking = CLDNetworking;

    explicit StorageClient(StorageServer& server, Tamper tamper = Tamper::None,
                           std::shared_ptr<CLDCredentialsProvider> provider = CLDStaticCredentialsProvider::credentialsWithAccessKey(
                               StorageServer::kAccessKey, StorageServer::kSecretKey)) {
        configuration = CLDServiceConfiguration::configurationWithRegion(CLDRegionUSEast1, provider);
        auto endpoint = std::make_shared<CLDEndpoint>(CLDRegionUSEast1, CLDServiceStorage, false);
        configuration->setEndpoint(endpoint);
        configuration->setBaseURL(endpoint->URL());
        CLDNetworkingConfiguration::InterceptorList interceptors{std::make_shared<CLDNetworkingRequestInterceptor>(configuration->userAgent()),
                                                                 CLDSignatureV4Signer::signerWithCredentialsProvider(provider, endpoint)};
        if (tamper != Tamper::None) interceptors.push_back(std::make_shared<TamperingInterceptor>(tamper));
        configuration->setRequestInterceptors(interceptors);
        retryHandler = std::make_shared<CLDURLRequestRetryHandler>(configuration->maxRetryCount());
        configuration->setRetryHandler(retryHandler);
        configuration->setResponseSerializer(std::make_shared<ErrorDocumentSerializer>());
        configuration->setSessionConfiguration(server.sessionConfiguration());
        networking = std::make_unique<CLDNetworking>(configuration);
    }

    std::shared_ptr<CLDNetworkingRequest> putObject(const std::string& key, const platform::Bytes& data, BodyKind kind = BodyKind::Stream) {
        return putObject(key, std::make_shared<BodySerializer>(data, kind), data.size());
    }
    std::shared_ptr<CLDNetworkingRequest> putObject(const std::string& key, std::shared_ptr<CLDURLRequestSerializer> body, size_t length) {
        auto request = std::make_shared<CLDNetworkingRequest>();
        request->setURLString("/zeblo/" + key);
        request->setHTTPMethod(CLDHTTPMethodPUT);
        request->setHeaders(CLDHeaderDictionary{{"Content-Length", std::to_string(length)}});
        request->setRequestSerializer(std::move(body));
        return request;
    }

    CLDTaskPtr send(const std::shared_ptr<CLDNetworkingRequest>& request) { return wait(networking->sendRequest(request)); }

    std::shared_ptr<CLDServiceConfiguration> configuration;
    std::shared_ptr<CLDURLRequestRetryHandler> retryHandler;
    std::unique_ptr<CLDNetworking> networking;
};

} // namespace storage_test
