#pragma once
// The process-wide client of the maker's web service: JSON requests and
// replies through one HTTP session manager rooted at the configured base
// address (AppConfiguration::kWebAPIBaseURLKey, https by default) and
// reaching it by the configuration's routing of the web API (ServiceRouting).
// The shared engine may be fetched from any thread; requests are made on the
// main thread only (checked in debug builds), where their answers come too.

#include "platform/foundation/Value.h"
#include "platform/http/URLSessionConfiguration.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class WCHTTPSessionManager;

class APIEngine {
public:
    // Where the web service lives when the configuration names nothing else.
    static constexpr const char* kDefaultBaseURL = "https://api.walkietalkie.example";
    static constexpr const char* kEmailSendPath = "email/send";

    using SuccessBlock = std::function<void()>;
    // The server's "error" value, or the description of a transport or HTTP failure.
    using ErrorBlock = std::function<void(const platform::Value& error)>;

    // Made on first use from the shared configuration (safely under concurrent
    // first calls). A malformed routing is logged and leaves an engine whose
    // every request fails: nothing goes to an address other than the one asked for.
    static APIEngine& shared();
    // An engine for the base address; nothing when it is no absolute http(s) URL.
    static std::unique_ptr<APIEngine> withBaseURL(
        const std::string& baseURL,
        platform::URLSessionConfiguration session = platform::URLSessionConfiguration::defaultConfiguration());
    // Where the shared engine's requests go, for the start-up log: the base
    // address and its routing, or what is wrong with the routing.
    static std::string describeConfigured();

    // Lets the session go once its requests have ended (the session holds its manager until then).
    ~APIEngine();
    APIEngine(const APIEngine&) = delete;
    APIEngine& operator=(const APIEngine&) = delete;

    // Posts {"payload": payload} to "api/v1/email/send". Exactly one block is
    // called, on the main thread: success only for a 2xx JSON object reply
    // whose "success" is true; an engine without a session fails at once.
    void emailSend(const platform::Value& payload, SuccessBlock success, ErrorBlock error);

    const std::shared_ptr<WCHTTPSessionManager>& af() const { return af_; }

    // The reply's verdict: nothing for success, else the value handed to the error block.
    static std::optional<platform::Value> failureOfReply(const platform::Value& reply);

private:
    // The configured base address, or the default one (with a log line) when it is unusable.
    static std::string configuredBaseURL();
    explicit APIEngine(std::shared_ptr<WCHTTPSessionManager> af) : af_(std::move(af)) {}
    std::shared_ptr<WCHTTPSessionManager> af_;
};
