/*
 * Runs a stored closure in either direction and keeps a small table of ready-made transformers
 * that are looked up by name. The creating functions choose between the base class, which refuses
 * to reverse, and the reversible subclass; the transforming methods then need only that virtual
 * answer and the closure. The named transformers answer input they cannot convert with nil rather
 * than with an error.
 */
#include "CLDCore/Serialization/CLDMapValueTransformer.h"

#include "platform/foundation/URL.h"

#include <map>

using platform::Value;

CLDMapValueTransformerPtr CLDMapValueTransformer::transformerWithBlock(Block forwardBlock) {
    return std::make_shared<CLDMapValueTransformer>(std::move(forwardBlock), nullptr);
}

CLDMapValueTransformerPtr CLDMapValueTransformer::reversibleTransformerWithForwardBlock(Block forwardBlock,
                                                                                        Block reverseBlock) {
    return std::make_shared<CLDMapReversibleValueTransformer>(std::move(forwardBlock),
                                                              std::move(reverseBlock));
}

// The closure is copied into both slots, so it must accept its own output as input if a value is
// to survive a round trip.
CLDMapValueTransformerPtr CLDMapValueTransformer::reversibleTransformerWithBlock(Block block) {
    return reversibleTransformerWithForwardBlock(block, block);
}

Value CLDMapValueTransformer::transformedValue(const Value& value) const {
    return forwardBlock_ ? forwardBlock_(value) : Value();
}

// Both tests are needed: the base class can be constructed with a reverse closure and still
// refuse, and the reversible subclass can hold an empty one, whose call would throw
// std::bad_function_call.
Value CLDMapValueTransformer::reverseTransformedValue(const Value& value) const {
    return allowsReverseTransformation() && reverseBlock_ ? reverseBlock_(value) : Value();
}

namespace {

using NamedTransformers = std::map<std::string, CLDMapValueTransformerPtr>;

// Made once and never changed afterwards, so it is read without a lock.
const NamedTransformers& namedTransformers() {
    static const NamedTransformers* named = [] {
        auto* made = new NamedTransformers; // lives for the whole process
        (*made)[CLDMapURLValueTransformerName] =
            CLDMapValueTransformer::reversibleTransformerWithForwardBlock(
                [](const Value& value) -> Value {
                    if (!value.isString())
                        return {};
                    auto url = platform::URL::parse(value.stringOr());
                    return url ? Value(std::make_shared<platform::URL>(*url)) : Value();
                },
                [](const Value& value) -> Value {
                    auto url = value.as<platform::URL>();
                    return url ? Value(url->absoluteString()) : Value();
                });
        (*made)[CLDMapBooleanValueTransformerName] =
            CLDMapValueTransformer::reversibleTransformerWithBlock([](const Value& value) -> Value {
                // Anything but a number, the text "true" included, becomes nil in both directions.
                return value.isNumber() ? Value(value.boolValue()) : Value();
            });
        return made;
    }();
    return *named;
}

} // namespace

CLDMapValueTransformerPtr CLDMapValueTransformer::valueTransformerForName(const std::string& name) {
    const auto& named = namedTransformers();
    auto found = named.find(name);
    return found == named.end() ? nullptr : found->second;
}
