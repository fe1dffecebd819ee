/*
 * Covers the values that report failures, Error and Exception, together with Date. Errors are
 * built from errno or from a domain, code and user info, then read back through their accessors;
 * exceptions are thrown and caught as a caller would do it. The last Date test runs on the virtual
 * clock.
 */
#include "platform/foundation/Error.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Exception.h"

#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace platform;

TEST(Error, CarriesDomainCodeAndStandardKeys) {
    auto underlying = Error::fromErrno(ENOENT, "/nowhere");
    EXPECT_EQ(underlying->domain(), kPosixErrorDomain);
    EXPECT_EQ(underlying->code(), ENOENT);
    EXPECT_EQ(underlying->localizedDescription(), "No such file or directory");
    EXPECT_EQ(underlying->userInfoValue(kFilePathErrorKey).stringOr(), "/nowhere");

    auto error = Error::make("ExampleErrorDomain", 3,
                             Value::makeDictionary({{kLocalizedFailureReasonErrorKey, "because"},
                                                    {kUnderlyingErrorKey, underlying}}));
    // With no description in the user info, the text is put together from domain and code.
    EXPECT_EQ(error->localizedDescription(),
              "The operation couldn't be completed. (ExampleErrorDomain error 3.)");
    EXPECT_EQ(error->localizedFailureReason(), "because");
    EXPECT_EQ(error->underlyingError(), underlying);
    EXPECT_EQ(Error::withDescription("D", 0, "described")->localizedDescription(), "described");
    // User info that is no dictionary is replaced by an empty one, so key lookups still work.
    EXPECT_EQ(Error::make("D", 1, Value("not a dictionary"))->userInfo().count(), 0u);
}

TEST(Error, UserInfoIsASnapshotAndErrorsCompareByContent) {
    Value info = Value::makeDictionary({{"k", 1}});
    auto error = Error::make("D", 1, info);
    // Changes the caller's value after the error was made; the error must still hold 1.
    info.set("k", 2);
    EXPECT_EQ(error->userInfoValue("k"), Value(1));
    EXPECT_TRUE(error->isEqual(*Error::make("D", 1, Value::makeDictionary({{"k", 1}}))));
    EXPECT_FALSE(error->isEqual(*Error::make("D", 2, Value::makeDictionary({{"k", 1}}))));
    // The two errors are separate objects, so wrapping them in Value must keep comparison by
    // content.
    EXPECT_EQ(Value(error), Value(Error::make("D", 1, Value::makeDictionary({{"k", 1}}))));
    EXPECT_EQ(Error::withDescription("D", 5, "x")->description(),
              "Error Domain=D Code=5 \"x\" UserInfo={\n    LocalizedDescription = x;\n}");
}

TEST(Exception, CarriesNameReasonAndUserInfo) {
    try {
        Exception::raise(kInternalInconsistencyException, "completed twice",
                         Value::makeDictionary({{"n", 2}}));
        FAIL() << "raise returned";
    } catch (const std::exception& caught) {
        // Caught by its standard base class, as general handlers do. The pointer cast gives null
        // for another type, which the assertion below reports.
        auto* exception = dynamic_cast<const Exception*>(&caught);
        ASSERT_NE(exception, nullptr);
        EXPECT_EQ(exception->name(), kInternalInconsistencyException);
        EXPECT_STREQ(exception->what(), "completed twice");
        EXPECT_EQ(exception->userInfo()["n"], Value(2));
        EXPECT_EQ(exception->description(), "InternalInconsistencyException: completed twice");
    }
}

TEST(Date, ConvertsBetweenReferenceAndUnixTime) {
    // 978307200 is the start of 2001 in Unix time, the zero of the reference scale, so 10 on that
    // scale is 978307210.
    EXPECT_EQ(Date::fromUnixTime(978307200).timeIntervalSinceReferenceDate(), 0);
    EXPECT_EQ(Date::fromReferenceInterval(10).timeIntervalSince1970(), 978307210);
    EXPECT_EQ(Date::fromUnixTime(784111777).description(), "1994-11-06 08:49:37 +0000");
    EXPECT_LT(Date::distantPast(), Date());
    EXPECT_GT(Date::distantFuture(), Date::fromUnixTime(4e9));
    // Exact equality holds only because a default Date is a fixed instant and not the current
    // time.
    EXPECT_EQ(Date().addingTimeInterval(5).timeIntervalSince(Date()), 5);
}

TEST(Date, NowFollowsTheVirtualClock) {
    Clock::useVirtual(1'000'000'000.0);
    const Date start = Date::now();
    EXPECT_DOUBLE_EQ(start.timeIntervalSince1970(), 1'000'000'000.0);
    Clock::advance(2'500'000'000);
    EXPECT_DOUBLE_EQ(Date::now().timeIntervalSince(start), 2.5);
    // The start now lies in the past, so the interval is negative.
    EXPECT_DOUBLE_EQ(start.timeIntervalSinceNow(), -2.5);
    // The clock is shared by the whole process; left virtual, it would stand still for later
    // tests.
    Clock::useReal();
}
