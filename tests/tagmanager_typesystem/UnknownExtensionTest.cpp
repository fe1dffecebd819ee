// A binary that knows only the type-system module reads a value carrying the
// serving extension: the extension is kept as an unknown field and written
// back byte for byte.

#include "support/ProtoFixture.h"

#include <gtest/gtest.h>

#include "typesystem.pb.h"

namespace {

TEST(TypeSystemAloneTest, ServingExtensionSurvivesAsUnknownFieldByteForByte) {
    // This binary must not know the extension, or the test proves nothing.
    ASSERT_EQ(tagp::TAGPValue::descriptor()->file()->pool()->FindExtensionByName("tagp.TAGPServingValue.ext"),
              nullptr);
    std::string wire = testsupport::encodeTextProto(
        "TAGPValue", "type: List\n[tagp.TAGPServingValue.ext] { list_item: 3 list_item: 4 }\n");
    ASSERT_EQ(wire, std::string("\x08\x02\xaa\x06\x04\x08\x03\x08\x04", 9));

    tagp::TAGPValue value;
    ASSERT_TRUE(value.ParseFromString(wire));
    EXPECT_EQ(value.type(), tagp::TAGPValue::List);
    EXPECT_EQ(value.GetReflection()->GetUnknownFields(value).field_count(), 1);
    EXPECT_EQ(value.SerializeAsString(), wire);
}

TEST(TypeSystemAloneTest, UnknownTypeNumberIsKeptAndTheValueIsNotInitialized) {
    std::string wire("\x08\x0a", 2); // type 10: no such value type
    tagp::TAGPValue value;
    EXPECT_FALSE(value.ParseFromString(wire));
    ASSERT_TRUE(value.ParsePartialFromString(wire));
    EXPECT_FALSE(value.IsInitialized());
    EXPECT_FALSE(value.has_type());
    EXPECT_EQ(value.SerializePartialAsString(), wire);
}

} // namespace
