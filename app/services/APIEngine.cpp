#include "app/services/APIEngine.h"

#include "app/services/AppConfiguration.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/runloop/DispatchQueue.h"
#include "webclient/WCHTTPSessionManager.h"

#include <cstdio>
#include <stdexcept>

std::unique_ptr<APIEngine> APIEngine::withBaseURL(const std::string& baseURL) {
    const auto url = platform::URL::parse(baseURL);
    const auto scheme = url ? url->scheme() : std::nullopt;
    if (!scheme || (*scheme != "https" && *scheme != "http") || !url->host() || url->host()->empty()) return nullptr;
    auto manager = WCHTTPSessionManager::create(*url);
    manager->setRequestSerializer(WCJSONRequestSerializer::serializer());
    manager->setResponseSerializer(WCJSONResponseSerializer::serializer());
    return std::unique_ptr<APIEngine>(new APIEngine(std::move(manager)));
}

APIEngine::~APIEngine() {
    if (af_) af_->invalidateSessionCancelingTasks(false);
}

APIEngine& APIEngine::shared() {
    static APIEngine* engine = [] {
        const std::string configured =
            AppConfiguration::shared().string(AppConfiguration::kWebAPIBaseURLKey, kDefaultBaseURL);
        std::unique_ptr<APIEngine> made = withBaseURL(configured);
        if (!made) {
            platform::Log::write("APIEngine | unusable base address \"" + configured + "\", using " + kDefaultBaseURL);
            made = withBaseURL(kDefaultBaseURL);
        }
        return made.release();
    }();
    return *engine;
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
    char path[64];
    std::snprintf(path, sizeof path, "api/v1/%s", kEmailSendPath);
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
