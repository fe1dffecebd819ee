/*
 * Hands out the default configuration, or raises while it is null so that callers such as
 * CLDServiceRegistry::defaultService stop before making a service.
 */
#include "CLDCore/Service/CLDServiceRegistry.h"

std::shared_ptr<CLDServiceConfiguration> cld_requireDefaultServiceConfiguration() {
    auto configuration = CLDServiceManager::defaultServiceManager().defaultServiceConfiguration();
    if (!configuration) {
        platform::Exception::raise(
            platform::kInternalInconsistencyException,
            "`defaultServiceConfiguration` is `nil`. You need to set it before using this method.");
    }
    return configuration;
}
