// The storage service's definition document: the figures and placements the
// request builder and the response parser rely on.

#include "CLDStorage/Model/CLDStorageResources.h"

#include "CLDCore/Definitions/CLDJSONDictionary.h"

#include <gtest/gtest.h>

#include <map>

using platform::Value;

namespace {

// This hands out a reference into the shared resources, so the tests read the one parsed document
// instead of parsing it again.
const Value& definitionDocument() {
    return CLDStorageResources::sharedInstance().JSONObject();
}

// The second argument is "input" or "output". The rule is paired with the whole table of shapes
// because a definition refers to shapes by name, and the view needs the table to follow those
// names at each level below.
CLDJSONDictionary operationRule(const std::string& operation, const std::string& which) {
    return CLDJSONDictionary(definitionDocument()["operations"][operation][which], definitionDocument()["shapes"]);
}

} // namespace

TEST(CLDStorageDefinition, IsParsedOnceAndCarriesTheService) {
    const auto& resources = CLDStorageResources::sharedInstance();
    // Equal addresses prove that both calls return the same object, which equal contents alone
    // would not show.
    EXPECT_EQ(&resources, &CLDStorageResources::sharedInstance());
    ASSERT_TRUE(definitionDocument().isDictionary());
    EXPECT_FALSE(resources.parseError());
    EXPECT_EQ(definitionDocument()["version"], Value("2.0"));
    EXPECT_EQ(definitionDocument()["metadata"]["protocol"], Value("rest-xml"));
    EXPECT_EQ(definitionDocument()["metadata"]["apiVersion"], Value("2006-03-01"));
    EXPECT_EQ(definitionDocument()["metadata"]["signatureVersion"], Value("storage"));
}

TEST(CLDStorageDefinition, HasFiftySixOperationsAndThreeHundredTwentyOneShapes) {
    const Value operations = definitionDocument()["operations"];
    EXPECT_EQ(operations.count(), 56u);
    size_t inputs = 0, outputs = 0;
    // Each entry repeats its own key under "name", so the two must be changed together. The
    // membership tests add 0 or 1 to the sums.
    for (const auto& [name, operation] : *operations.asDictionary()) {
        EXPECT_EQ(operation["name"], name);
        inputs += operation.contains("input");
        outputs += operation.contains("output");
    }
    // One operation of the 56 takes no input, and the line after next pins it down as ListBuckets.
    // Likewise 56 less 35 leaves 21 operations without an output, so code that walks the
    // operations must allow for either being absent.
    EXPECT_EQ(inputs, 55u);
    EXPECT_EQ(outputs, 35u);
    EXPECT_FALSE(operations["ListBuckets"].contains("input"));

    // The shapes are tallied by type and compared as a whole map, so a type that is not expected
    // fails the test as surely as a wrong count. The expected counts add up to the 321 in the
    // test's name: 154 + 110 + 30 + 11 + 10 + 4 + 1 + 1.
    std::map<std::string, size_t> byType;
    for (const auto& [name, shape] : *definitionDocument()["shapes"].asDictionary())
        ++byType[shape["type"].stringOr()];
    const std::map<std::string, size_t> expected = {{"structure", 154}, {"string", 110}, {"list", 30},
                                                    {"integer", 11},    {"timestamp", 10}, {"boolean", 4},
                                                    {"blob", 1},        {"map", 1}};
    EXPECT_EQ(byType, expected);
    EXPECT_EQ(definitionDocument()["shapes"]["Date"]["timestampFormat"], Value("iso8601"));
}

TEST(CLDStorageDefinition, OperationsHaveTheirMethodsAndRequestTemplates) {
    struct Case {
        const char* operation;
        const char* method;
        const char* requestUri;
    };
    // UploadPart has the same method and template as PutObject. What sets it apart on the wire is
    // its query members, partNumber and uploadId, which are placed by the input rule and not by
    // the template. The "?uploads" of CreateMultipartUpload, in contrast, is fixed text in the
    // template and separates it from CompleteMultipartUpload, which is also a POST to the object.
    const Case cases[] = {
        {"PutObject", "PUT", "/{Bucket}/{Key+}"},
        {"CreateMultipartUpload", "POST", "/{Bucket}/{Key+}?uploads"},
        {"UploadPart", "PUT", "/{Bucket}/{Key+}"},
        {"CompleteMultipartUpload", "POST", "/{Bucket}/{Key+}"},
        {"AbortMultipartUpload", "DELETE", "/{Bucket}/{Key+}"},
        {"CopyObject", "PUT", "/{Bucket}/{Key+}"},
        {"GetBucketNotification", "GET", "/{Bucket}?notification"},
        {"HeadBucket", "HEAD", "/{Bucket}"},
        {"ListBuckets", "GET", "/"},
        {"RestoreObject", "POST", "/{Bucket}/{Key+}?restore"},
    };
    for (const auto& c : cases) {
        const Value http = definitionDocument()["operations"][c.operation]["http"];
        EXPECT_EQ(http["method"], Value(c.method)) << c.operation;
        EXPECT_EQ(http["requestUri"], Value(c.requestUri)) << c.operation;
    }
    // The two notification operations name the same input shape, so a change to that shape affects
    // both.
    EXPECT_EQ(definitionDocument()["operations"]["GetBucketNotification"]["input"]["shape"],
              definitionDocument()["operations"]["GetBucketNotificationConfiguration"]["input"]["shape"]);
}

TEST(CLDStorageDefinition, TheUploadRoadsPlacementsResolveThroughTheRuleView) {
    // A member's placement and the type of the shape it refers to are both read through the one
    // view, as with Key, which answers for "location" and "type" alike.
    const CLDJSONDictionary put = operationRule("PutObject", "input");
    EXPECT_EQ(put["payload"], Value("Body"));
    const CLDJSONDictionary members = put.rule("members");
    EXPECT_EQ(members.rule("Body")["type"], Value("blob"));
    EXPECT_TRUE(members.rule("Body").boolForKey("streaming"));
    EXPECT_EQ(members.rule("Key")["location"], Value("uri"));
    EXPECT_EQ(members.rule("Key")["type"], Value("string"));
    // The location is the plural "headers", unlike the single "header" of an ETag. The member is a
    // map, and its location name is a prefix for the header of each entry, so an entry "color"
    // travels as x-cld-meta-color.
    EXPECT_EQ(members.rule("Metadata")["location"], Value("headers"));
    EXPECT_EQ(members.rule("Metadata")["locationName"], Value("x-cld-meta-"));
    EXPECT_EQ(members.rule("Metadata")["type"], Value("map"));
    EXPECT_EQ(members.rule("Expires")["type"], Value("timestamp"));
    // Seven is the length of the ObjectCannedACL list in the enumeration test below. The bucket's
    // own list has only four, so the count also shows that the object's list is the one in use.
    EXPECT_EQ(members.rule("ACL")["enum"].count(), 7u);

    const CLDJSONDictionary part = operationRule("UploadPart", "input").rule("members");
    EXPECT_EQ(part.rule("PartNumber")["location"], Value("querystring"));
    EXPECT_EQ(part.rule("PartNumber")["locationName"], Value("partNumber"));
    EXPECT_EQ(part.rule("UploadId")["locationName"], Value("uploadId"));

    const CLDJSONDictionary complete = operationRule("CompleteMultipartUpload", "input");
    // The payload entry gives the member's name, while the XML element takes the location name.
    // The member MultipartUpload is therefore written as an element called
    // CompleteMultipartUpload.
    EXPECT_EQ(complete["payload"], Value("MultipartUpload"));
    const CLDJSONDictionary upload = complete.rule("members").rule("MultipartUpload");
    EXPECT_EQ(upload["locationName"], Value("CompleteMultipartUpload"));
    EXPECT_TRUE(upload["xmlNamespace"]["uri"].isString());
    const CLDJSONDictionary parts = upload.rule("members").rule("Parts");
    // A flattened list has no element around its items: each part is a Part element directly
    // inside CompleteMultipartUpload. A builder that ignored the flag would nest the parts one
    // level too deep.
    EXPECT_TRUE(parts.boolForKey("flattened"));
    EXPECT_EQ(parts["locationName"], Value("Part"));
    // The singular "member" is the rule for one item of the list, and the plural "members" holds
    // the fields of that item. The keys are compared as a vector, so their order counts as well.
    EXPECT_EQ(parts.rule("member").rule("members").keys(), (std::vector<std::string>{"ETag", "PartNumber"}));

    const CLDJSONDictionary created = operationRule("CreateMultipartUpload", "output").rule("members");
    // A member without a location is read from the XML body, which is where the upload id arrives.
    // The key id on the next line has a header name instead, so one output draws on both places.
    EXPECT_TRUE(created.rule("UploadId")["location"].isNil());
    EXPECT_EQ(created.rule("SSEKMSKeyId")["locationName"], Value("x-cld-server-side-encryption-cld-kms-key-id"));
    EXPECT_EQ(operationRule("PutObject", "output").rule("members").rule("ETag")["location"], Value("header"));
}

TEST(CLDStorageDefinition, SeventeenRequestPayloadsUseTheServiceNamespaceAndTheGranteeUsesXsi) {
    size_t namespaced = 0;
    for (const auto& [name, operation] : *definitionDocument()["operations"].asDictionary()) {
        // The view is built even for ListBuckets, which has no input. Its payload name then comes
        // back empty and the operation is passed over. An operation counts only if its payload
        // member also carries a namespace dictionary.
        const CLDJSONDictionary input(operation["input"], definitionDocument()["shapes"]);
        const std::string payload = input.stringForKey("payload");
        if (!payload.empty() && input.rule("members").rule(payload)["xmlNamespace"].isDictionary())
            ++namespaced;
    }
    EXPECT_EQ(namespaced, 17u);
    // A reference made by hand, holding nothing but the shape's name, is enough for the view to
    // find the shape in the table, so there is no need to walk down to it from an operation.
    const CLDJSONDictionary grantee(Value::makeDictionary({{"shape", "Grantee"}}), definitionDocument()["shapes"]);
    EXPECT_EQ(grantee["xmlNamespace"]["prefix"], Value("xsi"));
    // The type is written as an attribute of the grantee's element and not as a child. Its name
    // starts with the xsi prefix, which the namespace checked above declares.
    EXPECT_TRUE(grantee.rule("members").rule("Type").boolForKey("xmlAttribute"));
    EXPECT_EQ(grantee.rule("members").rule("Type")["locationName"], Value("xsi:type"));
}

TEST(CLDStorageDefinition, TwentyFiveEnumerationsWithTheirTexts) {
    // Names that look alike do not share their texts. ObjectStorageClass includes ARCHIVE where
    // StorageClass has STANDARD_IA, and versioning is "Suspended" where other statuses are
    // "Disabled". Case counts too: Payer has "Requester", but RequestPayer has "requester".
    const std::map<std::string, std::vector<std::string>> expected = {
        {"BucketCannedACL", {"private", "public-read", "public-read-write", "authenticated-read"}},
        {"BucketLocationConstraint",
         {"EU", "eu-west-1", "us-west-1", "us-west-2", "ap-southeast-1", "ap-southeast-2", "ap-northeast-1",
          "sa-east-1", "", "cn-north-1", "eu-central-1", "us-gov-west-1"}},
        {"BucketLogsPermission", {"FULL_CONTROL", "READ", "WRITE"}},
        {"BucketVersioningStatus", {"Enabled", "Suspended"}},
        {"EncodingType", {"url"}},
        {"Event",
         {"storage:ReducedRedundancyLostObject", "storage:ObjectCreated:*", "storage:ObjectCreated:Put",
          "storage:ObjectCreated:Post", "storage:ObjectCreated:Copy", "storage:ObjectCreated:CompleteMultipartUpload",
          "storage:ObjectRemoved:*", "storage:ObjectRemoved:Delete", "storage:ObjectRemoved:DeleteMarkerCreated"}},
        {"ExpirationStatus", {"Enabled", "Disabled"}},
        {"FilterRuleName", {"prefix", "suffix"}},
        {"MFADelete", {"Enabled", "Disabled"}},
        {"MFADeleteStatus", {"Enabled", "Disabled"}},
        {"MetadataDirective", {"COPY", "REPLACE"}},
        {"ObjectCannedACL",
         {"private", "public-read", "public-read-write", "authenticated-read", "cld-exec-read", "bucket-owner-read",
          "bucket-owner-full-control"}},
        {"ObjectStorageClass", {"STANDARD", "REDUCED_REDUNDANCY", "ARCHIVE"}},
        {"ObjectVersionStorageClass", {"STANDARD"}},
        {"Payer", {"Requester", "BucketOwner"}},
        {"Permission", {"FULL_CONTROL", "WRITE", "WRITE_ACP", "READ", "READ_ACP"}},
        {"Protocol", {"http", "https"}},
        {"ReplicationRuleStatus", {"Enabled", "Disabled"}},
        {"ReplicationStatus", {"COMPLETE", "PENDING", "FAILED", "REPLICA"}},
        {"RequestCharged", {"requester"}},
        {"RequestPayer", {"requester"}},
        {"ServerSideEncryption", {"AES256", "cld:kms"}},
        {"StorageClass", {"STANDARD", "REDUCED_REDUNDANCY", "STANDARD_IA"}},
        {"TransitionStorageClass", {"ARCHIVE", "STANDARD_IA"}},
        {"Type", {"CanonicalUser", "VendorCustomerByEmail", "Group"}},
    };
    std::map<std::string, std::vector<std::string>> found;
    for (const auto& [name, shape] : *definitionDocument()["shapes"].asDictionary()) {
        if (!shape.contains("enum"))
            continue;
        EXPECT_EQ(shape["type"], Value("string")) << name;
        // Taking the reference creates the entry before any text is added, so an enumeration with
        // an empty list would still appear in the result and fail the comparison.
        auto& texts = found[name.stringOr()];
        for (const auto& text : *shape["enum"].asArray())
            texts.push_back(text.stringOr());
    }
    // Comparing the whole maps catches a missing or an additional enumeration as well as a changed
    // text. The texts are vectors in document order, so reordering a list in the definition fails
    // here too.
    EXPECT_EQ(found, expected);
}
