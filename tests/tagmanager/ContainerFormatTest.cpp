// The container format: presence, defaults, required fields, closed
// enumerations kept as unknown fields, the serving extension, unpacked
// repeated fields. Fixtures are protobuf text, encoded by protoc.

#include "support/ProtoFixture.h"

#include "resourcewithmetadata.pb.h"
#include "serving.pb.h"

#include <google/protobuf/text_format.h>

#include <gtest/gtest.h>

namespace {

using tagp::TAGPValue;

TEST(ContainerFormatTest, OptionalFieldReadsItsDefaultAndReportsAbsence) {
    TAGPValue value;
    ASSERT_TRUE(value.ParseFromString(testsupport::encodeTextProto("TAGPValue", "type: Integer")));
    EXPECT_EQ(value.integer(), 0);
    EXPECT_FALSE(value.has_integer());
    EXPECT_FALSE(value.contains_references());
}

TEST(ContainerFormatTest, DefaultsOfTheSchema) {
    EXPECT_EQ(tagp::TAGPAnlExperimentRandom().max_random(), 2147483647);
    EXPECT_EQ(tagp::TAGPResource().template_version_set(), "0");
    EXPECT_TRUE(tagp::TAGPAnlServerSideExperimentCombination().enabled());
    EXPECT_EQ(tagp::TAGPCacheOption().level(), tagp::TAGPCacheOption::NoCache);
    EXPECT_EQ(tagp::TAGPSupplementedResourceId().type(), tagp::TAGPSupplementedResourceId::Resource);
    EXPECT_EQ(tagp::TAGPContainer().state(), tagp::Preview);
}

TEST(ContainerFormatTest, MissingRequiredFieldsLeaveMessagesUninitialized) {
    struct Case {
        const char* type;
        const char* text;
    } cases[] = {
        {"TAGPProperty", "key: 1"},
        {"TAGPFunctionCall", "property: 1"},
        {"TAGPResourceWithMetadata", "time_stamp: 5"},
        {"TAGPSupplementedResourceId", "type: Settings"},
    };
    for (const auto& c : cases) {
        // protoc itself refuses to encode an incomplete message, so build the bytes partially.
        const auto* descriptor = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
            std::string("tagp.") + c.type);
        ASSERT_NE(descriptor, nullptr) << c.type;
        std::unique_ptr<google::protobuf::Message> message(
            google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
        google::protobuf::TextFormat::Parser parser;
        parser.AllowPartialMessage(true);
        ASSERT_TRUE(parser.ParseFromString(c.text, message.get())) << c.type;
        std::string partial = message->SerializePartialAsString();
        std::unique_ptr<google::protobuf::Message> parsed(message->New());
        EXPECT_FALSE(parsed->ParseFromString(partial)) << c.type;
        EXPECT_TRUE(parsed->ParsePartialFromString(partial)) << c.type;
        EXPECT_FALSE(parsed->IsInitialized()) << c.type;
    }
}

TEST(ContainerFormatTest, UnknownEnumerationNumbersStayUnknownAndAreWrittenBack) {
    struct Case {
        const char* name;
        std::string wire;
        std::function<std::unique_ptr<google::protobuf::Message>()> make;
    } cases[] = {
        {"value type 10", std::string("\x08\x0a", 2), [] { return std::make_unique<TAGPValue>(); }},
        {"escaping 99", std::string("\x08\x01\x50\x63", 4), [] { return std::make_unique<TAGPValue>(); }},
        {"cache level 9", std::string("\x08\x09", 2), [] { return std::make_unique<tagp::TAGPCacheOption>(); }},
    };
    for (const auto& c : cases) {
        auto message = c.make();
        ASSERT_TRUE(message->ParsePartialFromString(c.wire)) << c.name;
        EXPECT_EQ(message->GetReflection()->GetUnknownFields(*message).field_count(), 1) << c.name;
        EXPECT_EQ(message->SerializePartialAsString(), c.wire) << c.name;
    }
    TAGPValue typeTen;
    ASSERT_TRUE(typeTen.ParsePartialFromString(std::string("\x08\x0a", 2)));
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
    EXPECT_EQ(value.GetReflection()->GetUnknownFields(value).field_count(), 0);
}

TEST(ContainerFormatTest, RepeatedIndexesAreWrittenUnpacked) {
    tagp::TAGPRule rule;
    for (int i : {1, 2, 3}) rule.add_add_tag(i);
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
    EXPECT_EQ(answer.SerializeAsString(), wire);

    tagp::TAGPResourceWithMetadata record;
    record.set_time_stamp(1700000000000);
    *record.mutable_resource() = answer.resource();
    tagp::TAGPResourceWithMetadata reread;
    ASSERT_TRUE(reread.ParseFromString(record.SerializeAsString()));
    EXPECT_EQ(reread.resource().value_size(), answer.resource().value_size());
}

} // namespace
