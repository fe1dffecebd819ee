/*
 * Turns region and service numbers into names, a URL and a host. The numbers are one-based
 * positions in two tables, and URLWithRegion joins the names found there with a process-wide
 * service domain. That domain is read when an endpoint is built, so a later setServiceDomain does
 * not alter existing endpoints. The constructor that builds the URL throws on unknown numbers; the
 * one that is given a URL leaves the names empty instead.
 */
#include "CLDCore/Contracts/CLDEndpoint.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/Exception.h"
#include "platform/foundation/URL.h"

#include <mutex>

namespace {

// The order is fixed: region n is entry n - 1 here and bit n in kStorageDashRegions. An entry
// inserted in the middle would shift the regions after it.
constexpr const char* kRegionNames[] = {"us-east-1", "us-west-1", "us-west-2", "eu-west-1", "eu-central-1", "ap-southeast-1",
                                        "ap-northeast-1", "ap-northeast-2", "ap-southeast-2", "sa-east-1", "cn-north-1",
                                        "us-gov-west-1"};
// Also found by position. Service 9 shares the text of service 1, but URLWithRegion writes "iot"
// for its host.
constexpr const char* kServiceNames[] = {"execute-api", "autoscaling", "monitoring", "persona-identity", "persona-sync", "tables",
                                         "compute", "loadbalancing", "execute-api", "iotdata", "delivery", "streams",
                                         "functions", "machinelearning", "mobileanalytics", "storage", "email", "kvstore",
                                         "notify", "queues", "sts"};
// Regions whose storage host joins service and region with "-".
constexpr uint32_t kStorageDashRegions = 0x17DE;

platform::Mutex& domainMutex() {
    static platform::Mutex mutex;
    return mutex;
}
std::string& domain() WT_REQUIRES(domainMutex()) {
    // Never destroyed: read on any thread until the process ends.
    static auto* text = new std::string("cloud.walkietalkie.example");
    return *text;
}

// Gives an empty string both for a URL that does not parse and for one without a host.
std::string hostOf(const std::string& url) {
    const auto parsed = platform::URL::parse(url);
    return parsed ? parsed->host().value_or("") : "";
}

[[noreturn]] void raise(const char* reason) { throw platform::Exception("NSInternalInconsistencyException", reason); }

} // namespace

std::string CLDEndpoint::serviceDomain() {
    platform::MutexLock lock(domainMutex());
    return domain();
}

void CLDEndpoint::setServiceDomain(std::string text) {
    platform::MutexLock lock(domainMutex());
    domain() = std::move(text);
}

std::optional<std::string> CLDEndpoint::regionNameFromType(int32_t region) {
    // Region 1 is "us-east-1" and 12 is "us-gov-west-1"; 0, negative numbers and 13 or more give
    // nullopt.
    if (region < 1 || region > static_cast<int32_t>(std::size(kRegionNames))) return std::nullopt;
    return kRegionNames[region - 1];
}

std::optional<std::string> CLDEndpoint::serviceNameFromType(int32_t service) {
    if (service < 1 || service > static_cast<int32_t>(std::size(kServiceNames))) return std::nullopt;
    return kServiceNames[service - 1];
}

std::string CLDEndpoint::URLWithRegion(int32_t region, const std::string& regionName, int32_t service,
                                       const std::string& serviceName, bool useUnsafeURL) {
    // 0x17DE has bits 1 to 4, 6 to 10 and 12 set, so region 4 gives "storage-eu-west-1" and region
    // 5 "storage.eu-central-1". The range test comes first because shifting by a negative or too
    // large count is undefined.
    const bool dashed = service == CLDServiceStorage && region >= 0 && region <= 12 && ((kStorageDashRegions >> region) & 1);
    const std::string separator = dashed ? "-" : ".";
    const std::string scheme = useUnsafeURL ? "http" : "https";
    const std::string suffix = "." + serviceDomain();
    std::string url;
    if (service == CLDServiceStorage && region == CLDRegionUSEast1) {
        url = scheme + "://storage" + suffix;
    } else if (service == CLDServiceSTS) {
        // This host stays on https even when useUnsafeURL is true, and names the region for these
        // two regions only.
        const bool regional = region == CLDRegionCNNorth1 || region == CLDRegionUSGovWest1;
        url = "https://sts" + (regional ? "." + regionName : std::string()) + suffix;
    } else if (service == 18 && region == CLDRegionUSEast1) {
        url = scheme + "://kvstore" + suffix;
    } else if (service == 9) {
        url = scheme + "://iot" + separator + regionName + suffix;
    } else if (service == 10) {
        url = scheme + "://data" + separator + "iot" + separator + regionName + suffix;
    } else {
        url = scheme + "://" + serviceName + separator + regionName + suffix;
    }
    if (regionName.starts_with("cn")) url += ".cn";
    return url;
}

CLDEndpoint::CLDEndpoint(int32_t region, int32_t service, bool useUnsafeURL)
    : regionType_(region), regionName_(regionNameFromType(region)), serviceType_(service),
      serviceName_(serviceNameFromType(service)), useUnsafeURL_(useUnsafeURL) {
    // Both checks must come before URLWithRegion, which is given the dereferenced names.
    if (!regionName_) raise("Invalid region type.");
    if (!serviceName_) raise("Invalid service type.");
    URL_ = URLWithRegion(region, *regionName_, service, *serviceName_, useUnsafeURL);
    hostName_ = hostOf(URL_);
}

// hostOf reads the member URL_, since the parameter has been moved from, so URL_ has to be
// initialized before hostName_.
CLDEndpoint::CLDEndpoint(int32_t region, int32_t service, std::string URL)
    : regionType_(region), regionName_(regionNameFromType(region)), serviceType_(service),
      serviceName_(serviceNameFromType(service)), URL_(std::move(URL)), hostName_(hostOf(URL_)) {}
