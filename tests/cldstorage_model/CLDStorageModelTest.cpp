// The storage model family against its definition document and the mapping
// rules: names, key paths, transformers and enumerations.

#include "CLDStorage/Model/CLDStorageModel.h"
#include "CLDStorage/Model/CLDStorageResources.h"

#include "CLDCore/Serialization/CLDMapJSONAdapter.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "support/ModelFamilyCheck.h"

#include <gtest/gtest.h>

#include <set>

using platform::Value;

namespace {

const Value& storageDefinition() {
    return CLDStorageResources::sharedInstance().JSONObject();
}

// Falls back to the base class when the name is unknown, so the caller still gets a valid
// reference. The failure is recorded without ending the test, and the other rows of a table go on
// being checked. An ASSERT would not compile here, as it needs a function that returns void.
const CLDModelClass& classNamed(const std::string& name) {
    const CLDModelClass* modelClass = CLDModelClass::named(name);
    EXPECT_NE(modelClass, nullptr) << name;
    return modelClass ? *modelClass : CLDModel::modelClass();
}

// The property's value after reading one wire dictionary entry.
Value readProperty(const std::string& className, const std::string& property, const std::string& member,
                   const Value& wire) {
    const CLDModelClass& modelClass = classNamed(className);
    auto model = CLDMapJSONAdapter::modelOfClass(modelClass, Value::makeDictionary({{member, wire}}));
    EXPECT_TRUE(model) << className;
    // A missing model is already recorded as a failure above; the empty value just keeps the null
    // pointer from being followed.
    return model ? model->valueForKey(property) : Value();
}

// The wire dictionary entry of one property set to a value.
Value writeProperty(const std::string& className, const std::string& property, const std::string& member,
                    const Value& value) {
    auto model = classNamed(className).makeInstance();
    model->setValueForKey(value, property);
    // The dictionary can also hold nulls for other enumerations of the class, so the one wanted
    // entry is picked out and the rest ignored.
    return CLDMapJSONAdapter::JSONDictionaryFromModel(model)[member];
}

} // namespace

TEST(CLDStorageModel, EveryClassMirrorsItsShapeAndSurvivesTheWire) {
    ASSERT_EQ(CLDStorageModelFamily().size(), 147u);
    testsupport::ModelFamilyCheck check(CLDStorageModelFamily(), storageDefinition());
    const auto report = check.checkEveryClass();
    // The totals show that the check reached all it should. A walk that skipped classes or took a
    // date for plain text might report no mismatch, but its counts would fall short. A class or
    // property added to the family changes these numbers.
    EXPECT_EQ(report.classes, 147u);
    EXPECT_EQ(report.properties, 622u);
    EXPECT_EQ(report.nested, 57u);
    EXPECT_EQ(report.arrays, 34u);
    EXPECT_EQ(report.dates, 26u);
    EXPECT_EQ(report.enumerations, 90u);
}

TEST(CLDStorageModel, OneClassPerStructureShapeExceptTheSevenMemberlessErrors) {
    std::set<std::string> shapes;
    for (const auto& member : CLDStorageModelFamily())
        shapes.insert(std::string(member.shapeName));
    std::set<std::string> withoutClass;
    // Walks the definition rather than the family, so a structure that nobody wrote a class for is
    // found. Shapes of other types, such as strings and lists, are passed over because they have
    // no class of their own.
    for (const auto& [name, shape] : *storageDefinition()["shapes"].asDictionary())
        if (shape["type"] == Value("structure") && !shapes.count(name.stringOr()))
            withoutClass.insert(name.stringOr());
    const std::set<std::string> errors = {"BucketAlreadyExists", "BucketAlreadyOwnedByYou",
                                          "NoSuchBucket",        "NoSuchKey",
                                          "NoSuchUpload",        "ObjectAlreadyInActiveTierError",
                                          "ObjectNotInActiveTierError"};
    // Comparing whole sets works both ways: a new structure without a class fails, and so does one
    // of these errors once it gains a class.
    EXPECT_EQ(withoutClass, errors);

    // A set, so an input shape shared by several operations counts once. Operations without an
    // input add nothing.
    std::set<std::string> inputs;
    for (const auto& [name, operation] : *storageDefinition()["operations"].asDictionary())
        if (operation.contains("input"))
            inputs.insert(operation["input"]["shape"].stringOr());
    EXPECT_EQ(inputs.size(), 54u);
    size_t requests = 0;
    for (const auto& member : CLDStorageModelFamily()) {
        const bool isRequest = member.modelClass().isSubclassOf(CLDRequest::modelClass());
        requests += isRequest;
        // Checks both directions at once: a class for an operation's input must derive from the
        // request base, and a class for any other shape must not.
        EXPECT_EQ(isRequest, inputs.count(std::string(member.shapeName)) == 1) << member.shapeName;
        EXPECT_TRUE(member.modelClass().isSubclassOf(CLDModel::modelClass())) << member.shapeName;
    }
    // Together with the comparison in the loop, this total shows that no input shape lacks its
    // request class: 54 inputs are named and 54 requests are found.
    EXPECT_EQ(requests, 54u);
}

TEST(CLDStorageModel, NamesFollowTheMappingRule) {
    struct Case {
        const char* className;
        const char* property;
        const char* member;
    };
    // The rows pair ordinary names, where the first letter is lowered, with the exceptions. Delete
    // becomes remove, Type and Protocol become plurals, a leading Copy becomes replicate, and both
    // ID and Id become identifier. A leading run of capitals stays as it is, as in URI, MFADelete
    // and SSECustomerKeyMD5.
    const Case cases[] = {
        {"CLDStorageRemove", "objects", "Objects"},
        {"CLDStorageDeleteObjectsRequest", "remove", "Delete"},
        {"CLDStorageGrantee", "types", "Type"},
        {"CLDStorageGrantee", "identifier", "ID"},
        {"CLDStorageGrantee", "URI", "URI"},
        {"CLDStorageCloudFunctionConfiguration", "identifier", "Id"},
        {"CLDStorageReplicateObjectRequest", "replicateSource", "CopySource"},
        {"CLDStorageReplicateObjectRequest", "replicateSourceSSECustomerKeyMD5", "CopySourceSSECustomerKeyMD5"},
        {"CLDStorageReplicateObjectOutput", "replicateObjectResult", "CopyObjectResult"},
        {"CLDStorageUploadPartCopyOutput", "replicatePartResult", "CopyPartResult"},
        {"CLDStorageEventFunctionConfiguration", "eventFunctionArn", "EventFunctionArn"},
        {"CLDStorageRedirect", "protocols", "Protocol"},
        {"CLDStoragePutObjectRequest", "SSECustomerKeyMD5", "SSECustomerKeyMD5"},
        {"CLDStoragePutObjectRequest", "grantReadACP", "GrantReadACP"},
        {"CLDStorageVersioningConfiguration", "MFADelete", "MFADelete"},
        {"CLDStorageListObjectVersionsRequest", "versionIdMarker", "VersionIdMarker"},
    };
    // The key path must give back the exact member spelling. Grantee reads ID while the function
    // configuration reads Id, though both properties are called identifier.
    for (const auto& c : cases)
        EXPECT_EQ(classNamed(c.className).JSONKeyPathsByPropertyKey()[c.property], Value(c.member))
            << c.className << "." << c.property;
    // The element name of the event function's target differs from its member.
    testsupport::ModelFamilyCheck check(CLDStorageModelFamily(), storageDefinition());
    // The definition's locationName is a separate name for the element. The table above expects
    // the key path EventFunctionArn, not CloudFunction, so key paths follow the member name and
    // must not be built from locationName.
    EXPECT_EQ(check.memberRule("EventFunctionConfiguration", "EventFunctionArn")["locationName"],
              Value("CloudFunction"));
    EXPECT_EQ(check.memberRule("VersioningConfiguration", "MFADelete")["locationName"], Value("MfaDelete"));
}

TEST(CLDStorageModel, EnumerationTextsAreMatchedExactly) {
    struct Case {
        const char* className;
        const char* property;
        const char* member;
        const char* text;
        int64_t number;
    };
    // Numbers belong to the enumeration of the property, not to the text. ARCHIVE is 3 for an
    // object, 1 for a transition and 0 for a parts listing, whose enumeration does not know it.
    // Case counts too: Requester is 1 for payer but 0 for requestCharged, which expects requester.
    const Case cases[] = {
        {"CLDStoragePutObjectRequest", "requestPayer", "RequestPayer", "requester", 1},
        {"CLDStoragePutObjectOutput", "requestCharged", "RequestCharged", "requester", 1},
        {"CLDStoragePutObjectOutput", "requestCharged", "RequestCharged", "Requester", 0},
        {"CLDStorageRequestPaymentConfiguration", "payer", "Payer", "Requester", 1},
        {"CLDStorageRequestPaymentConfiguration", "payer", "Payer", "BucketOwner", 2},
        {"CLDStorageRequestPaymentConfiguration", "payer", "Payer", "requester", 0},
        {"CLDStorageGetBucketVersioningOutput", "status", "Status", "enabled", 0},
        {"CLDStorageLifecycleRule", "status", "Status", "enabled", 0},
        {"CLDStorageReplicationRule", "status", "Status", "Disabled", 2},
        {"CLDStorageGetBucketLocationOutput", "locationConstraint", "LocationConstraint", "", 9},
        {"CLDStorageCreateBucketConfiguration", "locationConstraint", "LocationConstraint", "us-gov-west-1", 12},
        {"CLDStorageObject", "storageClass", "StorageClass", "ARCHIVE", 3},
        {"CLDStorageTransition", "storageClass", "StorageClass", "ARCHIVE", 1},
        {"CLDStorageNoncurrentVersionTransition", "storageClass", "StorageClass", "ARCHIVE", 1},
        {"CLDStorageListPartsOutput", "storageClass", "StorageClass", "ARCHIVE", 0},
        {"CLDStorageMultipartUpload", "storageClass", "StorageClass", "ARCHIVE", 0},
        {"CLDStorageObjectVersion", "storageClass", "StorageClass", "STANDARD", 1},
        {"CLDStorageObjectVersion", "storageClass", "StorageClass", "REDUCED_REDUNDANCY", 0},
        {"CLDStorageTopicConfigurationDeprecated", "event", "Event", "storage:ObjectCreated:Put", 3},
        {"CLDStorageGrantee", "types", "Type", "Group", 3},
        {"CLDStoragePutObjectOutput", "serverSideEncryption", "ServerSideEncryption", "cld:kms", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.className) + "." + c.property + " <- \"" + c.text + "\"");
        EXPECT_EQ(readProperty(c.className, c.property, c.member, Value(c.text)), Value(c.number));
        // Zero stands for a text that was not recognised, so there is no text to write back. Each
        // other row must survive the way back unchanged.
        if (c.number != 0) {
            EXPECT_EQ(writeProperty(c.className, c.property, c.member, Value(c.number)), Value(c.text));
        }
    }
    // Out of range or unset, an enumeration writes the null placeholder.
    for (int64_t number : {0, -1, 2}) {
        EXPECT_TRUE(writeProperty("CLDStoragePutObjectRequest", "requestPayer", "RequestPayer", Value(number))
                        .isNull())
            << number;
    }
    EXPECT_EQ(cldmap_enumerationText(CLDStorageObjectCannedACL::BucketOwnerFullControl), "bucket-owner-full-control");
    EXPECT_EQ(cldmap_enumerationText(CLDStorageObjectCannedACL::Unknown), "");
}

TEST(CLDStorageModel, ANewObjectWritesOnlyTheNullsOfItsEnumerations) {
    const Value wire = CLDMapJSONAdapter::JSONDictionaryFromModel(std::make_shared<CLDStorageUploadPartRequest>());
    // Comparing the whole dictionary shows that properties left unset are missing from it, not
    // written as null. An enumeration holds a number from the start, so it is written even when
    // nobody set it.
    EXPECT_EQ(wire, Value::makeDictionary({{"RequestPayer", Value::null()}}));
    auto put = std::make_shared<CLDStoragePutObjectRequest>();
    put->bucket = "zeblo";
    put->storageClass = CLDStorageStorageClass::ReducedRedundancy;
    const Value written = CLDMapJSONAdapter::JSONDictionaryFromModel(put);
    EXPECT_EQ(written["Bucket"], Value("zeblo"));
    EXPECT_EQ(written["StorageClass"], Value("REDUCED_REDUNDANCY"));
    // The two kinds of unset property side by side: ACL is an enumeration and appears as an
    // explicit null, while Key is plain text and has no entry at all.
    EXPECT_TRUE(written["ACL"].isNull());
    EXPECT_FALSE(written.contains("Key"));
}

TEST(CLDStorageModel, FourConditionalHeadersWriteRfc822DatesAndEveryOtherDateIso8601) {
    const platform::Date date = platform::Date::fromUnixTime(1458000000); // 2016-03-15 00:00:00 UTC
    std::set<std::string> rfc822;
    size_t dates = 0;
    for (const auto& member : CLDStorageModelFamily()) {
        const CLDModelClass& modelClass = member.modelClass();
        for (const auto& property : modelClass.declaredProperties()) {
            // Date properties are found by their declared type, so a date added to any class of
            // the family is covered without a change here.
            if (property.typeEncoding != "@\"Date\"")
                continue;
            ++dates;
            // Asks the transformer directly, which spares building a model for each class. Reverse
            // is the direction from model to wire.
            const Value text = modelClass.JSONTransformerForKey(property.name)->reverseTransformedValue(Value(date));
            // A text in the first form is collected by name and judged after the loop. Anything
            // else must be the ISO form, so a third format fails at its own property.
            if (text == Value("Tue, 15 Mar 2016 00:00:00 GMT"))
                rfc822.insert(modelClass.name() + "." + property.name);
            else
                EXPECT_EQ(text, Value("2016-03-15T00:00:00Z")) << modelClass.name() << "." << property.name;
        }
    }
    // The same total as in the first test. It guards against the type comparison matching nothing,
    // which would leave the loop without a check.
    EXPECT_EQ(dates, 26u);
    const std::set<std::string> expected = {
        "CLDStorageGetObjectRequest.ifModifiedSince", "CLDStorageGetObjectRequest.ifUnmodifiedSince",
        "CLDStorageHeadObjectRequest.ifModifiedSince", "CLDStorageHeadObjectRequest.ifUnmodifiedSince"};
    EXPECT_EQ(rfc822, expected);
}

TEST(CLDStorageModel, DatesAreReadInAnyOfTheFourFormsAndNothingElse) {
    const Value expected(platform::Date::fromUnixTime(1458000000));
    // Each form is read through two properties, one that writes ISO 8601 and one that writes the
    // RFC 822 form. What a property writes does not limit what it reads.
    for (const char* text : {"Tue, 15 Mar 2016 00:00:00 GMT", "2016-03-15T00:00:00Z", "20160315T000000Z",
                             "2016-03-15T00:00:00.000Z"}) {
        EXPECT_EQ(readProperty("CLDStorageTransition", "date", "Date", Value(text)), expected) << text;
        EXPECT_EQ(readProperty("CLDStorageGetObjectRequest", "ifModifiedSince", "IfModifiedSince", Value(text)),
                  expected)
            << text;
    }
    // A date without a time and a number both give nil. The model itself is still made, as
    // readProperty expects one, so a bad date costs its own property and not the whole object.
    EXPECT_TRUE(readProperty("CLDStorageTransition", "date", "Date", Value("2016-03-15")).isNil());
    EXPECT_TRUE(readProperty("CLDStorageTransition", "date", "Date", Value(12)).isNil());
}

TEST(CLDStorageModel, ArraysKeepNullItemsAndDropItemsThatDoNotConvert) {
    // Four items go in and three come out: the part numbered 1, the null and the part numbered 2.
    // The text is dropped without leaving a gap, so later items move up by one.
    const Value parts = Value::makeArray({Value::makeDictionary({{"PartNumber", 1}, {"ETag", "\"a\""}}),
                                          Value("not a part"), Value::null(),
                                          Value::makeDictionary({{"PartNumber", 2}})});
    auto output = CLDMapJSONAdapter::modelOfClass<CLDStorageListPartsOutput>(Value::makeDictionary({{"Parts", parts}}));
    ASSERT_TRUE(output);
    // Ends the test on a wrong count, because the lines below index up to 2.
    ASSERT_EQ(output->parts.count(), 3u);
    EXPECT_EQ(output->parts.at(0).as<CLDStoragePart>()->partNumber, Value(1));
    EXPECT_TRUE(output->parts.at(1).isNull());
    EXPECT_EQ(output->parts.at(2).as<CLDStoragePart>()->partNumber, Value(2));
}

TEST(CLDStorageModel, EventListsStayTextWhileTheSingleEventIsANumber) {
    // Holds the list and the single event with the same text, and the identifier under two
    // spellings, so one read shows which entry each property takes.
    const Value wire = Value::makeDictionary(
        {{"Events", Value::makeArray({"storage:ObjectCreated:Put"})}, {"Event", "storage:ObjectCreated:Put"},
         {"ID", "ignored"}, {"Id", "queue-1"}});
    auto queue = CLDMapJSONAdapter::modelOfClass<CLDStorageQueueConfigurationDeprecated>(wire);
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->events, Value::makeArray({"storage:ObjectCreated:Put"}));
    EXPECT_EQ(queue->event, CLDStorageEvent::StorageObjectCreatedPut);
    // Keys are matched by exact case. This class takes Id and ignores ID, while the owner below
    // does not take Id and stays nil.
    EXPECT_EQ(queue->identifier, Value("queue-1"));
    auto owner = CLDMapJSONAdapter::modelOfClass<CLDStorageOwner>(Value::makeDictionary({{"Id", "x"}}));
    ASSERT_TRUE(owner);
    EXPECT_TRUE(owner->identifier.isNil());
}
