#pragma once
// Rows of a retry decision table and their check, shared by the suites of
// every retry handler: each row names the handler's maximum, the retries
// already made, the answer's status (0: no answer) and the error (no domain:
// none), and the decision it must give.

#include "CLDCore/Networking/CLDURLRequestRetryHandler.h"
#include "platform/http/URLError.h"

#include <gtest/gtest.h>

#include <memory>

namespace retry_table {

struct Row {
    const char* name;
    uint32_t maximum;
    uint32_t count;
    int status;
    const char* domain;
    int64_t code;
    CLDRetryType expected;
};

inline std::shared_ptr<const platform::HTTPURLResponse> answer(int status) {
    return status ? std::make_shared<platform::HTTPURLResponse>("https://service.cloud.test/", status, platform::HTTPHeaders{})
                  : nullptr;
}

inline void check(CLDURLRequestRetryHandler& handler, const Row& row) {
    SCOPED_TRACE(row.name);
    handler.setMaxRetryCount(row.maximum);
    const auto error = row.domain ? platform::Error::make(row.domain, row.code) : nullptr;
    EXPECT_EQ(handler.shouldRetry(row.count, answer(row.status), {}, error), row.expected);
}

// Each row on a fresh handler; `clockSkewSpent` marks the one clock-skew
// correction as already granted.
template <class Handler, size_t N>
void checkEach(const Row (&rows)[N], bool clockSkewSpent = false) {
    for (const Row& row : rows) {
        Handler handler(row.maximum);
        handler.setIsClockSkewRetried(clockSkewSpent);
        check(handler, row);
    }
}

} // namespace retry_table
