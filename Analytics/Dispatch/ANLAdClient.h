#pragma once
// The platform's ad-attribution client, when there is one. Nothing provides
// it on this platform; a component that can answer registers itself here
// (tests register fakes). Each attribution call answers false when the client
// does not offer it, and then never calls its handler.

#include "platform/foundation/Date.h"

#include <functional>
#include <memory>
#include <optional>

class ANLAdClient {
public:
    using ConversionDetailsHandler =
        std::function<void(std::optional<platform::Date> purchaseDate, std::optional<platform::Date> impressionDate)>;
    using AttributionHandler = std::function<void(bool attributed)>;

    virtual ~ANLAdClient() = default;
    virtual bool lookupAdConversionDetails(ConversionDetailsHandler) { return false; }
    virtual bool determineAppInstallationAttribution(AttributionHandler) { return false; }

    // The registered client, or null. Registering null removes it.
    static std::shared_ptr<ANLAdClient> sharedClient();
    static void registerClient(std::shared_ptr<ANLAdClient> client);
};
