#pragma once
// Value transformers driven by closures: forward (wire value to model value)
// and, for the reversible form, reverse. Transformers are immutable after
// creation and may be shared between threads. Two are known by name:
// "CLDMapURLValueTransformerName" and "CLDMapBooleanValueTransformerName".

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>

inline constexpr const char* CLDMapURLValueTransformerName = "CLDMapURLValueTransformerName";
inline constexpr const char* CLDMapBooleanValueTransformerName = "CLDMapBooleanValueTransformerName";

class CLDMapValueTransformer;
using CLDMapValueTransformerPtr = std::shared_ptr<CLDMapValueTransformer>;

class CLDMapValueTransformer : public platform::Object {
public:
    using Block = std::function<platform::Value(const platform::Value&)>;

    CLDMapValueTransformer(Block forwardBlock, Block reverseBlock)
        : forwardBlock_(std::move(forwardBlock)), reverseBlock_(std::move(reverseBlock)) {}

    // Forward only.
    static CLDMapValueTransformerPtr transformerWithBlock(Block forwardBlock);
    static CLDMapValueTransformerPtr reversibleTransformerWithForwardBlock(Block forwardBlock,
                                                                           Block reverseBlock);
    // The same closure both ways.
    static CLDMapValueTransformerPtr reversibleTransformerWithBlock(Block block);

    virtual bool allowsReverseTransformation() const { return false; }
    // The forward closure's result (nil without one).
    platform::Value transformedValue(const platform::Value& value) const;
    // The reverse closure's result; nil unless reverse transformation is allowed.
    platform::Value reverseTransformedValue(const platform::Value& value) const;

    // One of the named transformers; null for any other name.
    static CLDMapValueTransformerPtr valueTransformerForName(const std::string& name);

protected:
    Block forwardBlock_;
    Block reverseBlock_;
};

class CLDMapReversibleValueTransformer : public CLDMapValueTransformer {
public:
    using CLDMapValueTransformer::CLDMapValueTransformer;
    bool allowsReverseTransformation() const override { return true; }
};
