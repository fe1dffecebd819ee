/*
 * Checks which headers an interceptor puts on an outgoing request and which parts of a request
 * model its dictionary of values leaves out, with the clock and its skew fixed so that the stamped
 * time is an exact string.
 */
#include "CLDCore/Networking/CLDNetworkingRequestInterceptor.h"
#include "CLDCore/Networking/CLDRequest.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkingRequestInterceptorTest, StampsTheServiceTimeAndUserAgentOverEarlierValues) {
    platform::Clock::useVirtual(1797076800.0); // 2026-12-12T12:00:00Z
    cld_setRuntimeClockSkew(30);               // the device is 30 s ahead of the service
    auto request = std::make_shared<platform::URLRequest>("https://storage.cloud.test/");
    request->setValue("stale", "X-Cld-Date");
    request->setValue("stale", "User-Agent");
    CLDNetworkingRequestInterceptor("agent/1").interceptRequest(request);
    // Skew and clock are global state, so both go back before the checks; the header already holds
    // 12:00:00 less 30 s, 11:59:30.
    cld_setRuntimeClockSkew(0);
    platform::Clock::useReal();
    EXPECT_EQ(request->valueForHTTPHeaderField("X-Cld-Date"), "20261212T115930Z");
    EXPECT_EQ(request->valueForHTTPHeaderField("User-Agent"), "agent/1");
    EXPECT_TRUE(CLDNetworkingRequestInterceptor().userAgent().starts_with("cld-sdk-iOS/2.3.3 "));
}

TEST(RequestModelTest, TheInternalRequestIsNotAModelValue) {
    CLDRequest request;
    request.downloadingFileURL = platform::Value("/tmp/target");
    // The block is kept on the internal request, which is where the check below finds it.
    request.setUploadProgress([](int64_t, int64_t, int64_t) {});
    const platform::Value values = request.dictionaryValue();
    EXPECT_FALSE(values.contains("internalRequest"));
    EXPECT_EQ(values["downloadingFileURL"].stringOr(), "/tmp/target");
    EXPECT_TRUE(request.internalRequest()->uploadProgress());
    request.cancel();
    EXPECT_TRUE(request.isCancelled());
}

} // namespace
