// The identity and token service clients: every operation reaches the local
// services under its own name, and each service's reading of answers (its
// error names, the shared general names, failures without a document,
// answers that are not what they should be, and output models).

#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDCore/PersonaIdentity/CLDPersonaIdentity.h"
#include "CLDCore/PersonaIdentity/Model/CLDPersonaIdentityResources.h"
#include "CLDCore/STS/CLDSTS.h"
#include "CLDCore/STS/Model/CLDSTSResources.h"
#include "ProvidersFixture.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

using platform::Value;

namespace {

// Drives the identity and token service clients against the local server, then hands made-up
// answers straight to their response serializers. The operation tests walk a table: a row invokes
// one operation through `call`, the test waits for its task, finds the server's log entry under
// the row's name and only then judges the outcome. The answer tests use no server: readAnswer
// turns a status, content type and body into a result and an error, and expectError compares the
// error with the row. Their tables are completed from the serializer's own map of error names,
// once expectEveryCodeNamedOnce has checked that map.
class ServiceOperations : public providers_test::ProvidersFixture {
protected:
    // Signs with the storage server's own key pair, which is what lets the operation tests expect
    // a signature of "ok". The session configuration comes from the same server, so the client's
    // requests go there.
    std::shared_ptr<CLDServiceConfiguration> signedConfiguration() const {
        auto configuration = CLDServiceConfiguration::configurationWithRegion(
            CLDRegionUSEast1, CLDStaticCredentialsProvider::credentialsWithAccessKey(storage_test::StorageServer::kAccessKey,
                                                                                      storage_test::StorageServer::kSecretKey));
        configuration->setSessionConfiguration(server().sessionConfiguration());
        return configuration;
    }
};

// An operation called with a default input, filled in by `fill`.
template <class Service, class Input>
std::function<CLDTaskPtr(Service&)> call(CLDTaskPtr (Service::*operation)(std::shared_ptr<Input>),
                                         std::function<void(Input&)> fill = {}) {
    // Both captures are copies, because the returned function outlives the parameters of this
    // call. Rows that pass a lambda as `fill` must name Service and Input themselves: a lambda is
    // not a std::function, so the compiler cannot deduce Input from it. Rows without `fill` get
    // both types from the member pointer.
    return [operation, fill](Service& service) {
        auto input = std::make_shared<Input>();
        // An empty std::function tests false, and calling it would throw, so without `fill` the
        // input is sent as constructed.
        if (fill) fill(*input);
        return (service.*operation)(input);
    };
}

// Templated on the service so that both operation tests share one row shape. The client is a
// parameter of `invoke`, not a capture, so a table can be written before its client exists.
template <class Service>
struct OperationRow {
    // Used both as the trace label and as the key for lastEntry, so it must match the name the
    // server logs, letter for letter.
    const char* name;
    std::function<CLDTaskPtr(Service&)> invoke;
    // The tests take any negative value as success, so a real error code in a table must not be
    // negative.
    int64_t code; // the service's error code, or -1 for success
};

// An operation the local service does not know still proves its point: the log entry shows the
// name it was sent under, and the answer must come back as the service's unknown error. Two rows
// ask for the identity "us-east-1:nobody" and expect ResourceNotFound, while GetId is given kPool
// and must succeed.
TEST_F(ServiceOperations, EveryIdentityOperationIsSentUnderItsOwnName) {
    using P = CLDPersonaIdentity;
    constexpr int64_t kUnknown = CLDPersonaIdentityErrorUnknown; // the local service knows only three
    const OperationRow<P> rows[] = {
        {"CreateIdentityPool", call(&P::createIdentityPool), kUnknown},
        {"DeleteIdentityPool", call(&P::deleteIdentityPool), kUnknown},
        {"DescribeIdentity", call(&P::describeIdentity), kUnknown},
        {"DescribeIdentityPool", call(&P::describeIdentityPool), kUnknown},
        {"GetCredentialsForIdentity",
         call<P, CLDPersonaIdentityGetCredentialsForIdentityInput>(&P::getCredentialsForIdentity,
                                                                    [](auto& input) { input.identityId = "us-east-1:nobody"; }),
         CLDPersonaIdentityErrorResourceNotFound},
        {"GetId", call<P, CLDPersonaIdentityGetIdInput>(&P::getId, [](auto& input) { input.identityPoolId = providers_test::kPool; }), -1},
        {"GetIdentityPoolRoles", call(&P::getIdentityPoolRoles), kUnknown},
        {"GetOpenIdToken",
         call<P, CLDPersonaIdentityGetOpenIdTokenInput>(&P::getOpenIdToken, [](auto& input) { input.identityId = "us-east-1:nobody"; }),
         CLDPersonaIdentityErrorResourceNotFound},
        {"GetOpenIdTokenForDeveloperIdentity", call(&P::getOpenIdTokenForDeveloperIdentity), kUnknown},
        {"ListIdentities", call(&P::listIdentities), kUnknown},
        {"ListIdentityPools", call(&P::listIdentityPools), kUnknown},
        {"LookupDeveloperIdentity", call(&P::lookupDeveloperIdentity), kUnknown},
        {"MergeDeveloperIdentities", call(&P::mergeDeveloperIdentities), kUnknown},
        {"SetIdentityPoolRoles", call(&P::setIdentityPoolRoles), kUnknown},
        {"UnlinkDeveloperIdentity", call(&P::unlinkDeveloperIdentity), kUnknown},
        {"UnlinkIdentity", call(&P::unlinkIdentity), kUnknown},
        {"UpdateIdentityPool", call(&P::updateIdentityPool), kUnknown},
    };
    P client(signedConfiguration());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The log is read only after the task has finished; looking earlier could miss a request
        // still on its way.
        const CLDTaskPtr task = storage_test::wait(row.invoke(client));
        const Value entry = lastEntry(row.name);
        // A failed ASSERT leaves the whole test, not just this pass of the loop, so the rows after
        // a failing one are not run.
        ASSERT_TRUE(entry.hasValue()) << "the service saw no call of this name";
        // Stands before the branch on the code, so operations that end in an error must have been
        // signed correctly as well.
        EXPECT_EQ(entry["signature"], Value("ok"));
        if (row.code < 0) {
            ASSERT_FALSE(task->error()) << task->error()->description();
            // GetId is the one success row in this table, so its response type is written in here.
            // Another success row would fail this cast unless the check were made per row.
            const auto response = task->result().as<CLDPersonaIdentityGetIdResponse>();
            ASSERT_TRUE(response);
            EXPECT_TRUE(response->identityId.isString());
            continue;
        }
        ASSERT_TRUE(task->error());
        // The code alone is not enough: the same number can mean something else in another domain.
        EXPECT_EQ(task->error()->domain(), CLDPersonaIdentityErrorDomain);
        EXPECT_EQ(task->error()->code(), row.code);
    }
}

// Works like the identity test, with three operations that succeed. The others must fail as
// unknown, and the service's own word for the failure must survive in the error's user info.
TEST_F(ServiceOperations, EveryTokenServiceOperationIsSentUnderItsOwnName) {
    using S = CLDSTS;
    // A generic lambda, since the plain and the web identity requests are separate types that
    // share these two fields.
    const auto role = [](auto& input) {
        input.roleArn = "arn:cld:iam::1:role/uploader";
        input.roleSessionName = "walkie";
    };
    const OperationRow<S> rows[] = {
        {"AssumeRole", call<S, CLDSTSAssumeRoleRequest>(&S::assumeRole, role), -1},
        {"AssumeRoleWithSAML", call(&S::assumeRoleWithSAML), CLDSTSErrorUnknown},
        {"AssumeRoleWithWebIdentity", call<S, CLDSTSAssumeRoleWithWebIdentityRequest>(&S::assumeRoleWithWebIdentity,
                                                                                       [&](auto& input) {
                                                                                           // `role` is captured by reference and called when
                                                                                           // the row is invoked, so it has to live as long as
                                                                                           // `rows`; both are locals of this test.
                                                                                           role(input);
                                                                                           input.webIdentityToken = "web-kid-7";
                                                                                       }),
         -1},
        {"DecodeAuthorizationMessage", call(&S::decodeAuthorizationMessage), CLDSTSErrorUnknown},
        {"GetFederationToken", call(&S::getFederationToken), CLDSTSErrorUnknown},
        {"GetSessionToken", call(&S::getSessionToken), -1},
    };
    S client(signedConfiguration());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CLDTaskPtr task = storage_test::wait(row.invoke(client));
        const Value entry = lastEntry(row.name);
        ASSERT_TRUE(entry.hasValue()) << "the service saw no call of this name";
        EXPECT_EQ(entry["signature"], Value("ok"));
        if (row.code < 0) {
            ASSERT_FALSE(task->error()) << task->error()->description();
            // The success rows return different response types, so only the presence of a result
            // is checked here.
            EXPECT_TRUE(task->result().hasValue());
            continue;
        }
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), CLDSTSErrorDomain);
        EXPECT_EQ(task->error()->code(), row.code);
        // CLDSTSErrorUnknown covers any code the table lacks. The raw "Code" shows that this
        // failure came from an unrecognised action and not from something else, such as a bad
        // input.
        EXPECT_EQ(task->error()->userInfo()["Code"], Value("InvalidAction"));
    }
}

// One answer as a serializer reads it.
struct Reading {
    Value result;
    platform::ErrorPtr error;
};

// Calls the serializer directly, with no connection involved. `definition` and `operation` tell it
// how to read the body, and `output` is the model to build, or null for an operation without one.
// The URL is a placeholder that the rows do not vary.
template <class Serializer>
Reading readAnswer(const Value& definition, const char* operation, const CLDModelClass* output, int status, const char* contentType,
                   const std::string& body) {
    Serializer serializer(definition, operation, output);
    const auto response = std::make_shared<platform::HTTPURLResponse>("https://service.cloud.test/", status,
                                                                      platform::HTTPHeaders{{"Content-Type", contentType}});
    const platform::URLRequest request("https://service.cloud.test/");
    Reading reading;
    // One request fills both request arguments. The body goes in as raw bytes, as it would arrive,
    // and the error comes back through the last argument, staying null when there is none.
    reading.result = serializer.responseObjectForResponse(response, request, request, Value(platform::dataFromString(body)), &reading.error);
    return reading;
}

struct AnswerRow {
    // A bare pointer, so the text it points to must outlive the row; the body, by contrast, is
    // owned by the row.
    const char* what;
    int status;
    const char* contentType;
    std::string body;
    const char* domain; // null: no error
    int64_t code;
};

// The ASSERT leaves only this helper, so the caller's loop carries on with its next row after a
// wrong or absent error.
void expectError(const Reading& reading, const AnswerRow& row) {
    if (!row.domain) {
        EXPECT_FALSE(reading.error) << reading.error->description();
        return;
    }
    ASSERT_TRUE(reading.error);
    EXPECT_EQ(reading.error->domain(), row.domain);
    EXPECT_EQ(reading.error->code(), row.code);
}

// A service's table of error names gives each of its codes, 1 to `last`, one
// name: a code without a name could never be reported, and two names of one
// code would hide which one the service sent.
void expectEveryCodeNamedOnce(const std::map<std::string, int64_t>& table, int64_t last) {
    // Turns the table round, from name to code into code to names. With A and B both at 1 and
    // `last` at 2, code 1 has two names and code 2 has none, and both are reported.
    std::map<int64_t, std::vector<std::string>> namesOfCode;
    for (const auto& [name, code] : table) namesOfCode[code].push_back(name);
    for (int64_t code = 1; code <= last; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(namesOfCode[code].size(), 1u);
    }
    // Must follow the loop, whose operator[] adds an empty entry for a code without a name. The
    // map then holds 1 to `last` for certain, and any surplus is a code outside the range: for
    // codes 1, 3 and 7 with `last` 3, the loop adds 2 and the size is 4, not 3.
    EXPECT_EQ(namesOfCode.size(), size_t(last)) << "a code outside 1.." << last << " has a name";
}

// For NotAuthorizedException the type reads "CLDPersonaIdentityService#NotAuthorizedException".
// The name is pasted in unescaped, so it must not contain quotes or backslashes.
std::string identityError(const std::string& name) {
    return R"({"__type":"CLDPersonaIdentityService#)" + name + R"(","message":"m"})";
}

TEST(ServiceAnswers, TheIdentityServiceReadsEachErrorNameAndEveryOtherKindOfAnswer) {
    const char* const json = CLDPersonaIdentityContentType;
    const char* const identity = CLDPersonaIdentityErrorDomain;
    const char* const general = CLDGeneralErrorDomain;
    // The fixed rows cover the choice of domain. A name found in neither table is the service's
    // own unknown error, a name from the shared table takes the general domain, and a failure
    // whose body cannot be read as JSON is a general unknown error, whatever its content type.
    std::vector<AnswerRow> rows = {
        {"a name of no table", 400, json, identityError("SomethingNew"), identity, CLDPersonaIdentityErrorUnknown},
        {"a type without a namespace", 400, json, R"({"__type":"NotAuthorizedException"})", identity, CLDPersonaIdentityErrorNotAuthorized},
        {"a general name", 403, json, identityError("InvalidSignatureException"), general, CLDGeneralErrorInvalidSignatureException},
        {"a failure without a document", 500, json, "", general, CLDGeneralErrorUnknown},
        {"a failure with a body that is not JSON", 502, json, "bad gateway", general, CLDGeneralErrorUnknown},
        {"a page from a proxy", 502, "text/html", "<html>bad gateway</html>", general, CLDGeneralErrorUnknown},
        {"an answer", 200, json, R"({"IdentityId":"us-east-1:a"})", nullptr, 0},
    };
    // Every name of the service's own table, as the service sends it (with its namespace).
    const auto& names = CLDPersonaIdentityResponseSerializer::errorCodes();
    // The second argument has to be the highest code of the enum. If a code is added after it,
    // this line must change too, or the size check fails.
    expectEveryCodeNamedOnce(names, CLDPersonaIdentityErrorTooManyRequests);
    // The row keeps name.c_str(), which points into the serializer's map. That holds because
    // `name` is bound by reference to the map's element; a copy made for one pass of the loop
    // would leave the pointer dangling.
    for (const auto& [name, code] : names) rows.push_back({name.c_str(), 400, json, identityError(name), identity, code});

    const Value& definition = CLDPersonaIdentityResources::sharedInstance().JSONObject();
    for (const AnswerRow& row : rows) {
        SCOPED_TRACE(row.what);
        // GetId serves for all rows, since the table of error names belongs to the serializer and
        // not to an operation.
        const Reading reading = readAnswer<CLDPersonaIdentityResponseSerializer>(
            definition, "GetId", &CLDPersonaIdentityGetIdResponse::modelClass(), row.status, row.contentType, row.body);
        expectError(reading, row);
        if (!row.domain) {
            const auto response = reading.result.as<CLDPersonaIdentityGetIdResponse>();
            ASSERT_TRUE(response);
            EXPECT_EQ(response->identityId, Value("us-east-1:a"));
        }
    }
}

// With a null output model there is nothing to convert to, so the parsed "{}" itself must come
// back as a dictionary, not as a null value.
TEST(ServiceAnswers, AnIdentityOperationWithoutOutputGivesTheAnswersDictionary) {
    const Reading reading = readAnswer<CLDPersonaIdentityResponseSerializer>(CLDPersonaIdentityResources::sharedInstance().JSONObject(),
                                                                            "DeleteIdentityPool", nullptr, 200,
                                                                            CLDPersonaIdentityContentType, "{}");
    EXPECT_FALSE(reading.error);
    EXPECT_TRUE(reading.result.isDictionary());
}

// The code sits inside Error, which sits inside ErrorResponse; the serializer has to reach it at
// that depth. It is pasted in unescaped, so it must be plain text for XML.
std::string tokenServiceError(const std::string& code) {
    return "<ErrorResponse><Error><Type>Sender</Type><Code>" + code + "</Code><Message>m</Message></Error><RequestId>r</RequestId></ErrorResponse>";
}

TEST(ServiceAnswers, TheTokenServiceReadsEachErrorCodeAndEveryOtherKindOfAnswer) {
    const char* const xml = "text/xml";
    const char* const sts = CLDSTSErrorDomain;
    const char* const general = CLDGeneralErrorDomain;
    // One row differs from the identity service: a 500 with an empty XML body gives this service's
    // own unknown error, where the identity service gives the general one. A page of another
    // content type is a general error for both.
    std::vector<AnswerRow> rows = {
        {"a code of no table", 400, xml, tokenServiceError("SomethingNew"), sts, CLDSTSErrorUnknown},
        {"a general code", 403, xml, tokenServiceError("SignatureDoesNotMatch"), general, CLDGeneralErrorSignatureDoesNotMatch},
        {"a failure without a document", 500, xml, "", sts, CLDSTSErrorUnknown},
        {"a page from a proxy", 502, "text/html", "<html>bad gateway</html>", general, CLDGeneralErrorUnknown},
        {"an answer",
         200,
         xml,
         "<GetSessionTokenResponse><GetSessionTokenResult><Credentials><AccessKeyId>AK</AccessKeyId>"
         "<SecretAccessKey>S</SecretAccessKey><SessionToken>T</SessionToken><Expiration>2030-01-02T03:04:05Z</Expiration>"
         "</Credentials></GetSessionTokenResult></GetSessionTokenResponse>",
         nullptr,
         0},
    };
    const auto& codes = CLDSTSResponseSerializer::errorCodes();
    // As with the identity table, the second argument must be the enum's highest code.
    expectEveryCodeNamedOnce(codes, CLDSTSErrorPackedPolicyTooLarge);
    for (const auto& [code, number] : codes) rows.push_back({code.c_str(), 400, xml, tokenServiceError(code), sts, number});

    const Value& definition = CLDSTSResources::sharedInstance().JSONObject();
    for (const AnswerRow& row : rows) {
        SCOPED_TRACE(row.what);
        const Reading reading = readAnswer<CLDSTSResponseSerializer>(definition, "GetSessionToken",
                                                                     &CLDSTSGetSessionTokenResponse::modelClass(), row.status,
                                                                     row.contentType, row.body);
        expectError(reading, row);
        if (!row.domain) {
            const auto response = reading.result.as<CLDSTSGetSessionTokenResponse>();
            // Checks the nested object along with the response, as the next lines dereference
            // both.
            ASSERT_TRUE(response && response->credentials);
            EXPECT_EQ(response->credentials->accessKeyId, Value("AK"));
            // The body carries the expiration as text, "2030-01-02T03:04:05Z"; the model must hold
            // a date, not that string.
            EXPECT_TRUE(response->credentials->expiration.isDate());
        }
    }
}

} // namespace
