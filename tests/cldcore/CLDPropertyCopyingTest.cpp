/*
 * Checks that copying between two models goes by property name, passes over read-only properties
 * and carries null values across, even when the classes differ.
 */
#include "CLDCore/Serialization/CLDPropertyCopying.h"
#include "CLDModelTestModels.h"

#include <gtest/gtest.h>

using platform::Value;

TEST(CLDPropertyCopyingTest, CopiesSharedWritablePropertiesByName) {
    TestPerson source;
    source.name = Value("Ada");
    source.age = 36;
    source.member = true;
    source.identifier = Value("source-id");
    TestEmployee receiver;
    receiver.identifier = Value("receiver-id");
    cld_copyPropertiesFromObject(receiver, source);
    EXPECT_EQ(receiver.name.stringOr(), "Ada");
    EXPECT_EQ(receiver.age, 36);
    EXPECT_TRUE(receiver.member);
    EXPECT_EQ(receiver.identifier.stringOr(), "receiver-id") << "read-only properties are not copied";

    TestPerson nameless;
    cld_copyPropertiesFromObject(receiver, nameless);
    EXPECT_TRUE(receiver.name.isNil()) << "null values are copied too";

    TestDocument unrelated;
    unrelated.title = Value("t");
    // The two classes have no property name in common, so nothing is copied. The age of 0 was left
    // by the copy from nameless.
    cld_copyPropertiesFromObject(receiver, unrelated);
    EXPECT_EQ(receiver.age, 0);
}
