#pragma once
// Rows of calls that a debug build's thread check must stop: each row's call
// makes a call from another thread (callFromWorker) and must abort with a
// message that matches the row's pattern.

#include "support/OtherThread.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

namespace testing_support {

struct AbortingCall {
    const char* expected;
    std::function<void()> call;
};

inline void expectEachAborts(std::initializer_list<AbortingCall> rows) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_DEATH(row.call(), row.expected);
    }
}

} // namespace testing_support
