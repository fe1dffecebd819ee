#pragma once
// The storage server shared by a test suite, reset before every test, its log
// read as the test's own requests, and virtual time for the tests about delays.

#include "StorageClient.h"

#include <gtest/gtest.h>

namespace storage_test {

// Virtual time that moves by itself whenever everything waits.
struct VirtualClockScope {
    VirtualClockScope() {
        platform::Clock::useVirtual(platform::Clock::unixNow());
        platform::Clock::setAutoAdvance(true);
    }
    ~VirtualClockScope() {
        platform::Clock::setAutoAdvance(false);
        platform::Clock::useReal();
    }
};

class StorageFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CLDEndpoint::setServiceDomain(StorageServer::kDomain);
        server_ = new StorageServer();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Each test's requests carry a marker of their own (see
    // StorageServer::setMarker), so what a test counts is its own.
    void SetUp() override {
        server_->reset();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        server_->setMarker(std::string(test->test_suite_name()) + "." + test->name() + "#" + std::to_string(++cases_));
        cld_setRuntimeClockSkew(0);
    }
    void TearDown() override { cld_setRuntimeClockSkew(0); }

    static StorageServer& server() { return *server_; }

    // The server's log entries of one operation, oldest first.
    static platform::Value entries(const std::string& operation) {
        const platform::Value log = server_->log();
        platform::Array matching;
        for (size_t i = 0; i < log.count(); ++i) {
            if (log.at(i)["operation"].stringOr() == operation) matching.push_back(log.at(i));
        }
        return platform::Value::makeArray(std::move(matching));
    }
    static platform::Value lastEntry(const std::string& operation) {
        const platform::Value all = entries(operation);
        return all.count() ? all.at(all.count() - 1) : platform::Value();
    }

private:
    static inline StorageServer* server_ = nullptr;
    static inline int cases_ = 0;
};

} // namespace storage_test
