// The security-token service's definition document and model classes.

#include "CLDCore/STS/Model/CLDSTSModel.h"
#include "CLDCore/STS/Model/CLDSTSResources.h"

#include "CLDCore/Serialization/CLDMapJSONAdapter.h"
#include "support/ModelFamilyCheck.h"

#include <gtest/gtest.h>

#include <map>

using platform::Value;

namespace {

// Hands out a reference, so JSONObject() has to return one to storage that outlives this call; a
// returned temporary would dangle here.
const Value& document() {
    return CLDSTSResources::sharedInstance().JSONObject();
}

} // namespace

TEST(CLDSTSDefinition, HasSixOperationsWithResultWrappersAndFiftyFiveShapes) {
    ASSERT_TRUE(document().isDictionary());
    EXPECT_EQ(document()["metadata"]["protocol"], Value("query"));
    EXPECT_EQ(document()["metadata"]["apiVersion"], Value("2011-06-15"));
    const Value operations = document()["operations"];
    // Fatal, so a wrong count ends the test before the loop dereferences asDictionary().
    ASSERT_EQ(operations.count(), 6u);
    for (const auto& [name, operation] : *operations.asDictionary()) {
        EXPECT_EQ(operation["http"]["method"], Value("POST"));
        EXPECT_EQ(operation["http"]["requestUri"], Value("/"));
        // The wrapper name is built from the operation's own key: "GetSessionToken" must carry
        // "GetSessionTokenResult".
        EXPECT_EQ(operation["output"]["resultWrapper"], Value(name.stringOr() + "Result"));
    }
    EXPECT_EQ(operations["AssumeRoleWithWebIdentity"]["errors"].count(), 6u);
    EXPECT_FALSE(operations["GetSessionToken"].contains("errors"));

    std::map<std::string, size_t> byType;
    size_t exceptions = 0;
    for (const auto& [name, shape] : *document()["shapes"].asDictionary()) {
        ++byType[shape["type"].stringOr()];
        // The comparison adds 1 or 0; a shape without the flag compares unequal to true and adds
        // nothing.
        exceptions += shape["exception"] == Value(true);
    }
    EXPECT_EQ(document()["shapes"].count(), 55u);
    EXPECT_EQ(byType["structure"], 22u);
    EXPECT_EQ(exceptions, 7u);
    EXPECT_EQ(document()["shapes"]["IDPRejectedClaimException"]["error"]["httpStatusCode"], Value(403));
    EXPECT_EQ(document()["shapes"]["IDPRejectedClaimException"]["error"]["code"], Value("IDPRejectedClaim"));
    EXPECT_EQ(document()["shapes"]["tokenCodeType"]["pattern"], Value(R"([\d]*)"));
    EXPECT_EQ(document()["shapes"]["sessionPolicyDocumentType"]["pattern"],
              Value(R"([\u0009\u000A\u000D\u0020-\u00FF]+)"));
    EXPECT_TRUE(document()["shapes"]["dateType"]["timestampFormat"].isNil());
}

TEST(CLDSTSModel, FifteenClassesMirrorTheirShapes) {
    testsupport::ModelFamilyCheck check(CLDSTSModelFamily(), document());
    const auto report = check.checkEveryClass();
    size_t requests = 0;
    for (const auto& member : CLDSTSModelFamily())
        requests += member.modelClass().isSubclassOf(CLDRequest::modelClass());
    // One request class for each of the six operations the definition test counts.
    EXPECT_EQ(requests, 6u);
    // Pinning the totals makes a class or property that drops out of the check show up as a
    // changed number.
    EXPECT_EQ(report.classes, 15u);
    EXPECT_EQ(report.nested, 9u);
    EXPECT_EQ(report.arrays, 0u);
    EXPECT_EQ(report.dates, 1u);
    EXPECT_EQ(report.enumerations, 0u);
    EXPECT_EQ(CLDSTSAssumeRoleWithSAMLRequest::modelClass().JSONKeyPathsByPropertyKey()["SAMLAssertion"],
              Value("SAMLAssertion"));
    EXPECT_EQ(CLDSTSAssumeRoleWithWebIdentityResponse::modelClass().JSONKeyPathsByPropertyKey()["provider"],
              Value("Provider"));
    // A member's name and its shape's name may differ: Provider is described by the shape Issuer,
    // so the shape can't be looked up by the member name.
    EXPECT_EQ(check.memberRule("AssumeRoleWithWebIdentityResponse", "Provider")["shape"], Value("Issuer"));
}

TEST(CLDSTSModel, ARequestWritesOnlyWhatIsSet) {
    auto request = std::make_shared<CLDSTSAssumeRoleRequest>();
    request->roleArn = "arn:role/demo";
    request->roleSessionName = "session";
    request->durationSeconds = 3600;
    // The whole dictionary is compared, so an unset property written as a null or an empty string
    // would fail as an extra key. The duration must also stay a number.
    EXPECT_EQ(CLDMapJSONAdapter::JSONDictionaryFromModel(request),
              Value::makeDictionary({{"RoleArn", "arn:role/demo"}, {"RoleSessionName", "session"},
                                     {"DurationSeconds", 3600}}));
}

TEST(CLDSTSModel, CredentialsReadTheirExpirationInEveryFormAndWriteItWithoutMilliseconds) {
    for (const char* text : {"2011-07-15T23:28:33Z", "2011-07-15T23:28:33.359Z", "Fri, 15 Jul 2011 23:28:33 GMT"}) {
        auto credentials = CLDMapJSONAdapter::modelOfClass<CLDSTSCredentials>(
            Value::makeDictionary({{"AccessKeyId", "AKID"}, {"Expiration", text}}));
        ASSERT_TRUE(credentials) << text;
        ASSERT_TRUE(credentials->expiration.isDate()) << text;
        // The half-second tolerance lets the .359 in the second text be kept or dropped when
        // reading; both lie within 0.5 of the whole second.
        EXPECT_NEAR(credentials->expiration.asDate()->timeIntervalSince1970(), 1310772513, 0.5) /* 2011-07-15T23:28:33Z */ << text;
        // All three inputs must come out in one form, so the HTTP-style date is rewritten and the
        // fraction is lost.
        EXPECT_EQ(CLDMapJSONAdapter::JSONDictionaryFromModel(credentials)["Expiration"], Value("2011-07-15T23:28:33Z"));
    }
    auto response = CLDMapJSONAdapter::modelOfClass<CLDSTSAssumeRoleResponse>(
        Value::makeDictionary({{"Credentials", Value::makeDictionary({{"SessionToken", "token"}})}}));
    // Checks both pointers before the nested credentials are dereferenced.
    ASSERT_TRUE(response && response->credentials);
    EXPECT_EQ(response->credentials->sessionToken, Value("token"));
    // A structure absent from the answer leaves its property null instead of an empty model, so
    // callers must test it before use.
    EXPECT_FALSE(response->assumedRoleUser);
}
