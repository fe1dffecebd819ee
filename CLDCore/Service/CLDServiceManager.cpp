/*
 * Maps region names to numbers and keeps two independent stores: the default configuration,
 * guarded by mutex_ and written under a once flag, and the service dictionary, reached without
 * mutex_.
 */
#include "CLDCore/Service/CLDServiceManager.h"

int32_t CLDService::regionTypeFromString(const std::string& text) {
    static constexpr const char* kNames[] = {"CLDRegionUSEast1",      "CLDRegionUSWest1",      "CLDRegionUSWest2",
                                             "CLDRegionEUWest1",      "CLDRegionEUCentral1",   "CLDRegionAPSoutheast1",
                                             "CLDRegionAPNortheast1", "CLDRegionAPNortheast2", "CLDRegionAPSoutheast2",
                                             "CLDRegionSAEast1"};
    for (size_t i = 0; i < std::size(kNames); ++i) {
        // The number is the array position plus one, so reordering kNames changes results:
        // "CLDRegionUSWest2" at index 2 gives 3.
        if (text == kNames[i]) return static_cast<int32_t>(i + 1);
    }
    return CLDRegionUnknown;
}

CLDServiceManager& CLDServiceManager::defaultServiceManager() {
    // Allocated once and never deleted, so it stays usable while other statics are destroyed at
    // exit.
    static CLDServiceManager* manager = new CLDServiceManager();
    return *manager;
}

void CLDServiceManager::setDefaultServiceConfiguration(const std::shared_ptr<CLDServiceConfiguration>& configuration) {
    std::call_once(defaultOnce_, [&] {
        // The once flag orders only callers of this method; defaultServiceConfiguration() reads
        // without it, so the write also needs the lock.
        platform::MutexLock lock(mutex_);
        defaultServiceConfiguration_ = configuration ? configuration->copyServiceConfiguration() : nullptr;
    });
}

std::shared_ptr<CLDServiceConfiguration> CLDServiceManager::defaultServiceConfiguration() const {
    platform::MutexLock lock(mutex_);
    // Returns the stored object itself, not a copy, so a change made through it is seen by later
    // callers.
    return defaultServiceConfiguration_;
}

std::shared_ptr<CLDService> CLDServiceManager::serviceForKey(const std::string& key) const {
    return dictionary_.objectForKey(platform::Value(key)).as<CLDService>();
}

void CLDServiceManager::setServiceForKey(std::shared_ptr<CLDService> service, const std::string& key) {
    dictionary_.setObjectForKey(platform::Value(std::move(service)), platform::Value(key));
}

void CLDServiceManager::removeServiceForKey(const std::string& key) { dictionary_.removeObjectForKey(platform::Value(key)); }
