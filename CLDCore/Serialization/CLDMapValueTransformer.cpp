#include "CLDCore/Serialization/CLDMapValueTransformer.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/URL.h"

#include <map>
#include <mutex>

using platform::Value;

CLDMapValueTransformerPtr CLDMapValueTransformer::transformerWithBlock(Block forwardBlock) {
    return std::make_shared<CLDMapValueTransformer>(std::move(forwardBlock), nullptr);
}

CLDMapValueTransformerPtr CLDMapValueTransformer::reversibleTransformerWithForwardBlock(Block forwardBlock,
                                                                                        Block reverseBlock) {
    return std::make_shared<CLDMapReversibleValueTransformer>(std::move(forwardBlock),
                                                              std::move(reverseBlock));
}

CLDMapValueTransformerPtr CLDMapValueTransformer::reversibleTransformerWithBlock(Block block) {
    return reversibleTransformerWithForwardBlock(block, block);
}

Value CLDMapValueTransformer::transformedValue(const Value& value) const {
    return forwardBlock_ ? forwardBlock_(value) : Value();
}

Value CLDMapValueTransformer::reverseTransformedValue(const Value& value) const {
    return allowsReverseTransformation() && reverseBlock_ ? reverseBlock_(value) : Value();
}

namespace {

struct NamedTransformers {
    platform::Mutex lock;
    std::map<std::string, CLDMapValueTransformerPtr> transformers WT_GUARDED_BY(lock);
};

NamedTransformers& namedTransformers() {
    static NamedTransformers* named = [] {
        auto* made = new NamedTransformers; // lives for the whole process
        platform::MutexLock guard(made->lock); // nobody else sees it yet; the analysis cannot tell
        made->transformers[CLDMapURLValueTransformerName] =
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
        made->transformers[CLDMapBooleanValueTransformerName] =
            CLDMapValueTransformer::reversibleTransformerWithBlock([](const Value& value) -> Value {
                return value.isNumber() ? Value(value.boolValue()) : Value();
            });
        return made;
    }();
    return *named;
}

} // namespace

void CLDMapValueTransformer::setValueTransformerForName(CLDMapValueTransformerPtr transformer,
                                                        const std::string& name) {
    auto& named = namedTransformers();
    platform::MutexLock guard(named.lock);
    if (transformer)
        named.transformers[name] = std::move(transformer);
    else
        named.transformers.erase(name);
}

CLDMapValueTransformerPtr CLDMapValueTransformer::valueTransformerForName(const std::string& name) {
    auto& named = namedTransformers();
    platform::MutexLock guard(named.lock);
    auto found = named.transformers.find(name);
    return found == named.transformers.end() ? nullptr : found->second;
}
