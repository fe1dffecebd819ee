// The identity service's definition document and model classes.

#include "CLDCore/PersonaIdentity/Model/CLDPersonaIdentityModel.h"
#include "CLDCore/PersonaIdentity/Model/CLDPersonaIdentityResources.h"

#include "CLDCore/Serialization/CLDMapJSONAdapter.h"
#include "support/ModelFamilyCheck.h"

#include <gtest/gtest.h>

#include <map>

using platform::Value;

namespace {

// The shared resources object owns the document, so each call returns the same one without parsing
// it again.
const Value& document() {
    return CLDPersonaIdentityResources::sharedInstance().JSONObject();
}

} // namespace

// Pins the size and the layout of the generated document. A change to the definition is expected
// to fail here first, and the counts below then have to be updated together.
TEST(CLDPersonaIdentityDefinition, HasSeventeenOperationsAndSixtyEightShapes) {
    ASSERT_TRUE(document().isDictionary());
    EXPECT_EQ(document()["metadata"]["protocol"], Value("json"));
    EXPECT_EQ(document()["metadata"]["targetPrefix"], Value("CLDPersonaIdentityService"));
    EXPECT_EQ(document()["metadata"]["jsonVersion"], Value("1.1"));
    const Value operations = document()["operations"];
    ASSERT_EQ(operations.count(), 17u);
    // Adds 1 for each operation that declares an output. With 13 of 17 the remaining four declare
    // none.
    size_t outputs = 0;
    for (const auto& [name, operation] : *operations.asDictionary()) {
        // Operations are not told apart by method or address, since each one is a POST to the
        // root.
        EXPECT_EQ(operation["http"]["method"], Value("POST"));
        EXPECT_EQ(operation["http"]["requestUri"], Value("/"));
        EXPECT_TRUE(operation.contains("input"));
        outputs += operation.contains("output");
    }
    EXPECT_EQ(outputs, 13u);

    // Tallies the shapes by type. The expected counts add up to 68: 39 + 17 + 5 + 3 and four types
    // with one shape each.
    std::map<std::string, size_t> byType;
    for (const auto& [name, shape] : *document()["shapes"].asDictionary())
        ++byType[shape["type"].stringOr()];
    const std::map<std::string, size_t> expected = {{"structure", 39}, {"string", 17}, {"list", 5},
                                                    {"map", 3},        {"timestamp", 1}, {"boolean", 1},
                                                    {"integer", 1},    {"long", 1}};
    // Comparing whole maps also catches a type that is new to the document, which separate lookups
    // would miss.
    EXPECT_EQ(byType, expected);
    EXPECT_EQ(document()["shapes"]["TooManyRequestsException"]["error"]["httpStatusCode"], Value(429));
    EXPECT_EQ(document()["shapes"]["InternalErrorException"]["fault"], Value(true));
    EXPECT_EQ(document()["shapes"]["QueryLimit"]["max"], Value(60));
    EXPECT_EQ(document()["shapes"]["TokenDuration"]["max"], Value(86400));
}

TEST(CLDPersonaIdentityModel, TwentyNineClassesMirrorTheirShapes) {
    // The check compares each model class of the family with the shape of the same document, and
    // its report then gives the totals pinned below. Those totals guard against classes silently
    // dropping out of the family.
    testsupport::ModelFamilyCheck check(CLDPersonaIdentityModelFamily(), document());
    const auto report = check.checkEveryClass();
    size_t requests = 0;
    // Counts the classes that derive from CLDRequest. The other 12 of the 29 are not sent as
    // requests themselves.
    for (const auto& member : CLDPersonaIdentityModelFamily())
        requests += member.modelClass().isSubclassOf(CLDRequest::modelClass());
    EXPECT_EQ(requests, 17u); // the sixteen inputs and the identity pool, which UpdateIdentityPool takes
    EXPECT_EQ(report.classes, 29u);
    EXPECT_EQ(report.nested, 1u);
    EXPECT_EQ(report.arrays, 2u);
    EXPECT_EQ(report.dates, 3u);
    // Samples one mapping from property name to wire name, where only the first letter's case
    // differs.
    EXPECT_EQ(CLDPersonaIdentityCredentials::modelClass().JSONKeyPathsByPropertyKey()["secretKey"], Value("SecretKey"));
}

TEST(CLDPersonaIdentityModel, CredentialsDatesAreSecondsSince1970) {
    // Only two of the credentials' members are given, so the model must also be built when others
    // are absent. The fraction .25 has an exact binary form, which keeps rounding out of the first
    // comparison.
    auto response = CLDMapJSONAdapter::modelOfClass<CLDPersonaIdentityGetCredentialsForIdentityResponse>(
        Value::makeDictionary({{"IdentityId", "us-east-1:1234"},
                               {"Credentials", Value::makeDictionary({{"AccessKeyId", "AKID"},
                                                                      {"Expiration", 1458000000.25}})}}));
    ASSERT_TRUE(response && response->credentials);
    ASSERT_TRUE(response->credentials->expiration.isDate());
    EXPECT_DOUBLE_EQ(response->credentials->expiration.asDate()->timeIntervalSince1970(), 1458000000.25);
    // Written back as "%f" text, read again to the microsecond.
    const Value wire = CLDMapJSONAdapter::JSONDictionaryFromModel(response->credentials);
    EXPECT_EQ(wire["Expiration"], Value("1458000000.250000"));
    // The date came in as a number the first time and comes in as text now, so the conversion has
    // to accept both forms.
    auto again = CLDMapJSONAdapter::modelOfClass<CLDPersonaIdentityCredentials>(wire);
    ASSERT_TRUE(again);
    EXPECT_NEAR(again->expiration.asDate()->timeIntervalSince1970(), 1458000000.25, 1e-6);
}

TEST(CLDPersonaIdentityModel, ListsOfIdentitiesKeepTheirOrderAndConvertTheirDates) {
    // Each entry sets a different date member, to show that either one is converted without the
    // other being present.
    auto response = CLDMapJSONAdapter::modelOfClass<CLDPersonaIdentityListIdentitiesResponse>(Value::makeDictionary(
        {{"Identities", Value::makeArray({Value::makeDictionary({{"IdentityId", "a"}, {"CreationDate", 100}}),
                                          Value::makeDictionary({{"IdentityId", "b"}, {"LastModifiedDate", 200}})})}}));
    ASSERT_TRUE(response);
    ASSERT_EQ(response->identities.count(), 2u);
    // The list's elements must be model objects of this class and not plain dictionaries, or the
    // typed access would give null and the assertion below would stop the test.
    auto first = response->identities.at(0).as<CLDPersonaIdentityIdentityDescription>();
    auto second = response->identities.at(1).as<CLDPersonaIdentityIdentityDescription>();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->identityId, Value("a"));
    EXPECT_EQ(first->creationDate, Value(platform::Date::fromUnixTime(100)));
    EXPECT_EQ(second->lastModifiedDate, Value(platform::Date::fromUnixTime(200)));
}

TEST(CLDPersonaIdentityModel, AbsentMembersStayOutOfTheRequest) {
    auto request = std::make_shared<CLDPersonaIdentityGetIdInput>();
    request->identityPoolId = "us-east-1:pool";
    request->logins = Value::makeDictionary({{"provider", "token"}});
    // The whole dictionary is compared, so an unset property would fail the test even if it were
    // written as a null. No filter for nulls is applied here.
    EXPECT_EQ(CLDMapJSONAdapter::JSONDictionaryFromModel(request),
              Value::makeDictionary({{"IdentityPoolId", "us-east-1:pool"},
                                     {"Logins", Value::makeDictionary({{"provider", "token"}})}}));
}
