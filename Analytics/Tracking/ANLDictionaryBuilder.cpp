/*
 * Collects a hit in two forms: plain wire parameters in one map, and ecommerce objects in separate
 * lists that stay unflattened until build(). The factories go through createHit(), which counts
 * the call as usage and fills the map; the setters then add to or overwrite that map and return
 * the builder for chaining. build() copies the map and merges the ecommerce parts into the copy,
 * giving each object an index from its place in its list, so the order of the add calls decides
 * the names on the wire.
 */
#include "Analytics/Tracking/ANLDictionaryBuilder.h"

#include "Analytics/Tracking/ANLEcommerceFields.h"
#include "Analytics/Tracking/ANLFields.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLStringUtil.h"
#include "Analytics/Tracking/ANLUsageTracker.h"
#include "Analytics/Tracking/ANLUtil.h"

#include <algorithm>
#include <array>
#include <utility>

using platform::Value;

namespace {

// A name already in the target is overwritten, so the order of the calls in build() decides which
// value wins.
void addAll(ANLParameters& into, const ANLParameters& from) {
    for (const auto& [name, value] : from) into[name] = value;
}

// Query names and the wire names they set, in the order they are set.
constexpr std::array<std::pair<const char*, const char*>, 11> kCampaignParameters{{
    {"gclid", ANLFieldGclid},
    {"dclid", ANLFieldDclid},
    {"gmob_t", ANLFieldGmobT},
    {"utm_source", ANLFieldCampaignSource},
    {"utm_medium", ANLFieldCampaignMedium},
    {"utm_campaign", ANLFieldCampaignName},
    {"utm_term", ANLFieldCampaignKeyword},
    {"utm_content", ANLFieldCampaignContent},
    {"utm_id", ANLFieldCampaignId},
    {"aclid", ANLFieldAdNetworkClickId},
    {"anid", ANLFieldAdNetworkId},
}};

// Wire values of the factories' arguments: texts as they are, numbers as
// their description; a missing one is null.
Value asText(const ANLDictionaryBuilder::Text& text) {
    return ANLUtil::valueForString(text);
}

Value asNumber(const Value& number) {
    return ANLUtil::valueForNumber(number);
}

} // namespace

ANLDictionaryBuilder ANLDictionaryBuilder::createHit(
    const char* action, const char* hitType, std::initializer_list<std::pair<const char*, Value>> fields) {
    ANLUsageTracker::trackAction(action);
    ANLDictionaryBuilder builder;
    // Goes through anlSet() rather than set(), so that making a hit is not also counted as a
    // "set:forKey:" call by the app.
    builder.anlSet(std::string(hitType), ANLFieldHitType);
    // Written after the hit type and straight into the map, so the values must already be in wire
    // form; the factories convert them with asText() and asNumber().
    for (const auto& [name, value] : fields) builder.parameters_[name] = value;
    return builder;
}

ANLDictionaryBuilder ANLDictionaryBuilder::createAppView() {
    // Gives the same hit as createScreenView(); only the action counted as usage differs.
    return createHit("createAppView", ANLHitTypeScreenView);
}

ANLDictionaryBuilder ANLDictionaryBuilder::createScreenView() {
    return createHit("createScreenView", ANLHitTypeScreenView);
}

ANLDictionaryBuilder ANLDictionaryBuilder::createEvent(const Text& category, const Text& action, const Text& label,
                                                       const Value& value) {
    return createHit("createEventWithCategory:action:label:value:", ANLHitTypeEvent,
                     {{ANLFieldEventCategory, asText(category)},
                      {ANLFieldEventAction, asText(action)},
                      {ANLFieldEventLabel, asText(label)},
                      {ANLFieldEventValue, asNumber(value)}});
}

ANLDictionaryBuilder ANLDictionaryBuilder::createException(const Text& description, const Value& fatal) {
    return createHit("createExceptionWithDescription:withFatal:", ANLHitTypeException,
                     {{ANLFieldExFatal, asNumber(fatal)}, {ANLFieldExDescription, asText(description)}});
}

ANLDictionaryBuilder ANLDictionaryBuilder::createItem(const Text& transactionId, const Text& name, const Text& sku,
                                                      const Text& category, const Value& price, const Value& quantity,
                                                      const Text& currencyCode) {
    return createHit("createItemWithTransactionId:name:sku:category:price:quantity:currencyCode:", ANLHitTypeItem,
                     {{ANLFieldTransactionId, asText(transactionId)},
                      {ANLFieldItemName, asText(name)},
                      {ANLFieldItemSku, asText(sku)},
                      {ANLFieldItemCategory, asText(category)},
                      {ANLFieldItemPrice, asNumber(price)},
                      {ANLFieldItemQuantity, asNumber(quantity)},
                      {ANLFieldCurrencyCode, asText(currencyCode)}});
}

ANLDictionaryBuilder ANLDictionaryBuilder::createSocial(const Text& network, const Text& action, const Text& target) {
    return createHit("createSocialWithNetwork:action:target:", ANLHitTypeSocial,
                     {{ANLFieldSocialNetwork, asText(network)},
                      {ANLFieldSocialAction, asText(action)},
                      {ANLFieldSocialTarget, asText(target)}});
}

ANLDictionaryBuilder ANLDictionaryBuilder::createTiming(const Text& category, const Value& interval, const Text& name,
                                                        const Text& label) {
    return createHit("createTimingWithCategory:interval:name:label:", ANLHitTypeTiming,
                     {{ANLFieldTimingCategory, asText(category)},
                      {ANLFieldTimingValue, asNumber(interval)},
                      {ANLFieldTimingVar, asText(name)},
                      {ANLFieldTimingLabel, asText(label)}});
}

ANLDictionaryBuilder ANLDictionaryBuilder::createTransaction(const Text& transactionId, const Text& affiliation,
                                                             const Value& revenue, const Value& tax,
                                                             const Value& shipping, const Text& currencyCode) {
    return createHit("createTransactionWithId:affiliation:revenue:tax:shipping:currencyCode:", ANLHitTypeTransaction,
                     {{ANLFieldTransactionId, asText(transactionId)},
                      {ANLFieldTransactionAffiliation, asText(affiliation)},
                      {ANLFieldTransactionRevenue, asNumber(revenue)},
                      {ANLFieldTransactionTax, asNumber(tax)},
                      {ANLFieldTransactionShipping, asNumber(shipping)},
                      {ANLFieldCurrencyCode, asText(currencyCode)}});
}

ANLDictionaryBuilder& ANLDictionaryBuilder::set(const Text& value, const std::string& name) {
    ANLUsageTracker::trackAction("set:forKey:");
    return anlSet(value, name);
}

ANLDictionaryBuilder& ANLDictionaryBuilder::anlSet(const Text& value, const std::string& name) {
    // Setting a name again replaces its value, and passing no value does not erase the entry: the
    // name stays in the map with the converted missing value.
    parameters_[name] = ANLUtil::valueForString(value);
    return *this;
}

ANLDictionaryBuilder& ANLDictionaryBuilder::setAll(const ANLParameters& parameters) {
    ANLUsageTracker::trackAction("setAll:");
    for (const auto& [name, value] : parameters) {
        // Numbers are not converted here, so a caller must pass them as text. A skipped entry
        // leaves any earlier value under that name as it was.
        if (value.isString() || value.isNull()) {
            parameters_[name] = value;
        } else {
            ANL_LOG_WARNING(std::string("Unexpected value type: ") + platform::Value::typeName(value.type()));
        }
    }
    return *this;
}

ANLDictionaryBuilder::Text ANLDictionaryBuilder::get(const std::string& name) const {
    ANLUsageTracker::trackAction("dictionaryGet:");
    auto found = parameters_.find(name);
    // Two cases fall through to the warning: a name that was never set, reported as "(null)", and
    // a stored value that is neither text nor null. A stored null returns early without a warning,
    // as it is a normal result of setting a missing value.
    if (found != parameters_.end()) {
        if (const std::string* text = found->second.asString()) return *text;
        if (found->second.isNull()) return std::nullopt;
    }
    const char* type = found == parameters_.end() ? "(null)" : platform::Value::typeName(found->second.type());
    ANL_LOG_WARNING(std::string("Unexpected type in Builder: ") + type);
    return std::nullopt;
}

ANLDictionaryBuilder& ANLDictionaryBuilder::setCampaignParametersFromUrl(const std::string& url) {
    ANLUsageTracker::trackAction("setCampaignParametersFromUrl:");
    std::string query = ANLStringUtil::urlParams(url);
    // Lets a caller pass a bare query such as "utm_source=news&utm_medium=email", for which no URL
    // part is found, as well as a full URL.
    if (query.empty()) query = url;
    std::map<std::string, std::string> decoded = ANLStringUtil::decodeParametersFromQuery(query);
    for (const auto& [queryName, wireName] : kCampaignParameters) {
        auto found = decoded.find(queryName);
        // Every campaign name is written on each call, with null for those the query lacks. A
        // second call therefore replaces the whole campaign: after "utm_source=a&utm_term=b", a
        // call with "utm_source=c" leaves the keyword null instead of "b".
        parameters_[wireName] = found == decoded.end() ? Value::null() : Value(found->second);
    }
    return *this;
}

ANLDictionaryBuilder& ANLDictionaryBuilder::setProductAction(std::shared_ptr<ANLEcommerceProductAction> action) {
    // Only one action is held: a later call replaces it, and null removes it, which build() allows
    // for.
    productAction_ = std::move(action);
    return *this;
}

ANLDictionaryBuilder& ANLDictionaryBuilder::addProduct(std::shared_ptr<ANLEcommerceProduct> product) {
    // build() calls through the stored pointers without checking them, so null must be kept out
    // here.
    if (!product) {
        ANL_LOG_WARNING("nil product not added");
        return *this;
    }
    // The object is shared, not copied: its fields are read in build(), so changes made to the
    // product after this call still reach the hit.
    products_.push_back(std::move(product));
    return *this;
}

ANLDictionaryBuilder& ANLDictionaryBuilder::addProductImpression(std::shared_ptr<ANLEcommerceProduct> product,
                                                                 const Text& listName, const Text& source) {
    if (!product) return *this;
    // Products given without a list name are gathered in one list whose name is empty.
    std::string name = listName.value_or("");
    auto list = std::find_if(impressionLists_.begin(), impressionLists_.end(),
                             [&](const ImpressionList& l) { return l.name == name; });
    if (list == impressionLists_.end()) {
        // The source is taken only when the list is made. Adding to "Search" with source "home"
        // and then with source "menu" leaves one list with two products and source "home".
        impressionLists_.push_back({name, source.value_or(""), {}});
        list = std::prev(impressionLists_.end());
    }
    list->products.push_back(std::move(product));
    return *this;
}

ANLDictionaryBuilder& ANLDictionaryBuilder::addPromotion(std::shared_ptr<ANLEcommercePromotion> promotion) {
    if (!promotion) {
        ANL_LOG_WARNING("nil promotion not added");
        return *this;
    }
    promotions_.push_back(std::move(promotion));
    return *this;
}

ANLParameters ANLDictionaryBuilder::build() const {
    // Works on a copy, so the indexed names never get into parameters_ and a repeated call starts
    // from the same state.
    ANLParameters hit = parameters_;
    if (productAction_) addAll(hit, productAction_->build());
    // Indexes on the wire start at 1, so the first product added gets index 1. The same holds for
    // promotions, lists and the products within a list.
    for (size_t i = 0; i < products_.size(); ++i) addAll(hit, products_[i]->buildWithIndex(i + 1));
    for (size_t i = 0; i < promotions_.size(); ++i) addAll(hit, promotions_[i]->buildWithIndex(i + 1));
    for (size_t n = 0; n < impressionLists_.size(); ++n) {
        const ImpressionList& list = impressionLists_[n];
        std::string prefix = ANLEcommerceFields::impressionListForIndex(n + 1);
        // The list's name is written even when it is empty, while an empty source is left out.
        hit[prefix + ANLImpressionListFieldName] = Value(list.name);
        if (!list.source.empty()) hit[prefix + ANLImpressionListFieldSource] = Value(list.source);
        // Products are numbered afresh in each list: the second product of the first list is built
        // with (1, 2), the first of the second list with (2, 1).
        for (size_t m = 0; m < list.products.size(); ++m) addAll(hit, list.products[m]->buildWithListIndex(n + 1, m + 1));
    }
    return hit;
}
