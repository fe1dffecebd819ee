// The audio result codes as logs show them: each failure has a description of
// its own and a negative number, and a value from outside the list is named
// unknown rather than taken for one of them.

#include "platform/audio/AudioStatus.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using platform::AudioStatus;

TEST(AudioStatusTest, EachFailureHasItsOwnDescriptionAndANegativeNumber) {
    const AudioStatus failures[] = {
        AudioStatus::InvalidParameter,   AudioStatus::UnsupportedFormat,     AudioStatus::FileNotFound,
        AudioStatus::InvalidFile,        AudioStatus::FileTooLarge,          AudioStatus::IoError,
        AudioStatus::FileClosed,         AudioStatus::QueueDisposed,         AudioStatus::BufferNotFromQueue,
        AudioStatus::BufferAlreadyEnqueued, AudioStatus::BufferTooSmall,     AudioStatus::DeviceUnavailable,
        AudioStatus::PermissionDenied,
    };
    std::set<std::string> seen{platform::describeAudioStatus(AudioStatus::Ok)};
    EXPECT_EQ(platform::statusCode(AudioStatus::Ok), 0);
    for (const AudioStatus status : failures) {
        const std::string text = platform::describeAudioStatus(status);
        SCOPED_TRACE(text);
        EXPECT_LT(platform::statusCode(status), 0);
        EXPECT_NE(text, "unknown audio status");
        EXPECT_TRUE(seen.insert(text).second) << "two statuses read alike in a log";
    }
}

TEST(AudioStatusTest, AValueOutsideTheListIsUnknown) {
    for (const int32_t value : {1, -1, -49, -51, -1022, INT32_MIN}) {
        EXPECT_STREQ(platform::describeAudioStatus(static_cast<AudioStatus>(value)), "unknown audio status") << value;
    }
}

} // namespace
