/*
 * Turns an encoded container resource into an expanded one and holds helpers that the value checks
 * share. The message overload serializes and hands over to the encoding overload, which builds an
 * index over the bytes, a call source over the index, and then the rules in the index's order.
 * Invalid input leaves through logAndThrow.
 */
#include "TagManager/Format/TAGResourceUtil.h"

#include "TagManager/Format/TAGEncodedCalls.h"
#include "TagManager/Util/TAGLog.h"
#include "platform/foundation/Exception.h"

#include "serving.pb.h"

#include <vector>

using tagp::TAGPResource;
using tagp::TAGPValue;

namespace {

using CallKind = TAGResourceIndex::CallKind;

TAGExpandedRulePtr expandRule(const tagp::TAGPRule& rule, const TAGEncodedCalls& calls) {
    TAGExpandedRuleBuilder builder;
    // A call is looked up by kind and number together, so the kind must match the field the number
    // came from.
    for (int32_t i : rule.positive_predicate()) builder.addPositivePredicate(calls.call(CallKind::Predicate, i));
    for (int32_t i : rule.negative_predicate()) builder.addNegativePredicate(calls.call(CallKind::Predicate, i));
    for (int32_t i : rule.add_tag()) builder.addAddTag(calls.call(CallKind::Tag, i));
    for (int32_t i : rule.remove_tag()) builder.addRemoveTag(calls.call(CallKind::Tag, i));
    for (int32_t i : rule.add_macro()) builder.addAddMacro(calls.call(CallKind::Macro, i));
    for (int32_t i : rule.remove_macro()) builder.addRemoveMacro(calls.call(CallKind::Macro, i));
    return builder.build();
}

} // namespace

TAGExpandedResourcePtr TAGResourceUtil::expandResource(const TAGPResource& resource) {
    // The partial form skips protobuf's check for required fields, so an incomplete message is
    // still encoded.
    return expandResource(std::make_shared<const std::string>(resource.SerializePartialAsString()));
}

TAGExpandedResourcePtr TAGResourceUtil::expandResource(std::shared_ptr<const std::string> encoding) {
    auto index = std::make_shared<const TAGResourceIndex>(std::move(encoding));
    auto calls = std::make_unique<const TAGEncodedCalls>(index);
    std::vector<TAGExpandedRulePtr> rules;
    rules.reserve(index->ruleCount());
    for (size_t i = 0; i < index->ruleCount(); ++i) rules.push_back(expandRule(index->rule(i), *calls));
    // calls is given away only now because expandRule reads through it for each rule.
    return std::make_shared<const TAGExpandedResource>(std::move(rules), std::move(calls), index->version(),
                                                       index->resourceFormatVersion());
}

std::shared_ptr<TAGPValue> TAGResourceUtil::valueBuilderBasedOnValue(const TAGPValue& value) {
    auto built = std::make_shared<TAGPValue>();
    built->set_type(value.type());
    *built->mutable_escaping() = value.escaping();
    // A flag that is unset or false stays unset in the copy.
    if (value.contains_references()) built->set_contains_references(true);
    return built;
}

void TAGResourceUtil::logAndThrow(const std::string& message) {
    TAGLog::error(message);
    platform::Exception::raise(kInvalidResourceException, "Resource is invalid");
}
