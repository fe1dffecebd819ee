// The container format: presence, defaults, required fields, closed
// enumerations kept as unknown fields, the serving extension, unpacked
// repeated fields. Fixtures are protobuf text, encoded by protoc.

#include "support/ProtoFixture.h"

#include "resourcewithmetadata.pb.h"
#include "serving.pb.h"

#include <gtest/gtest.h>

namespace {

using tagp::TAGPValue;

// The text sets type because it is required: without it the parse would fail before the absent
// integer could be checked. The unset integer then reads as 0, and only has_integer() tells that
// apart from a stored 0.
TEST(ContainerFormatTest, OptionalFieldReadsItsDefaultAndReportsAbsence) {
    TAGPValue value;
    ASSERT_TRUE(value.ParseFromString(testsupport::encodeTextProto("TAGPValue", "type: Integer")));
    EXPECT_EQ(value.integer(), 0);
    EXPECT_FALSE(value.has_integer());
    EXPECT_FALSE(value.contains_references());
}

TEST(ContainerFormatTest, DefaultsOfTheSchema) {
    // 2147483647 is the largest signed 32-bit value, 2^31 - 1.
    EXPECT_EQ(tagp::TAGPAnlExperimentRandom().max_random(), 2147483647);
    EXPECT_EQ(tagp::TAGPResource().template_version_set(), "0");
    EXPECT_TRUE(tagp::TAGPAnlServerSideExperimentCombination().enabled());
    EXPECT_EQ(tagp::TAGPCacheOption().level(), tagp::TAGPCacheOption::NoCache);
    EXPECT_EQ(tagp::TAGPSupplementedResourceId().type(), tagp::TAGPSupplementedResourceId::Resource);
    EXPECT_EQ(tagp::TAGPContainer().state(), tagp::Preview);
}

// protoc itself refuses to encode an incomplete message, so the bytes are
// built partially from a message whose required fields are not all set.
template <class Message> void expectIncompleteAfterReading(const Message& built, const char* name) {
    // The partial call skips the check for required fields, so the bytes hold just what the caller
    // set.
    const std::string partial = built.SerializePartialAsString();
    Message parsed;
    EXPECT_FALSE(parsed.ParseFromString(partial)) << name;
    // The same bytes are accepted once required fields are not checked, which shows that the
    // refusal above comes from a missing field and not from malformed bytes.
    EXPECT_TRUE(parsed.ParsePartialFromString(partial)) << name;
    EXPECT_FALSE(parsed.IsInitialized()) << name;
}

TEST(ContainerFormatTest, MissingRequiredFieldsLeaveMessagesUninitialized) {
    tagp::TAGPProperty property;
    property.set_key(1);
    expectIncompleteAfterReading(property, "TAGPProperty");
    tagp::TAGPFunctionCall call;
    call.add_property(1);
    expectIncompleteAfterReading(call, "TAGPFunctionCall");
    tagp::TAGPResourceWithMetadata record;
    record.set_time_stamp(5);
    expectIncompleteAfterReading(record, "TAGPResourceWithMetadata");
    tagp::TAGPSupplementedResourceId id;
    id.set_type(tagp::TAGPSupplementedResourceId::Settings);
    expectIncompleteAfterReading(id, "TAGPSupplementedResourceId");
}

template <class Message> void expectUnknownNumberKept(const std::string& wire, const char* name) {
    Message message;
    // The parse must be partial: an unknown number in a required field leaves that field unset,
    // and a full parse would return false.
    ASSERT_TRUE(message.ParsePartialFromString(wire)) << name;
    EXPECT_EQ(message.GetReflection()->GetUnknownFields(message).field_count(), 1) << name;
    EXPECT_EQ(message.SerializePartialAsString(), wire) << name;
}

TEST(ContainerFormatTest, UnknownEnumerationNumbersStayUnknownAndAreWrittenBack) {
    // 0x08 is field 1 as a varint (1 << 3 | 0) and 0x0a is the number 10.
    expectUnknownNumberKept<TAGPValue>(std::string("\x08\x0a", 2), "value type 10");
    // Type 1 is known, so the single unknown field is 0x50 0x63: field 10 (10 << 3 = 0x50) with
    // 99. Unknown fields are written after the known ones, so it has to come last here for the
    // bytes to match.
    expectUnknownNumberKept<TAGPValue>(std::string("\x08\x01\x50\x63", 4), "escaping 99");
    expectUnknownNumberKept<tagp::TAGPCacheOption>(std::string("\x08\x09", 2), "cache level 9");
    TAGPValue typeTen;
    ASSERT_TRUE(typeTen.ParsePartialFromString(std::string("\x08\x0a", 2)));
    // The number went to the unknown fields, so the required type counts as missing.
    EXPECT_FALSE(typeTen.has_type());
    EXPECT_FALSE(typeTen.IsInitialized());
}

TEST(ContainerFormatTest, ServingExtensionIsReadWhenTheServingModuleIsLinked) {
    TAGPValue value;
    ASSERT_TRUE(value.ParseFromString(testsupport::encodeTextProto(
        "TAGPValue", "type: List [tagp.TAGPServingValue.ext] { list_item: 2 list_item: 5 }")));
    ASSERT_TRUE(value.HasExtension(tagp::TAGPServingValue::ext));
    const auto& serving = value.GetExtension(tagp::TAGPServingValue::ext);
    EXPECT_EQ(serving.list_item_size(), 2);
    EXPECT_EQ(serving.list_item(1), 5);
    // An extension that is not registered would be parsed into the unknown fields; zero shows that
    // it was decoded as itself.
    EXPECT_EQ(value.GetReflection()->GetUnknownFields(value).field_count(), 0);
}

TEST(ContainerFormatTest, RepeatedIndexesAreWrittenUnpacked) {
    tagp::TAGPRule rule;
    for (int i : {1, 2, 3}) rule.add_add_tag(i);
    // Each element repeats its own tag, 0x18 (3 << 3 | 0). Packed, the same list would be 0x1a,
    // the length 3 and then the three values.
    EXPECT_EQ(rule.SerializeAsString(), std::string("\x18\x01\x18\x02\x18\x03", 6));
    // And protoc's encoding of the same text agrees.
    EXPECT_EQ(testsupport::encodeTextProto("TAGPRule", "add_tag: 1 add_tag: 2 add_tag: 3"), rule.SerializeAsString());
}

TEST(ContainerFormatTest, RealisticContainerRoundTripsThroughTheWireFormat) {
    std::string wire =
        testsupport::encodeTextProtoFile("TAGPSupplementedResource", TAG_FIXTURE_DIR "/container.textproto");
    tagp::TAGPSupplementedResource answer;
    ASSERT_TRUE(answer.ParseFromString(wire));
    EXPECT_EQ(answer.fingerprint(), "fp-7");
    EXPECT_EQ(answer.resource().version(), "7");
    EXPECT_EQ(answer.resource().rule_size(), 2);
    // Equal bytes show more than the fields checked above: nothing in the fixture was dropped or
    // changed by parsing.
    EXPECT_EQ(answer.SerializeAsString(), wire);

    tagp::TAGPResourceWithMetadata record;
    // This value does not fit in 32 bits, so the round trip also needs the full width of the time
    // stamp.
    record.set_time_stamp(1700000000000);
    *record.mutable_resource() = answer.resource();
    tagp::TAGPResourceWithMetadata reread;
    ASSERT_TRUE(reread.ParseFromString(record.SerializeAsString()));
    EXPECT_EQ(reread.resource().value_size(), answer.resource().value_size());
}

} // namespace
