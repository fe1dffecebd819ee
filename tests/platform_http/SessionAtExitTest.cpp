// Threads live until the process ends: the analytics thread makes the
// process's first session a second after the application starts, and the
// application may be exiting by then, and a transfer under way may be
// reading TLS. OpenSSL, which the program used before for its digests, must
// still be there for them while the process exits.
#include "platform/http/URLSession.h"
#include "platform/security/Digest.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Runs after every exit handler registered later, OpenSSL's own among them
// when it has one. A digest refused throws, which ends the process.
void useOpenSSLDuringExit() {
    if (platform::Digest::sha256(std::span<const uint8_t>()).size() != 32) std::_Exit(3);
    platform::URLSession::create(platform::URLSessionConfiguration::ephemeralConfiguration())->invalidateAndCancel();
}

} // namespace

TEST(SessionAtExitDeathTest, OpenSSLServesDigestsAndTheFirstSessionWhileTheProcessExits) {
    // A fresh process: no session has been made in it before the handler runs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(useOpenSSLDuringExit);
            platform::Digest::sha256(std::span<const uint8_t>()); // OpenSSL's first use, after the handler
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
