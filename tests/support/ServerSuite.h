#pragma once
// A test suite sharing one plain-HTTP test server among all its tests:
// starting the Python server is slow, the tests only read from it.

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

private:
    static std::unique_ptr<TestServer>& server() {
        static std::unique_ptr<TestServer> instance;
        return instance;
    }
};

} // namespace testing_support
