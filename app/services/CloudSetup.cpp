#include "app/services/CloudSetup.h"

#include "app/services/AppConfiguration.h"
#include "CLDCore/Authentication/CLDStaticCredentialsProvider.h"
#include "CLDCore/Service/CLDEndpoint.h"
#include "CLDCore/Service/CLDServiceManager.h"

#include <atomic>
#include <mutex>

namespace {

std::once_flag configureOnce;
std::atomic<bool> configured{false};

} // namespace

bool CloudSetup::configure(platform::URLSessionConfiguration session) {
    bool madeNow = false;
    std::call_once(configureOnce, [&] {
        const AppConfiguration& configuration = AppConfiguration::shared();
        if (const auto domain = configuration.string(AppConfiguration::kCloudServiceDomainKey); domain && !domain->empty())
            CLDEndpoint::setServiceDomain(*domain);
        auto provider = CLDStaticCredentialsProvider::credentialsWithAccessKey(
            configuration.string(AppConfiguration::kCloudAccessKeyKey), configuration.string(AppConfiguration::kCloudSecretKeyKey));
        auto serviceConfiguration = CLDServiceConfiguration::configurationWithRegion(CLDRegionUSEast1, provider);
        serviceConfiguration->setSessionConfiguration(std::move(session));
        CLDServiceManager::defaultServiceManager().setDefaultServiceConfiguration(serviceConfiguration);
        configured = true;
        madeNow = true;
    });
    return madeNow;
}

bool CloudSetup::isConfigured() { return configured; }
