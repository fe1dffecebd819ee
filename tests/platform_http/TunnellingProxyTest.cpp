// A proxy named by the environment (https_proxy) carries an https exchange
// through a CONNECT tunnel. The proxy's answer to the CONNECT is its own:
// the response is the server's head and body alone, and a proxy that
// refuses the tunnel fails the request as one that cannot reach its
// server, naming the proxy's status, never answering it in the server's
// name.

#include "SessionFixture.h"
#include "servers/ServerProcess.h"
#include "servers/TestPKI.h"
#include "servers/TestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace platform;
using testing_support::ServerProcess;
using testing_support::SessionUnderTest;
using testing_support::TestPKI;
using testing_support::TestServer;

namespace {

// Points https_proxy at the proxy and takes away any no_proxy that could
// exempt 127.0.0.1 from it, for the life of the object; the variables are
// as they were after.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(int proxyPort) {
        for (const char* name : kNames) saved_.push_back({name, value(name)});
        for (const char* name : kNames) unsetenv(name);
        setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxyPort)).c_str(), 1);
    }
    ~ProxyEnvironment() {
        for (const auto& [name, was] : saved_) {
            if (was) setenv(name, was->c_str(), 1);
            else unsetenv(name);
        }
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    static constexpr const char* kNames[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
    static std::optional<std::string> value(const char* name) {
        const char* set = std::getenv(name);
        return set ? std::optional<std::string>(set) : std::nullopt;
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

} // namespace

TEST(TunnellingProxyTest, TheResponseIsTheServersAndARefusedTunnelFails) {
    TestServer server("chain", "leaf");
    constexpr int kLength = 100000;
    const std::string url = server.url("/bytes?n=" + std::to_string(kLength), "localhost");
    const struct {
        const char* name;
        std::vector<std::string> proxyArguments;
        int refusal; // the proxy's status; 0: it opens the tunnel
    } cases[] = {
        {"a tunnel opened", {}, 0},
        {"asked for credentials", {"refuse=407"}, 407},
        {"forbidden", {"refuse=403"}, 403},
        {"the target unreachable", {"refuse=502"}, 502},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess proxy("connect_proxy.py", c.proxyArguments);
        ProxyEnvironment environment(proxy.port());
        auto configuration = URLSessionConfiguration::defaultConfiguration();
        configuration.setAdditionalTrustedCAFile(TestPKI::shared().path("root.pem"));
        SessionUnderTest s(configuration);
        auto task = s.session->dataTask(URLRequest(url));
        const int64_t error = s.run(task);
        const auto response = task->response();
        if (c.refusal) {
            EXPECT_EQ(error, kURLErrorCannotConnectToHost);
            ASSERT_NE(task->error(), nullptr);
            EXPECT_NE(task->error()->localizedDescription().find("proxy refused the tunnel to the server (status " +
                                                                  std::to_string(c.refusal) + ")"),
                      std::string::npos)
                << task->error()->localizedDescription();
            EXPECT_EQ(response, nullptr);
            for (const auto& event : s.delegate->eventsCopy()) EXPECT_EQ(event.rfind("response", 0), std::string::npos) << event;
            continue;
        }
        EXPECT_EQ(error, 0);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->statusCode(), 200);
        EXPECT_EQ(response->valueForHTTPHeaderField("ETag"), "\"pattern\"");
        EXPECT_EQ(response->valueForHTTPHeaderField("Content-Length"), std::to_string(kLength));
        EXPECT_EQ(response->valueForHTTPHeaderField("X-Tunnel"), std::nullopt);
        EXPECT_EQ(response->valueForHTTPHeaderField("Proxy-Agent"), std::nullopt);
        const Data expected = testing_support::pattern(kLength);
        EXPECT_EQ(s.delegate->bodyText(), std::string(expected.begin(), expected.end()));
    }
}
