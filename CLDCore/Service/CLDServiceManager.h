#pragma once
// The process-wide holder of the default service configuration (set once,
// as a copy) and of a registry of service clients by key. Every service
// client is a CLDService; regionTypeFromString reads the region names the
// application's settings use.

#include "platform/foundation/Mutex.h"
#include "CLDCore/Service/CLDServiceConfiguration.h"
#include "CLDCore/Utility/CLDSynchronizedMutableDictionary.h"

#include <memory>
#include <mutex>

class CLDService : public platform::Object {
public:
    // "CLDRegionUSEast1" ... "CLDRegionSAEast1" (exactly) to regions 1 to 10; 0 for anything else.
    static int32_t regionTypeFromString(const std::string& text);
};

class CLDServiceManager {
public:
    static CLDServiceManager& defaultServiceManager();

    // Stores a copy on the first call of the process; every later call does
    // nothing, also when the first value was null.
    void setDefaultServiceConfiguration(const std::shared_ptr<CLDServiceConfiguration>& configuration);
    std::shared_ptr<CLDServiceConfiguration> defaultServiceConfiguration() const;

    std::shared_ptr<CLDService> serviceForKey(const std::string& key) const;
    void setServiceForKey(std::shared_ptr<CLDService> service, const std::string& key);
    void removeServiceForKey(const std::string& key);

private:
    std::once_flag defaultOnce_;
    mutable platform::Mutex mutex_;
    std::shared_ptr<CLDServiceConfiguration> defaultServiceConfiguration_ WT_GUARDED_BY(mutex_);
    CLDSynchronizedMutableDictionary dictionary_;
};
