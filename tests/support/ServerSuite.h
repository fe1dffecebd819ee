#pragma once
// A test suite sharing one plain-HTTP test server among all its tests:
// starting the Python server is slow, the tests only read from it.

#include "servers/PlainGet.h"
#include "servers/TestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testing_support {

class ServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server() = std::make_unique<TestServer>(); }
    static void TearDownTestSuite() { server().reset(); }
    static std::string url(const std::string& path) { return server()->url(path); }
    // Lets one request for "/held?gate=<key>" answer (it may come before or after).
    static void openGate(const std::string& key) { plainGet(server()->port(), "/open?gate=" + key); }

private:
    static std::unique_ptr<TestServer>& server() {
        static std::unique_ptr<TestServer> instance;
        return instance;
    }
};

} // namespace testing_support
