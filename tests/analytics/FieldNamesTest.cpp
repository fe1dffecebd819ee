/*
 * Checks the exact text of the indexed field names that ANLFields and ANLEcommerceFields build, as
 * one table of calls and expected strings compared in a single loop.
 */
#include "Analytics/Tracking/ANLEcommerceFields.h"
#include "Analytics/Tracking/ANLFields.h"

#include <gtest/gtest.h>

TEST(ANLFieldNames, IndexedNamesFollowTheirFormats) {
    // A nested field loses its leading ampersand: "&cd3" in product 2 gives "&pr2cd3", while "id"
    // joins unchanged. The last row uses the largest 64-bit index, which a narrower or signed
    // conversion would change.
    struct Case {
        // An owned string, so EXPECT_EQ compares text and not pointers.
        std::string actual;
        const char* expected;
    } cases[] = {
        {ANLFields::contentGroupForIndex(4), "&cg4"},
        {ANLFields::customDimensionForIndex(3), "&cd3"},
        {ANLFields::customMetricForIndex(12), "&cm12"},
        {ANLEcommerceFields::productFieldForIndex(2, ANLFields::customDimensionForIndex(3)), "&pr2cd3"},
        {ANLEcommerceFields::productFieldForIndex(1, "id"), "&pr1id"},
        {ANLEcommerceFields::productFieldForIndex(7, std::nullopt), "&pr7"},
        {ANLEcommerceFields::impressionListForIndex(2), "&il2"},
        {ANLEcommerceFields::productImpressionForList("&il2", 1, "nm"), "&il2pi1nm"},
        {ANLEcommerceFields::productImpressionForList("&il1", 3, "&cm5"), "&il1pi3cm5"},
        {ANLEcommerceFields::promotionForIndex(1, "nm"), "&promo1nm"},
        {ANLEcommerceFields::promotionForIndex(10, "&cr"), "&promo10cr"},
        {ANLEcommerceFields::stripAmpersandIfPresent("&pa"), "pa"},
        {ANLEcommerceFields::stripAmpersandIfPresent("pa"), "pa"},
        {ANLEcommerceFields::stripAmpersandIfPresent(""), ""},
        {ANLFields::customMetricForIndex(18446744073709551615ull), "&cm18446744073709551615"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}
