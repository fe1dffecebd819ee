#pragma once
// A region and a service of the cloud, and the address that serves them.
// Every host ends in the cloud service domain, one configured text (tests
// use a domain of their own and reach it through the URL session's
// connect-to map). Endpoints never change once made.

#include <cstdint>
#include <optional>
#include <string>

enum CLDRegionType : int32_t {
    CLDRegionUnknown = 0,
    CLDRegionUSEast1 = 1,
    CLDRegionUSWest1 = 2,
    CLDRegionUSWest2 = 3,
    CLDRegionEUWest1 = 4,
    CLDRegionEUCentral1 = 5,
    CLDRegionAPSoutheast1 = 6,
    CLDRegionAPNortheast1 = 7,
    CLDRegionAPNortheast2 = 8,
    CLDRegionAPSoutheast2 = 9,
    CLDRegionSAEast1 = 10,
    CLDRegionCNNorth1 = 11,
    CLDRegionUSGovWest1 = 12,
};

enum CLDServiceType : int32_t {
    CLDServiceUnknown = 0,
    CLDServicePersonaIdentity = 4,
    CLDServiceStorage = 16,
    CLDServiceSTS = 21,
};

class CLDEndpoint {
public:
    // The cloud service domain of every endpoint made afterwards.
    static std::string serviceDomain();
    static void setServiceDomain(std::string domain);

    // Names both values (throws platform::Exception "NSInternalInconsistencyException"
    // with "Invalid region type." or "Invalid service type.", the region first)
    // and builds the URL by the host rule.
    CLDEndpoint(int32_t region, int32_t service, bool useUnsafeURL);
    // Keeps the URL as given; either name may be missing.
    CLDEndpoint(int32_t region, int32_t service, std::string URL);

    static std::optional<std::string> regionNameFromType(int32_t region);
    static std::optional<std::string> serviceNameFromType(int32_t service);
    static std::string URLWithRegion(int32_t region, const std::string& regionName, int32_t service,
                                     const std::string& serviceName, bool useUnsafeURL);

    int32_t regionType() const { return regionType_; }
    const std::optional<std::string>& regionName() const { return regionName_; }
    int32_t serviceType() const { return serviceType_; }
    const std::optional<std::string>& serviceName() const { return serviceName_; }
    const std::string& URL() const { return URL_; }
    const std::string& hostName() const { return hostName_; }
    bool useUnsafeURL() const { return useUnsafeURL_; }

private:
    int32_t regionType_;
    std::optional<std::string> regionName_;
    int32_t serviceType_;
    std::optional<std::string> serviceName_;
    std::string URL_;
    std::string hostName_;
    bool useUnsafeURL_ = false;
};
