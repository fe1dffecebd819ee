#pragma once
// The one registry every service object of the SDK keeps at class level
// (the service clients, the transfer manager, the transfer utility, the
// pre-signed URL builder): a default instance made once from the default
// service configuration, and instances registered by key.

#include "platform/foundation/Mutex.h"
#include "CLDCore/Service/CLDServiceManager.h"
#include "CLDCore/Utility/CLDSynchronizedMutableDictionary.h"
#include "platform/foundation/Exception.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The default service configuration; raises (kInternalInconsistencyException)
// while none is set, on every call.
std::shared_ptr<CLDServiceConfiguration> cld_requireDefaultServiceConfiguration();

template <class Service> class CLDServiceRegistry {
public:
    using Factory = std::function<std::shared_ptr<Service>(const std::shared_ptr<CLDServiceConfiguration>&)>;

    explicit CLDServiceRegistry(Factory factory) : factory_(std::move(factory)) {}

    // The process's registry of a service made straight from a configuration.
    static CLDServiceRegistry& shared() {
        static auto* instance = new CLDServiceRegistry(
            [](const std::shared_ptr<CLDServiceConfiguration>& configuration) { return std::make_shared<Service>(configuration); });
        return *instance;
    }

    std::shared_ptr<Service> defaultService() {
        auto configuration = cld_requireDefaultServiceConfiguration();
        std::call_once(defaultOnce_, [&] {
            auto made = factory_(configuration);
            platform::MutexLock lock(mutex_);
            default_ = std::move(made);
        });
        return default_;
    }
    // The default object if it has been made; never makes it.
    std::shared_ptr<Service> existingDefaultService() {
        platform::MutexLock lock(mutex_);
        return default_;
    }
    // Every registered object.
    std::vector<std::shared_ptr<Service>> registeredServices() {
        std::vector<std::shared_ptr<Service>> services;
        if (auto* dictionary = registry(false)) {
            for (const auto& key : dictionary->allKeys()) {
                if (auto service = dictionary->objectForKey(key).template as<Service>()) services.push_back(std::move(service));
            }
        }
        return services;
    }
    // Replaces whatever was registered under the key.
    void registerService(std::shared_ptr<Service> service, const std::string& key) {
        registry(true)->setObjectForKey(platform::Value(std::move(service)), platform::Value(key));
    }
    std::shared_ptr<Service> serviceForKey(const std::string& key) {
        auto* dictionary = registry(false);
        return dictionary ? dictionary->objectForKey(platform::Value(key)).template as<Service>() : nullptr;
    }
    void removeServiceForKey(const std::string& key) {
        if (auto* dictionary = registry(false))
            dictionary->removeObjectForKey(platform::Value(key));
    }

private:
    CLDSynchronizedMutableDictionary* registry(bool create) {
        platform::MutexLock lock(mutex_);
        if (!registry_ && create)
            registry_ = std::make_unique<CLDSynchronizedMutableDictionary>();
        return registry_.get();
    }

    Factory factory_;
    std::once_flag defaultOnce_;
    std::shared_ptr<Service> default_;
    platform::Mutex mutex_;
    std::unique_ptr<CLDSynchronizedMutableDictionary> registry_ WT_GUARDED_BY(mutex_);
};
