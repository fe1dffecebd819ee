#include "app/services/APIEngine.h"

#include "app/services/AppConfiguration.h"
#include "app/services/ServiceRouting.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/SequenceAffinity.h"
#include "webclient/WCHTTPSessionManager.h"

#include <cstdio>
#include <stdexcept>

namespace {

// The base address when it is an absolute http(s) URL with a host; nothing otherwise.
std::optional<platform::URL> usableBaseURL(const std::string& baseURL) {
    auto url = platform::URL::parse(baseURL);
    const auto scheme = url ? url->scheme() : std::nullopt;
    if (!scheme || (*scheme != "https" && *scheme != "http") || !url->host() || url->host()->empty())
        return std::nullopt;
    return url;
}

} // namespace

std::unique_ptr<APIEngine> APIEngine::withBaseURL(const std::string& baseURL, platform::URLSessionConfiguration session) {
    const auto url = usableBaseURL(baseURL);
    if (!url) return nullptr;
    const bool extraAnchors = !session.additionalTrustedCAFile().empty();
    auto manager = WCHTTPSessionManager::create(*url, std::move(session));
    // The manager's security policy knows the system's anchors only; with
    // extra ones the platform's own evaluation decides, which counts both
    // and still checks the host name.
    if (extraAnchors)
        manager->setSessionDidReceiveAuthenticationChallengeBlock(
            [](const auto&, const auto&, auto&) { return platform::AuthChallengeDisposition::PerformDefaultHandling; });
    manager->setRequestSerializer(WCJSONRequestSerializer::serializer());
    manager->setResponseSerializer(WCJSONResponseSerializer::serializer());
    return std::unique_ptr<APIEngine>(new APIEngine(std::move(manager)));
}

APIEngine::~APIEngine() {
    if (af_) af_->invalidateSessionCancelingTasks(false);
}

std::string APIEngine::configuredBaseURL() {
    const std::string configured = AppConfiguration::shared().string(AppConfiguration::kWebAPIBaseURLKey, kDefaultBaseURL);
    // Checked without making an engine: that would start the HTTP machinery (its thread, the TLS
    // library) at start-up only to describe an address.
    if (usableBaseURL(configured))
        return configured;
    platform::Log::write("APIEngine | unusable base address \"" + configured + "\", using " + kDefaultBaseURL);
    return kDefaultBaseURL;
}

APIEngine& APIEngine::shared() {
    static APIEngine* engine = [] {
        std::string problem;
        const auto routing = ServiceRouting::read(AppConfiguration::shared(), ServiceRouting::kWebAPI, problem);
        if (!routing) {
            platform::Log::write("APIEngine | " + problem + "; no e-mail request can be sent");
            return new APIEngine(nullptr);
        }
        auto session = platform::URLSessionConfiguration::defaultConfiguration();
        routing->applyTo(session);
        return withBaseURL(configuredBaseURL(), std::move(session)).release();
    }();
    return *engine;
}

std::string APIEngine::describeConfigured() {
    std::string problem;
    const auto routing = ServiceRouting::read(AppConfiguration::shared(), ServiceRouting::kWebAPI, problem);
    return routing ? routing->describe(configuredBaseURL()) : problem;
}

std::optional<platform::Value> APIEngine::failureOfReply(const platform::Value& reply) {
    // Anything but an object with a true "success" fails: an empty body, an
    // array or a scalar carry no verdict at all.
    if (!reply.isDictionary()) return platform::Value();
    const platform::Value success = reply["success"];
    if (success.isNumber() && success.boolValue()) return std::nullopt;
    return reply["error"];
}

void APIEngine::emailSend(const platform::Value& payload, SuccessBlock success, ErrorBlock error) {
    WT_ASSERT_ON_MAIN_THREAD("APIEngine");
    char path[64];
    std::snprintf(path, sizeof path, "api/v1/%s", kEmailSendPath);
    if (!af_) {
        platform::DispatchQueue::main()->async([error] { error(platform::Value(std::string("the web API is not configured"))); });
        return;
    }
    const platform::Value body = platform::Value::makeDictionary({{platform::Value("payload"), payload}});
    // The session manager reports on the main queue; a request it cannot build
    // is reported the same way.
    af_->POST(
        path, body, [](const platform::Progress&) {},
        [success, error](const auto&, const platform::Value& reply) {
            platform::Log::write(reply.description());
            if (const auto failure = failureOfReply(reply)) error(*failure);
            else success();
        },
        [error](const auto&, const platform::ErrorPtr& failure) {
            error(platform::Value(failure ? failure->localizedDescription() : std::string("unknown error")));
        });
}
