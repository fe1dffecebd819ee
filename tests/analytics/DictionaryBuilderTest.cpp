/*
 * Checks the names and values that a dictionary builder puts into a hit: from its factories, from
 * direct sets, from campaign URLs and from ecommerce objects. Most tests fill a builder, turn the
 * result of build() into text with describeHit and compare it whole, so a surplus name fails as a
 * missing one does. An expected nullopt means the name with no value. Warnings and usage codes go
 * to process-wide objects, so the fixture swaps the logger and empties the code sequence before
 * each test.
 */
#include "Analytics/Entry/ANL.h"
#include "Analytics/Tracking/ANLDictionaryBuilder.h"
#include "Analytics/Tracking/ANLUsageTracker.h"

#include "analytics/HitExpectations.h"
#include "analytics/RecordingSender.h"

#include <gtest/gtest.h>

using platform::Value;
using std::nullopt;

namespace {

class ANLDictionaryBuilderTest : public ::testing::Test {
protected:
    // The old logger has to be saved before the new one is installed, or TearDown would put the
    // recording logger back.
    void SetUp() override {
        previous = ANL::sharedInstance().logger();
        ANL::sharedInstance().setLogger(logger);
        // Read only for its side effect: reading empties the sequence, so codes left by earlier
        // tests do not show up in the exact strings compared below.
        ANLUsageTracker::getUsageSequence();
    }
    void TearDown() override { ANL::sharedInstance().setLogger(previous); }

    // GoogleTest makes a new fixture object for each test, so a warning logged in one test cannot
    // satisfy a check in another.
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<ANLLogger> previous;
};

} // namespace

// Each factory must name all its parameters even when the arguments are missing. The event rows
// also show that the type of the value counts: Value(7) gives "7", while the string Value("7")
// leaves &ev without a value.
TEST_F(ANLDictionaryBuilderTest, EveryFactoryGivesItsFullKeySetWithAbsentArguments) {
    struct Case {
        const char* what;
        ANLDictionaryBuilder builder;
        ExpectedHit expected;
    };
    Case cases[] = {
        {"app view", ANLDictionaryBuilder::createAppView(), {{"&t", "screenview"}}},
        {"screen view", ANLDictionaryBuilder::createScreenView(), {{"&t", "screenview"}}},
        {"event", ANLDictionaryBuilder::createEvent(nullopt, nullopt, nullopt, Value()),
         {{"&t", "event"}, {"&ec", nullopt}, {"&ea", nullopt}, {"&el", nullopt}, {"&ev", nullopt}}},
        {"event with values", ANLDictionaryBuilder::createEvent("c", "a", "l", Value(7)),
         {{"&t", "event"}, {"&ec", "c"}, {"&ea", "a"}, {"&el", "l"}, {"&ev", "7"}}},
        {"event with a non-number value", ANLDictionaryBuilder::createEvent("c", "a", "l", Value("7")),
         {{"&t", "event"}, {"&ec", "c"}, {"&ea", "a"}, {"&el", "l"}, {"&ev", nullopt}}},
        {"exception", ANLDictionaryBuilder::createException(nullopt, Value()),
         {{"&t", "exception"}, {"&exd", nullopt}, {"&exf", nullopt}}},
        {"fatal exception", ANLDictionaryBuilder::createException("boom", Value(true)),
         {{"&t", "exception"}, {"&exd", "boom"}, {"&exf", "1"}}},
        {"item", ANLDictionaryBuilder::createItem(nullopt, nullopt, nullopt, nullopt, Value(), Value(), nullopt),
         {{"&t", "item"}, {"&ti", nullopt}, {"&in", nullopt}, {"&ic", nullopt}, {"&iv", nullopt},
          {"&ip", nullopt}, {"&iq", nullopt}, {"&cu", nullopt}}},
        {"item with values", ANLDictionaryBuilder::createItem("T1", "Ball", "SKU9", "Toys", Value(2.5), Value(3), "EUR"),
         {{"&t", "item"}, {"&ti", "T1"}, {"&in", "Ball"}, {"&ic", "SKU9"}, {"&iv", "Toys"},
          {"&ip", "2.5"}, {"&iq", "3"}, {"&cu", "EUR"}}},
        {"social", ANLDictionaryBuilder::createSocial(nullopt, nullopt, nullopt),
         {{"&t", "social"}, {"&sn", nullopt}, {"&sa", nullopt}, {"&st", nullopt}}},
        {"timing", ANLDictionaryBuilder::createTiming(nullopt, Value(), nullopt, nullopt),
         {{"&t", "timing"}, {"&utc", nullopt}, {"&utt", nullopt}, {"&utv", nullopt}, {"&utl", nullopt}}},
        {"timing with an interval", ANLDictionaryBuilder::createTiming("load", Value(1500), "net", nullopt),
         {{"&t", "timing"}, {"&utc", "load"}, {"&utt", "1500"}, {"&utv", "net"}, {"&utl", nullopt}}},
        {"transaction", ANLDictionaryBuilder::createTransaction(nullopt, nullopt, Value(), Value(), Value(), nullopt),
         {{"&t", "transaction"}, {"&ti", nullopt}, {"&ta", nullopt}, {"&tr", nullopt}, {"&tt", nullopt},
          {"&ts", nullopt}, {"&cu", nullopt}}},
    };
    for (const Case& c : cases) EXPECT_EQ(describeHit(c.builder.build()), c.expected) << c.what;
    // The two screen-view factories differ only in their usage codes.
    ANLUsageTracker::getUsageSequence();
    ANLDictionaryBuilder::createAppView();
    ANLDictionaryBuilder::createScreenView();
    ANLDictionaryBuilder::createTiming(nullopt, Value(), nullopt, nullopt);
    // The factories in the table recorded codes too; the read just before these three calls
    // discards them, so only one character per call follows the dot.
    EXPECT_EQ(ANLUsageTracker::getUsageSequence(), ".-9j");
}

TEST_F(ANLDictionaryBuilderTest, SetGetAndSetAll) {
    ANLDictionaryBuilder builder;
    builder.set("Home", "&cd").set(nullopt, "&el");
    EXPECT_EQ(builder.get("&cd"), "Home");
    EXPECT_EQ(builder.get("&el"), nullopt);
    // Must come before the lookup of &never, which logs this very warning. A name set to nullopt
    // is known and reads back quietly; only a name never set warns.
    EXPECT_FALSE(logger->has(ANLLogLevel::Warning, "Unexpected type in Builder: (null)"));
    EXPECT_EQ(builder.get("&never"), nullopt);
    EXPECT_TRUE(logger->has(ANLLogLevel::Warning, "Unexpected type in Builder: (null)"));

    // A null is kept as a name without a value, but the integer 5 is refused with a warning, so
    // &ev is missing from the expected hit.
    builder.setAll({{"&ni", Value("1")}, {"&sc", Value::null()}, {"&ev", Value(5)}});
    EXPECT_EQ(describeHit(builder.build()),
              (ExpectedHit{{"&cd", "Home"}, {"&el", nullopt}, {"&ni", "1"}, {"&sc", nullopt}}));
    EXPECT_TRUE(logger->has(ANLLogLevel::Warning, "Unexpected value type: integer"));
    // One character per call in call order: two set (AA), three get (CCC), one setAll (B). The
    // build() in between adds none.
    EXPECT_EQ(ANLUsageTracker::getUsageSequence(), ".AACCCB");
}

TEST_F(ANLDictionaryBuilderTest, CampaignParametersFromUrl) {
    // All eleven campaign names are expected whatever the URL holds; the URL without a query gives
    // exactly this set.
    const ExpectedHit absent{{"&gclid", nullopt}, {"&dclid", nullopt}, {"&gmob_t", nullopt}, {"&cs", nullopt},
                             {"&cm", nullopt},    {"&cn", nullopt},    {"&ck", nullopt},     {"&cc", nullopt},
                             {"&ci", nullopt},    {"&aclid", nullopt}, {"&anid", nullopt}};
    // The rows cover decoding ("+" becomes a space, "%2D" a hyphen) and a bare parameter string
    // with no "?" before it.
    struct Case {
        const char* url;
        ExpectedHit present;
    } cases[] = {
        {"http://example.test/app?utm_source=news+letter&utm_medium=e%2Dmail", {{"&cs", "news letter"}, {"&cm", "e-mail"}}},
        {"utm_campaign=spring&gclid=G1&anid=admob", {{"&cn", "spring"}, {"&gclid", "G1"}, {"&anid", "admob"}}},
        {"http://example.test/nothing", {}},
        {"x?utm_id=7&utm_term=t&utm_content=c&dclid=d&gmob_t=g&aclid=a",
         {{"&ci", "7"}, {"&ck", "t"}, {"&cc", "c"}, {"&dclid", "d"}, {"&gmob_t", "g"}, {"&aclid", "a"}}},
    };
    for (const Case& c : cases) {
        ExpectedHit expected = absent;
        for (const auto& [name, value] : c.present) expected[name] = value;
        ANLDictionaryBuilder builder;
        EXPECT_EQ(describeHit(builder.setCampaignParametersFromUrl(c.url).build()), expected) << c.url;
    }
}

// Products, promotions and lists are numbered from 1 in the order they are added, and a custom
// index follows its own prefix: dimension 3 of the first product becomes &pr1cd3.
TEST_F(ANLDictionaryBuilderTest, EcommerceFlattensIntoIndexedNames) {
    auto first = std::make_shared<ANLEcommerceProduct>();
    first->setId("P1").setCustomDimension(3, "blue");
    auto second = std::make_shared<ANLEcommerceProduct>();
    second->setName("Kite").setPrice(Value(9.5)).setCustomMetric(2, Value(4));
    auto listed = std::make_shared<ANLEcommerceProduct>();
    listed->setName("L");
    auto promotion = std::make_shared<ANLEcommercePromotion>();
    promotion->setId("PR").setName("Sale").setCreative(nullopt);
    auto action = std::make_shared<ANLEcommerceProductAction>();
    action->setAction("purchase").setRevenue(Value(12)).setCheckoutStep(Value());

    // Impressions are grouped by list name. The second "Search" call joins list 1 as its product 2
    // and leaves the source "web" in place; "Related" opens list 2. The null product leaves
    // nothing behind, not even a name for its list "Other".
    ANLDictionaryBuilder builder = ANLDictionaryBuilder::createScreenView();
    builder.addProduct(first)
        .addProduct(second)
        .addPromotion(promotion)
        .setProductAction(action)
        .addProductImpression(listed, "Search", "web")
        .addProductImpression(listed, "Search", "ignored")
        .addProductImpression(listed, "Related", "")
        .addProductImpression(nullptr, "Other", "x");

    // A field set to an empty value still appears, as &cos and &promo1cr do, while one never set,
    // such as the first product's name, is left out.
    ExpectedHit expected{
        {"&t", "screenview"},   {"&pa", "purchase"},   {"&tr", "12"},        {"&cos", nullopt},
        {"&pr1id", "P1"},       {"&pr1cd3", "blue"},   {"&pr2nm", "Kite"},   {"&pr2pr", "9.5"},
        {"&pr2cm2", "4"},       {"&promo1id", "PR"},   {"&promo1nm", "Sale"}, {"&promo1cr", nullopt},
        {"&il1nm", "Search"},   {"&il1ls", "web"},     {"&il1pi1nm", "L"},   {"&il1pi2nm", "L"},
        {"&il2nm", "Related"},  {"&il2pi1nm", "L"},
    };
    EXPECT_EQ(describeHit(builder.build()), expected);
    EXPECT_EQ(describeHit(builder.build()), expected); // building changes nothing
}

// A null argument must not break the chain: the second call still runs on the same builder, and
// each one logs its own warning.
TEST_F(ANLDictionaryBuilderTest, MissingProductOrPromotionIsIgnoredWithAWarning) {
    ANLDictionaryBuilder builder;
    builder.addProduct(nullptr).addPromotion(nullptr);
    EXPECT_TRUE(builder.build().empty());
    EXPECT_TRUE(logger->has(ANLLogLevel::Warning, "nil product not added"));
    EXPECT_TRUE(logger->has(ANLLogLevel::Warning, "nil promotion not added"));
}
