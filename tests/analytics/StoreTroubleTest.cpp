// A store's trouble with its disk: which failures are trouble, how long each
// try waits (one under, at and one over every wait, on the virtual clock), and
// that a trouble is said once when it starts and once when it ends.

#include "Analytics/Entry/ANL.h"
#include "Analytics/Storage/ANLStoreTrouble.h"

#include "analytics/RecordingSender.h"

#include "platform/foundation/Clock.h"
#include "platform/store/StoreError.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

class ANLStoreTroubleTest : public ::testing::Test {
protected:
    // The logger belongs to the shared instance, so the previous one is kept here and put back in
    // TearDown for the tests that follow.
    void SetUp() override {
        platform::Clock::useVirtual(1'700'000'000.0);
        previous_ = ANL::sharedInstance().logger();
        ANL::sharedInstance().setLogger(logger_);
    }
    void TearDown() override {
        ANL::sharedInstance().setLogger(previous_);
        platform::Clock::useReal();
    }

    static void advanceMillis(int64_t millis) { platform::Clock::advance(millis * platform::Clock::kNanosPerMillisecond); }

    // Counts matching lines at whatever level, over everything logged since the test began, so the
    // expected numbers grow from round to round.
    int warnings(const std::string& text) const {
        int count = 0;
        for (const auto& [level, line] : logger_->lines()) count += line.find(text) != std::string::npos;
        return count;
    }

    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
    std::shared_ptr<ANLLogger> previous_;
};

TEST_F(ANLStoreTroubleTest, OnlyADiskThatCannotTakeTheStoreIsTrouble) {
    struct Case {
        int result;
        bool trouble;
    };
    // SQLITE_IOERR_SHMSIZE is an extended code, 10 + 19 * 256 = 4874, whose low byte is
    // SQLITE_IOERR. It checks that extended codes are judged by their primary code. Busy and
    // locked come from other users of the database, not from the disk.
    for (const Case& c : {Case{SQLITE_FULL, true}, Case{SQLITE_IOERR, true}, Case{SQLITE_IOERR_SHMSIZE, true},
                          Case{SQLITE_READONLY, true}, Case{SQLITE_CANTOPEN, true}, Case{SQLITE_BUSY, false},
                          Case{SQLITE_LOCKED, false}, Case{SQLITE_CORRUPT, false}, Case{SQLITE_NOTADB, false},
                          Case{SQLITE_CONSTRAINT, false}}) {
        EXPECT_EQ(ANLStoreTrouble::isDiskResult(c.result), c.trouble) << c.result;
        // The error carries just the primary code, as 4874 & 0xff = 10, so both ways of asking
        // must give the same verdict.
        const platform::ErrorPtr error = platform::Error::withDescription(platform::kObjectStoreSQLiteErrorDomain,
                                                                          c.result & 0xff, sqlite3_errstr(c.result));
        EXPECT_EQ(ANLStoreTrouble::isDiskFailure(error), c.trouble) << c.result;
    }
    // No error is no trouble, and neither is a store error from outside SQLite, such as the
    // version mismatch below.
    EXPECT_FALSE(ANLStoreTrouble::isDiskFailure(nullptr));
    EXPECT_FALSE(ANLStoreTrouble::isDiskFailure(
        platform::makeObjectStoreError(platform::kObjectStoreIncompatibleVersionError, "another model")));
}

// Each failed try waits twice as long as the one before, up to the longest;
// the next try may come at its time, not a millisecond before.
TEST_F(ANLStoreTroubleTest, EachFailedTryWaitsTwiceAsLongUpToTheLongest) {
    // In seconds: 5 doubled for each further failure. The seventh would be 320 and is held at 300.
    const double waits[] = {5, 10, 20, 40, 80, 160, 300, 300, 300};
    for (unsigned failures = 1; failures <= std::size(waits); ++failures) {
        EXPECT_EQ(ANLStoreTrouble::retryDelay(failures), waits[failures - 1]) << failures;
    }
    // Far beyond the table, doubling must not overflow or wrap to a short wait.
    EXPECT_EQ(ANLStoreTrouble::retryDelay(1000), ANLStoreTrouble::kLongestRetry);

    ANLStoreTrouble trouble("Test store");
    EXPECT_TRUE(trouble.mayTry());
    for (unsigned failures = 1; failures <= std::size(waits); ++failures) {
        // Each wait counts from this call, not from the end of the previous wait: the clock
        // already stands one millisecond past that.
        trouble.failed("full", "held");
        EXPECT_EQ(trouble.failures(), failures);
        const auto wait = int64_t(waits[failures - 1] * 1000);
        // For the first failure the clock goes to 4999, 5000 and 5001 ms, and the answers are no,
        // yes, yes. Asking does not use up the permission.
        advanceMillis(wait - 1);
        EXPECT_FALSE(trouble.mayTry()) << "one under the wait after failure " << failures;
        advanceMillis(1);
        EXPECT_TRUE(trouble.mayTry()) << "at the wait after failure " << failures;
        advanceMillis(1);
        EXPECT_TRUE(trouble.mayTry()) << "one over the wait after failure " << failures;
    }
}

TEST_F(ANLStoreTroubleTest, ATroubleIsSaidOnceWhenItStartsAndOnceWhenItEnds) {
    ANLStoreTrouble trouble("Test store");
    EXPECT_FALSE(trouble.succeeded("nothing")); // no trouble: nothing to end, nothing said
    EXPECT_EQ(logger_->lines().size(), 0u);
    for (int round = 1; round <= 2; ++round) {
        // The clock stands still here, so failures are counted even when no try is due yet; 50 of
        // them give one warning.
        for (int i = 0; i < 50; ++i) trouble.failed("database or disk is full", "hits held");
        EXPECT_TRUE(trouble.active());
        EXPECT_EQ(warnings("Test store cannot be written (database or disk is full): hits held"), round);
        // True tells the caller that a trouble has ended; a second success in a row returns false
        // and logs nothing.
        EXPECT_TRUE(trouble.succeeded("3 held hit(s) stored"));
        EXPECT_FALSE(trouble.succeeded());
        EXPECT_FALSE(trouble.active());
        // Success clears the wait as well, since a try is allowed without the clock having moved.
        EXPECT_TRUE(trouble.mayTry());
        EXPECT_EQ(trouble.failures(), 0u);
        // Seeing 50 again in round two proves that the count restarted; otherwise it would say
        // 100.
        EXPECT_EQ(warnings("Test store can be written again after 50 failed tries: 3 held hit(s) stored"), round);
    }
    // Two rounds with one line at the start and one at the end make 4, so the repeated calls added
    // nothing.
    EXPECT_EQ(logger_->lines().size(), 4u);
    for (const auto& [level, line] : logger_->lines()) EXPECT_EQ(level, ANLLogLevel::Warning) << line;
}

} // namespace
