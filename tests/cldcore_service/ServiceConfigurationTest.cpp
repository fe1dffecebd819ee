// Endpoints by the host rule, the configuration's copying and user agent,
// and the once-only default configuration.

#include "CLDCore/Service/CLDServiceManager.h"
#include "CLDCore/Signing/CLDCredentialsProvider.h"
#include "platform/foundation/Exception.h"

#include <gtest/gtest.h>

namespace {

// Checks how endpoints are worked out from region and service numbers, how a configuration is
// copied and described in its user agent, and how the service manager keeps its default. Much of
// this state is static and shared by the process. DomainScope puts the service domain back when a
// test ends, but the global user agent token and the default configuration stay set, so the tests
// that touch them depend on what ran before in the same process.
class DomainScope {
public:
    // The old domain is read in the initializer list, before the body overwrites it; the
    // destructor needs that earlier value.
    DomainScope() : previous_(CLDEndpoint::serviceDomain()) { CLDEndpoint::setServiceDomain("cloud.test"); }
    ~DomainScope() { CLDEndpoint::setServiceDomain(previous_); }

private:
    std::string previous_;
};

TEST(EndpointTest, HostRule) {
    DomainScope domain;
    struct Case {
        int32_t region, service;
        bool unsafe;
        const char* url;
    };
    // In region 1, storage, sts and kvstore leave the region out of the host, while
    // persona-identity names it. Storage joins regions 3 and 12 with a hyphen but 5 and 11 with a
    // dot, and region 11 also ends in ".cn". The flag changes nothing but the scheme.
    const Case cases[] = {
        {1, 16, false, "https://storage.cloud.test"},
        {1, 16, true, "http://storage.cloud.test"},
        {3, 16, false, "https://storage-us-west-2.cloud.test"},
        {12, 16, true, "http://storage-us-gov-west-1.cloud.test"},
        {5, 16, false, "https://storage.eu-central-1.cloud.test"},
        {11, 16, false, "https://storage.cn-north-1.cloud.test.cn"},
        {1, 4, false, "https://persona-identity.us-east-1.cloud.test"},
        {1, 21, true, "https://sts.cloud.test"},
        {11, 21, true, "https://sts.cn-north-1.cloud.test.cn"},
        {1, 18, false, "https://kvstore.cloud.test"},
        {2, 9, false, "https://iot.us-west-1.cloud.test"},
        {2, 10, false, "https://data.iot.us-west-1.cloud.test"},
    };
    for (const Case& c : cases) {
        const CLDEndpoint endpoint(c.region, c.service, c.unsafe);
        EXPECT_EQ(endpoint.URL(), c.url);
        EXPECT_EQ("https://" + endpoint.hostName(), std::string(c.url).replace(0, std::string(c.url).find("://") + 3, "https://"));
    }
    EXPECT_EQ(CLDEndpoint(1, 16, false).serviceName(), "storage");
    EXPECT_EQ(CLDEndpoint(1, 16, false).regionName(), "us-east-1");
}

TEST(EndpointTest, InvalidValuesRaiseRegionFirst) {
    // Returns an empty string when nothing is thrown, so a constructor that accepts bad values
    // fails the comparison.
    auto reason = [](int32_t region, int32_t service) -> std::string {
        try {
            CLDEndpoint(region, service, false);
        } catch (const platform::Exception& exception) {
            return exception.reason();
        }
        return {};
    };
    // Both values are invalid here, and the region's message must win.
    EXPECT_EQ(reason(13, 0), "Invalid region type.");
    EXPECT_EQ(reason(1, 0), "Invalid service type.");
    EXPECT_EQ(reason(1, 22), "Invalid service type.");
    // With a URL given, the numbers are not validated: region 0 and service 99 pass. The host name
    // leaves out the port and the path, and there is no region name.
    const CLDEndpoint given(0, 99, std::string("https://objects.example.test:9000/base"));
    EXPECT_EQ(given.hostName(), "objects.example.test");
    EXPECT_FALSE(given.regionName());
}

// Matches the constant's name exactly, case included. A region's own name, such as "cn-north-1",
// is not accepted, and anything unmatched gives 0.
TEST(ServiceTest, RegionTypeFromString) {
    EXPECT_EQ(CLDService::regionTypeFromString("CLDRegionUSEast1"), 1);
    EXPECT_EQ(CLDService::regionTypeFromString("CLDRegionSAEast1"), 10);
    EXPECT_EQ(CLDService::regionTypeFromString("cldregionuseast1"), 0);
    EXPECT_EQ(CLDService::regionTypeFromString("cn-north-1"), 0);
}

// Claims to implement no member. That is enough here, since the copy test only compares the
// provider's pointer.
class NoKeys : public CLDCredentialsProvider {
public:
    bool implements(CLDCredentialsMember) const override { return false; }
};

TEST(ServiceConfigurationTest, CopyKeepsSettingsSharesProviderAndDropsEndpoint) {
    auto provider = std::make_shared<NoKeys>();
    auto configuration = CLDServiceConfiguration::configurationWithRegion(CLDRegionUSWest2, provider);
    // Set so that its absence from the copy means something; the region and service differ from
    // the configuration's own.
    configuration->setEndpoint(std::make_shared<CLDEndpoint>(1, 16, false));
    configuration->setMaxRetryCount(42);
    configuration->setHeaders(CLDHeaderDictionary{{"A", "1"}});
    configuration->addUserAgentProductToken("transfer-manager");
    configuration->addUserAgentProductToken("transfer-manager");
    const auto copy = configuration->copyServiceConfiguration();
    EXPECT_EQ(copy->regionType(), CLDRegionUSWest2);
    EXPECT_EQ(copy->credentialsProvider(), provider);
    EXPECT_FALSE(copy->endpoint());
    EXPECT_EQ(copy->maxRetryCount(), 10u) << "the retry limit is clamped";
    EXPECT_EQ(copy->headers()->at("A"), "1");
    EXPECT_EQ(copy->userAgentProductTokens()->size(), 1u);
    const std::string agent = copy->userAgent();
    // Only the two ends are compared, so a global token added by another test, which lands in
    // between, does no harm.
    EXPECT_TRUE(agent.starts_with("cld-sdk-iOS/2.3.3 ")) << agent;
    EXPECT_TRUE(agent.ends_with(" transfer-manager")) << agent;
    // Equal first and last positions mean the token occurs once; the check above has ruled out
    // that it is absent.
    EXPECT_EQ(agent.find(" transfer-manager"), agent.rfind(" transfer-manager"));
}

// A global token joins the base user agent, so every configuration's, once;
// an empty one is ignored.
TEST(ServiceConfigurationTest, GlobalProductTokensJoinEveryUserAgentOnce) {
    // Read first and compared against later, because the base agent varies with the machine and
    // with tokens added earlier.
    const std::string before = CLDServiceConfiguration::baseUserAgent();
    CLDServiceConfiguration::addGlobalUserAgentProductToken("walkie-global");
    CLDServiceConfiguration::addGlobalUserAgentProductToken("walkie-global");
    CLDServiceConfiguration::addGlobalUserAgentProductToken("");
    const std::string base = CLDServiceConfiguration::baseUserAgent();
    EXPECT_EQ(base, before + " walkie-global");
    auto configuration = CLDServiceConfiguration::configurationWithRegion(CLDRegionUSWest2, nullptr);
    configuration->addUserAgentProductToken("voice");
    EXPECT_EQ(configuration->userAgent(), base + " voice");
}

TEST(ServiceConfigurationTest, NetworkingURLAndHostHeader) {
    CLDNetworkingConfiguration configuration;
    configuration.setBaseURL("https://storage.cloud.test");
    EXPECT_EQ(configuration.URL(), "https://storage.cloud.test");
    // A relative string is joined to the base with a slash; the absolute one below replaces the
    // base altogether.
    configuration.setURLString("zeblo/key.wav");
    EXPECT_EQ(configuration.URL(), "https://storage.cloud.test/zeblo/key.wav");
    configuration.setURLString("https://other.cloud.test:444/x");
    EXPECT_EQ(configuration.URL(), "https://other.cloud.test:444/x");
    EXPECT_FALSE(configuration.headers()) << "no headers, nothing stored";
    configuration.setHeaders(CLDHeaderDictionary{});
    // Called for its side effect: working out the URL writes the Host header, but only into
    // headers that already exist, even if empty. The value drops the port 444.
    configuration.URL();
    EXPECT_EQ(configuration.headers()->at("Host"), "other.cloud.test");
    CLDNetworkingConfiguration empty;
    EXPECT_EQ(empty.URL(), "");
}

TEST(ServiceManagerTest, DefaultConfigurationIsSetOnceAsACopy) {
    auto& manager = CLDServiceManager::defaultServiceManager();
    auto first = CLDServiceConfiguration::configurationWithRegion(CLDRegionUSEast1, nullptr);
    manager.setDefaultServiceConfiguration(first);
    // Changes the original after it was handed over. The stored default must keep USEast1, which
    // fails if the manager holds the caller's object or if the second set below takes effect.
    first->setRegionType(CLDRegionEUWest1);
    manager.setDefaultServiceConfiguration(CLDServiceConfiguration::configurationWithRegion(CLDRegionSAEast1, nullptr));
    ASSERT_TRUE(manager.defaultServiceConfiguration());
    EXPECT_EQ(manager.defaultServiceConfiguration()->regionType(), CLDRegionUSEast1);

    auto service = std::make_shared<CLDService>();
    manager.setServiceForKey(service, "key");
    EXPECT_EQ(manager.serviceForKey("key"), service);
    manager.removeServiceForKey("key");
    EXPECT_FALSE(manager.serviceForKey("key"));
}

} // namespace
