// Pointing the application at services of one's own: the connect-to map's
// textual and dictionary forms, and the routing read from the configuration
// (the CA file checked before anything trusts it). The routing at work, a
// production host reached at a local address, is in VoiceMailManagerTest.

#include "app/services/AppConfiguration.h"
#include "app/services/ConnectToMap.h"
#include "app/services/ServiceRouting.h"
#include "servers/TestPKI.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using platform::Value;

struct ValidCase {
    const char* text;
    ConnectToMap::Map expected;
};

TEST(ConnectToMapTest, ValidTextsGiveTheirMaps) {
    const ValidCase cases[] = {
        {"", {}},
        {"   ", {}},
        {"storage.cloud.example:443=127.0.0.1:8443", {{"storage.cloud.example:443", "127.0.0.1:8443"}}},
        {" a.example:443=127.0.0.1:1 , b.example:8080=localhost:65535 ",
         {{"a.example:443", "127.0.0.1:1"}, {"b.example:8080", "localhost:65535"}}},
        {"api.example:443=[::1]:9000", {{"api.example:443", "[::1]:9000"}}},
        {"[2001:db8::1]:443=10.0.0.2:443", {{"[2001:db8::1]:443", "10.0.0.2:443"}}},
        // Sources are kept as connections match them, whatever their case.
        {"x-1.Y2.example:1=X-1.y2:2", {{"x-1.y2.example:1", "X-1.y2:2"}}},
        {"[2001:DB8::1]:443=10.0.0.2:443", {{"[2001:db8::1]:443", "10.0.0.2:443"}}},
        // Ports are the numbers connections read, whatever their leading zeros.
        {"storage.example:0443=127.0.0.1:08443", {{"storage.example:443", "127.0.0.1:8443"}}},
        {"storage.example:00001=127.0.0.1:1", {{"storage.example:1", "127.0.0.1:1"}}},
        {"storage.example:000443=127.0.0.1:0008443", {{"storage.example:443", "127.0.0.1:8443"}}},
        {"storage.example:0000065535=127.0.0.1:1", {{"storage.example:65535", "127.0.0.1:1"}}},
    };
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        const auto map = ConnectToMap::parse(c.text, problem);
        ASSERT_TRUE(map) << problem;
        EXPECT_EQ(*map, c.expected);
        // The textual form reads back as the same map.
        EXPECT_EQ(ConnectToMap::parse(ConnectToMap::format(*map), problem), map);
    }
}

struct MalformedCase {
    std::string text;
    const char* named; // what the problem line quotes
};

TEST(ConnectToMapTest, MalformedTextsAreRefusedWithTheirReason) {
    std::string tooMany;
    for (size_t i = 0; i <= ConnectToMap::kMaximumEntries; ++i)
        tooMany += (i ? "," : "") + std::string("h") + std::to_string(i) + ".example:443=127.0.0.1:1";
    const MalformedCase cases[] = {
        {"storage.example:443", "storage.example:443"},
        {"storage.example:443=127.0.0.1:8443=x", "storage.example:443=127.0.0.1:8443=x"},
        {"a.example:443=127.0.0.1:1,", "\"\""},
        {",a.example:443=127.0.0.1:1", "\"\""},
        {"a.example:443=127.0.0.1:1,,b.example:443=127.0.0.1:2", "\"\""},
        {"storage.example=127.0.0.1:8443", "storage.example"},
        {"storage.example:443=127.0.0.1", "127.0.0.1"},
        {"storage.example:0=127.0.0.1:1", "storage.example:0"},
        {"storage.example:65536=127.0.0.1:1", "storage.example:65536"},
        {"storage.example:443=127.0.0.1:+80", "127.0.0.1:+80"},
        {"storage.example:443=127.0.0.1:0080x", "127.0.0.1:0080x"},
        {"storage.example:443=127.0.0.1:", "127.0.0.1:"},
        {":443=127.0.0.1:1", ":443"},
        {"storage..example:443=127.0.0.1:1", "storage..example:443"},
        {"-storage.example:443=127.0.0.1:1", "-storage.example:443"},
        {"storage.example.:443=127.0.0.1:1", "storage.example.:443"},
        {"stor age.example:443=127.0.0.1:1", "stor age.example:443"},
        {"storage.example:443=::1:1", "::1:1"},
        {"storage.example:443=[::g]:1", "[::g]:1"},
        {"https://storage.example:443=127.0.0.1:1", "https://storage.example:443"},
        {std::string(64, 'a') + ".example:443=127.0.0.1:1", ".example:443"},
        {"a.example:443=127.0.0.1:1,a.example:443=127.0.0.2:1", "mapped twice"},
        {"a.example:443=127.0.0.1:1,A.Example:443=127.0.0.2:1", "mapped twice"},
        {"a.example:443=127.0.0.1:1,a.example:0443=127.0.0.2:1", "mapped twice"},
        {"a.example:0000=127.0.0.1:1", "a.example:0000"},
        {"a.example:000000=127.0.0.1:1", "a.example:000000"},
        {"a.example:0065536=127.0.0.1:1", "a.example:0065536"},
        {"a.example:99999999999999999999=127.0.0.1:1", "a.example:99999999999999999999"},
        {tooMany, "more than 64 entries"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        std::string problem;
        EXPECT_FALSE(ConnectToMap::parse(c.text, problem));
        EXPECT_NE(problem.find(c.named), std::string::npos) << problem;
    }
}

// A port text of the longest length read, one under and one over.
TEST(ConnectToMapTest, TheLongestPortTextIsRead) {
    for (const size_t length : {ConnectToMap::kMaximumPortText - 1, ConnectToMap::kMaximumPortText,
                                ConnectToMap::kMaximumPortText + 1}) {
        SCOPED_TRACE(length);
        const std::string port = std::string(length - 3, '0') + "443";
        std::string problem;
        const auto map = ConnectToMap::parse("a.example:" + port + "=127.0.0.1:" + port, problem);
        if (length <= ConnectToMap::kMaximumPortText) {
            ASSERT_TRUE(map) << problem;
            EXPECT_EQ(*map, (ConnectToMap::Map{{"a.example:443", "127.0.0.1:443"}}));
        } else {
            EXPECT_FALSE(map);
            EXPECT_NE(problem.find("is not host:port"), std::string::npos) << problem;
        }
    }
}

TEST(ConnectToMapTest, TheEntryBoundHoldsForBothForms) {
    for (const size_t count : {ConnectToMap::kMaximumEntries - 1, ConnectToMap::kMaximumEntries, ConnectToMap::kMaximumEntries + 1}) {
        SCOPED_TRACE(count);
        std::string text;
        platform::Dictionary entries;
        for (size_t i = 0; i < count; ++i) {
            const std::string from = "h" + std::to_string(i) + ".example:443";
            text += (i ? "," : "") + from + "=127.0.0.1:1";
            entries.emplace(Value(from), Value("127.0.0.1:1"));
        }
        const bool fits = count <= ConnectToMap::kMaximumEntries;
        for (const Value& value : {Value(text), Value::makeDictionary(entries)}) {
            std::string problem;
            const auto map = ConnectToMap::fromValue(value, problem);
            EXPECT_EQ(map.has_value(), fits) << problem;
            if (map) {
                EXPECT_EQ(map->size(), count);
            } else {
                EXPECT_NE(problem.find("more than 64 entries"), std::string::npos) << problem;
            }
        }
    }
}

TEST(ConnectToMapTest, APropertyListGivesATextOrADictionaryOfStrings) {
    std::string problem;
    const Value dictionary = Value::makeDictionary({{Value("a.example:443"), Value("127.0.0.1:1")},
                                                    {Value("b.example:443"), Value("127.0.0.1:2")}});
    EXPECT_EQ(ConnectToMap::fromValue(dictionary, problem),
              (ConnectToMap::Map{{"a.example:443", "127.0.0.1:1"}, {"b.example:443", "127.0.0.1:2"}}));
    EXPECT_EQ(ConnectToMap::fromValue(Value::makeDictionary(), problem), ConnectToMap::Map{});
    EXPECT_EQ(ConnectToMap::fromValue(Value("a.example:443=127.0.0.1:1"), problem),
              (ConnectToMap::Map{{"a.example:443", "127.0.0.1:1"}}));

    const Value refused[] = {
        Value(443),
        Value::makeArray({Value("a.example:443=127.0.0.1:1")}),
        Value::makeDictionary({{Value("a.example:443"), Value(8443)}}),
        Value::makeDictionary({{Value("a.example"), Value("127.0.0.1:1")}}),
        Value::makeDictionary({{Value("a.example:443"), Value("127.0.0.1:1,b.example:443=127.0.0.1:2")}}),
    };
    for (const Value& value : refused) {
        SCOPED_TRACE(value.description());
        problem.clear();
        EXPECT_FALSE(ConnectToMap::fromValue(value, problem));
        EXPECT_FALSE(problem.empty());
    }
}

class ServiceRoutingTest : public ::testing::Test {
protected:
    // The suite's other tests route through these variables: each test starts
    // without them and leaves them as it found them.
    void SetUp() override {
        for (const char* key : kKeys) {
            if (const char* value = std::getenv(variable(key).c_str()))
                saved_[key] = value;
            ::unsetenv(variable(key).c_str());
        }
    }
    void TearDown() override {
        for (const char* key : kKeys) {
            const auto found = saved_.find(key);
            if (found == saved_.end())
                ::unsetenv(variable(key).c_str());
            else
                ::setenv(variable(key).c_str(), found->second.c_str(), 1);
        }
        std::filesystem::remove_all(directory);
    }
    static std::string variable(const char* key) { return std::string(AppConfiguration::kEnvironmentPrefix) + key; }
    static void set(const char* key, const std::string& text) { ::setenv(variable(key).c_str(), text.c_str(), 1); }
    std::string file(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(directory);
        const std::string path = directory + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    const std::string directory =
        std::filesystem::temp_directory_path() / ("service-routing-" + std::to_string(::getpid()));
    const std::string pem = testing_support::TestPKI::shared().pem("root");

private:
    static constexpr const char* kKeys[] = {AppConfiguration::kCloudConnectToKey, AppConfiguration::kCloudTrustedCAFileKey,
                                            AppConfiguration::kWebAPIConnectToKey, AppConfiguration::kWebAPITrustedCAFileKey};
    std::map<std::string, std::string> saved_;
};

TEST_F(ServiceRoutingTest, TheEnvironmentOverridesTheFilesDictionaryAndReachesTheSession) {
    const AppConfiguration configuration(Value::makeDictionary(
        {{Value(AppConfiguration::kCloudConnectToKey),
          Value::makeDictionary({{Value("storage.cloud.example:443"), Value("127.0.0.1:1")}})}}));
    std::string problem;
    auto routing = ServiceRouting::read(configuration, ServiceRouting::kCloud, problem);
    ASSERT_TRUE(routing) << problem;
    EXPECT_EQ(routing->connectTo, (ConnectToMap::Map{{"storage.cloud.example:443", "127.0.0.1:1"}}));
    EXPECT_EQ(routing->trustedCAFile, "");

    const std::string ca = file("root.pem", pem);
    // Host names in any case, as connections match them.
    set(AppConfiguration::kCloudConnectToKey, "Storage.Cloud.Example:443=127.0.0.1:2,sts.cloud.example:443=127.0.0.1:2");
    set(AppConfiguration::kCloudTrustedCAFileKey, ca);
    routing = ServiceRouting::read(configuration, ServiceRouting::kCloud, problem);
    ASSERT_TRUE(routing) << problem;
    // What the session had stays unless the routing names the same host.
    auto session = platform::URLSessionConfiguration::defaultConfiguration();
    session.setConnectTo({{"storage.cloud.example:443", "127.0.0.1:9"}, {"other.example:443", "127.0.0.1:3"}});
    routing->applyTo(session);
    EXPECT_EQ(session.connectTo(), (std::map<std::string, std::string>{{"storage.cloud.example:443", "127.0.0.1:2"},
                                                                       {"sts.cloud.example:443", "127.0.0.1:2"},
                                                                       {"other.example:443", "127.0.0.1:3"}}));
    EXPECT_EQ(session.additionalTrustedCAFile(), ca);
    EXPECT_EQ(routing->describe("https://storage.cloud.example"),
              "https://storage.cloud.example (connects to 127.0.0.1:2; trusts the system's CAs and " + ca + ")");
    // A source written with a zero-padded port names the connections it maps.
    set(AppConfiguration::kWebAPIConnectToKey, "api.example:0443=127.0.0.1:4");
    const auto padded = ServiceRouting::read(configuration, ServiceRouting::kWebAPI, problem);
    ASSERT_TRUE(padded) << problem;
    EXPECT_EQ(padded->describe("https://api.example/v1"), "https://api.example/v1 (connects to 127.0.0.1:4; trusts the system's CAs)");
    ::unsetenv(variable(AppConfiguration::kWebAPIConnectToKey).c_str());
    EXPECT_EQ(routing->describe("https://STORAGE.cloud.example/x"),
              "https://STORAGE.cloud.example/x (connects to 127.0.0.1:2; trusts the system's CAs and " + ca + ")");
    // The other service's keys are its own.
    routing = ServiceRouting::read(configuration, ServiceRouting::kWebAPI, problem);
    ASSERT_TRUE(routing);
    EXPECT_TRUE(routing->connectTo.empty());
    EXPECT_EQ(routing->describe("https://api.example:8443"),
              "https://api.example:8443 (connects to its own address; trusts the system's CAs)");
}

TEST_F(ServiceRoutingTest, UnusableValuesAreNamedByTheirKey) {
    struct Case {
        const char* key;
        std::string value;
        const char* named;
    };
    const Case cases[] = {
        {AppConfiguration::kCloudConnectToKey, "storage.cloud.example:443", "CloudConnectTo: "},
        {AppConfiguration::kWebAPIConnectToKey, "api.example:443=127.0.0.1", "WebAPIConnectTo: "},
        {AppConfiguration::kCloudTrustedCAFileKey, directory + "/absent.pem", "CloudTrustedCAFile: "},
        {AppConfiguration::kWebAPITrustedCAFileKey, directory, "WebAPITrustedCAFile: "},
        {AppConfiguration::kCloudTrustedCAFileKey, file("key.pem", "-----BEGIN PRIVATE KEY-----\n"), "holds no PEM certificate"},
        // A certificate's header around what is no certificate: refused at
        // start-up, not at every send.
        {AppConfiguration::kCloudTrustedCAFileKey, file("garbage.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"),
         "certificate 1 of 1 does not parse"},
        {AppConfiguration::kWebAPITrustedCAFileKey,
         file("second.pem", pem + "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n"),
         "certificate 2 of 2 does not parse"},
        // The first block that fails is named, wherever it stands.
        {AppConfiguration::kWebAPITrustedCAFileKey,
         file("garbage-first.pem", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n" + pem),
         "certificate 1 of 2 does not parse"},
        {AppConfiguration::kCloudTrustedCAFileKey,
         file("huge.pem", pem + std::string(ServiceRouting::kMaximumCAFileBytes, 'x')), "is larger than"},
    };
    const AppConfiguration configuration;
    EXPECT_TRUE(ServiceRouting::problems(configuration).empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        set(c.key, c.value);
        const auto problems = ServiceRouting::problems(configuration);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(c.named), std::string::npos) << problems[0];
        ::unsetenv(variable(c.key).c_str());
    }
    // A comment line quoting the marker starts no block, as OpenSSL reads it.
    set(AppConfiguration::kCloudTrustedCAFileKey, file("commented.pem", "# -----BEGIN CERTIFICATE----- follows\n" + pem));
    EXPECT_TRUE(ServiceRouting::problems(configuration).empty());
    ::unsetenv(variable(AppConfiguration::kCloudTrustedCAFileKey).c_str());
    set(AppConfiguration::kCloudConnectToKey, "x");
    set(AppConfiguration::kWebAPIConnectToKey, "y");
    EXPECT_EQ(ServiceRouting::problems(configuration).size(), 2u);
}

TEST_F(ServiceRoutingTest, TheBundledConfigurationRoutesNothing) {
    const char* source = std::getenv("WT_SOURCE_DIR");
    const AppConfiguration bundled =
        AppConfiguration::fromFile(std::string(source ? source : ".") + "/resources/bundle/AppConfiguration.plist");
    for (const auto& keys : {ServiceRouting::kCloud, ServiceRouting::kWebAPI}) {
        std::string problem;
        const auto routing = ServiceRouting::read(bundled, keys, problem);
        ASSERT_TRUE(routing) << problem;
        EXPECT_TRUE(routing->connectTo.empty());
        EXPECT_EQ(routing->trustedCAFile, "");
    }
}

} // namespace
