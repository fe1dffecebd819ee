/*
 * Builds the cloud SDK's default service configuration from the application's settings, once per
 * process. The routing is read first and laid over the session settings; then come the service
 * domain, the credentials and the installation of the finished configuration as the service
 * manager's default. Nothing is set in the SDK before the routing has been accepted.
 */
#include "app/services/CloudSetup.h"

#include "CLDCore/Contracts/CLDEndpoint.h"
#include "CLDCore/Service/CLDServiceManager.h"
#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"
#include "app/services/AppConfiguration.h"
#include "app/services/ServiceRouting.h"
#include "platform/foundation/Log.h"

#include <mutex>

namespace {

// Used up even when the routing is refused: call_once counts a normal return as done, so a later
// call does not try again.
std::once_flag configureOnce;

} // namespace

bool CloudSetup::configure(platform::URLSessionConfiguration session) {
    bool madeNow = false;
    std::call_once(configureOnce, [&] {
        const AppConfiguration& configuration = AppConfiguration::shared();
        // A routing that cannot be followed leaves the SDK unconfigured: no
        // message then goes to an address other than the one asked for.
        std::string problem;
        const auto routing = ServiceRouting::read(configuration, ServiceRouting::kCloud, problem);
        if (!routing) {
            platform::Log::write("CloudSetup | " + problem + "; voice messages cannot be sent");
            return;
        }
        routing->applyTo(session);
        // Set before the endpoint logged below is built, and only when the setting has text;
        // otherwise the SDK keeps its own domain.
        if (const auto domain = configuration.string(AppConfiguration::kCloudServiceDomainKey); domain && !domain->empty())
            CLDEndpoint::setServiceDomain(*domain);
        auto provider = CLDStaticCredentialsProvider::credentialsWithAccessKey(
            configuration.string(AppConfiguration::kCloudAccessKeyKey), configuration.string(AppConfiguration::kCloudSecretKeyKey));
        auto serviceConfiguration = CLDServiceConfiguration::configurationWithRegion(CLDRegionUSEast1, provider);
        platform::Log::write("CloudSetup | storage " +
                             routing->describe(CLDEndpoint(CLDRegionUSEast1, CLDServiceStorage, false).URL()));
        serviceConfiguration->setSessionConfiguration(std::move(session));
        CLDServiceManager::defaultServiceManager().setDefaultServiceConfiguration(serviceConfiguration);
        madeNow = true;
    });
    return madeNow;
}
