#pragma once
// What the service clients share: the client registry (a default client made
// once from the default configuration, and clients registered under keys),
// and the one-call shape every operation has (the request model's wire
// dictionary as parameters, the operation's serializers, one send).

#include "CLDCore/Networking/CLDRequest.h"
#include "CLDCore/Networking/CLDURLSessionManager.h"
#include "CLDCore/Service/CLDServiceConfiguration.h"
#include "CLDCore/Service/CLDServiceManager.h"
#include "CLDCore/Utility/CLDValueExtensions.h"
#include "CLDCore/Serialization/CLDMapJSONAdapter.h"
#include "platform/foundation/Exception.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

template <class Client> class CLDServiceClientRegistry {
public:
    // The default client, made once; raises while no default configuration is set.
    static std::shared_ptr<Client> defaultClient() {
        auto configuration = CLDServiceManager::defaultServiceManager().defaultServiceConfiguration();
        if (!configuration)
            throw platform::Exception("NSInternalInconsistencyException",
                                      "`defaultServiceConfiguration` is `nil`. You need to set it before using this method.");
        static std::once_flag once;
        static std::shared_ptr<Client> client;
        std::call_once(once, [] { client = std::make_shared<Client>(CLDServiceManager::defaultServiceManager().defaultServiceConfiguration()); });
        return client;
    }
    static void registerClient(const std::shared_ptr<CLDServiceConfiguration>& configuration, const std::string& key) {
        auto client = std::make_shared<Client>(configuration);
        std::lock_guard lock(mutex());
        clients()[key] = std::move(client);
    }
    static std::shared_ptr<Client> clientForKey(const std::string& key) {
        std::lock_guard lock(mutex());
        auto found = clients().find(key);
        return found == clients().end() ? nullptr : found->second;
    }
    static void removeClientForKey(const std::string& key) {
        std::lock_guard lock(mutex());
        clients().erase(key);
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, std::shared_ptr<Client>>& clients() {
        static std::map<std::string, std::shared_ptr<Client>> all;
        return all;
    }
};

// Fills the request model's networking request for one operation and sends it.
inline CLDTaskPtr cld_invokeOperation(CLDNetworking& networking, std::shared_ptr<CLDRequest> model, int32_t method,
                                      const CLDHeaderDictionary& headers, std::shared_ptr<CLDURLRequestSerializer> requestSerializer,
                                      std::shared_ptr<CLDHTTPURLResponseSerializer> responseSerializer) {
    if (!model) model = std::make_shared<CLDRequest>();
    auto request = model->internalRequest();
    request->setParameters(cld_removeNullValues(CLDMapJSONAdapter::JSONDictionaryFromModel(model)));
    request->setHTTPMethod(method);
    request->setURLString(std::string());
    if (!headers.empty()) request->setHeaders(headers);
    request->setRequestSerializer(std::move(requestSerializer));
    request->setResponseSerializer(std::move(responseSerializer));
    return networking.sendRequest(request);
}
