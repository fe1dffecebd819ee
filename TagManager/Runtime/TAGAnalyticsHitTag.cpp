/*
 * Turns one firing of a tag into analytics hits. Flags in the parameters pick one of three routes:
 * an enhanced ecommerce hit, a plain hit of the given fields, or a transaction hit followed by one
 * hit for each product. evaluateTrackingTag obtains the tracker, runs the route and then removes
 * the tracker by name. The routes start from the fields analyticsFields builds, and the ecommerce
 * and transaction data comes from the data layer or, for enhanced ecommerce, from a macro.
 * Malformed lists raise an IllegalArgumentException that the sending method catches and logs.
 */
#include "TagManager/Runtime/TAGAnalyticsHitTag.h"

#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Runtime/ANLLoggerImpl.h"
#include "TagManager/Util/TAGLog.h"

#include "Analytics/Entry/ANL.h"
#include "Analytics/Tracking/ANLDictionaryBuilder.h"
#include "Analytics/Tracking/ANLEcommerce.h"
#include "Analytics/Tracking/ANLTracker.h"
#include "platform/foundation/Exception.h"

#include "typesystem.pb.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace {

using platform::Value;

constexpr const char* kIllegalArgument = "IllegalArgumentException";

// True only for a parameter that is present and of the Boolean type: the string "true" counts as
// false.
bool booleanParameter(const TAGParameters& parameters, const char* key) {
    const TAGPValuePtr value = TAGFunctionCallImplementation::parameter(parameters, key);
    return value && value->type() == tagp::TAGPValue::Boolean && value->boolean();
}

// Nil and null give no text, so callers can leave the field out; other values, numbers included,
// give their description.
std::optional<std::string> hitFieldText(const Value& value) {
    if (value.isNil() || value.isNull()) return std::nullopt;
    return value.description();
}

// A list of maps; nothing for nothing; anything else is malformed input.
std::vector<Value> listOfMaps(const Value& object) {
    if (object.isNil()) return {};
    if (!object.isArray()) platform::Exception::raise(kIllegalArgument, "Expected dictionary entry to be of type NSArray");
    // The whole list is checked before it is returned, so a caller never works through half of a
    // malformed one. An empty list passes.
    for (const Value& element : *object.asArray())
        if (!element.isDictionary())
            platform::Exception::raise(kIllegalArgument, "Each element of the array should be of type NSDictionary");
    return *object.asArray();
}

// Data layer keys and the hit fields they fill, used when the tag brings no
// transaction_datalayer_map of its own.
const std::map<std::string, std::string>& defaultTransactionMap() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* map = new std::map<std::string, std::string>{
        {"transactionId", "&ti"},  {"transactionAffiliation", "&ta"}, {"transactionTax", "&tt"},
        {"transactionShipping", "&ts"}, {"transactionTotal", "&tr"}, {"transactionCurrency", "&cu"}};
    return *map;
}

// Product keys and the hit fields they fill, used when the tag brings no
// transaction_item_datalayer_map. The currency field is the same as a transaction's, but it goes
// into the item's own hit.
const std::map<std::string, std::string>& defaultItemMap() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* map = new std::map<std::string, std::string>{{"name", "&in"},     {"sku", "&ic"},
                                                                    {"category", "&iv"}, {"price", "&ip"},
                                                                    {"quantity", "&iq"}, {"currency", "&cu"}};
    return *map;
}

// Searches instead of matching the whole key, so the pattern may sit anywhere in it: with the
// dimension pattern, "dimension12" gives 12 and "mydimension3x" gives 3.
std::optional<uint64_t> indexAfter(const std::string& key, const std::regex& pattern) {
    std::smatch match;
    if (!std::regex_search(key, match, pattern)) return std::nullopt;
    try {
        // Group 1 holds the digits. A run too large for the integer type makes stoull throw, and
        // the key then counts as having no index.
        return std::stoull(match[1].str());
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

// A null data layer is accepted: the methods here check the pointer before they read from it.
TAGAnalyticsHitTag::TAGAnalyticsHitTag(std::shared_ptr<TAGDataLayer> dataLayer)
    : TAGTrackingTag(kFunctionId, {}), dataLayer_(std::move(dataLayer)) {}

// Numbers pass through unchanged and strings are parsed; other types give nothing, and the callers
// then leave the field unset.
std::optional<Value> TAGAnalyticsHitTag::numberFromObject(const Value& object) {
    if (object.isNumber()) return object;
    if (const std::string* text = object.asString()) return TAGTypes::parseNumber(*text);
    return std::nullopt;
}

void TAGAnalyticsHitTag::setLoggerIfNecessary() const {
    std::shared_ptr<ANLLoggerImpl> logger;
    {
        // The check and the assignment share one lock, so two threads firing at once cannot each
        // create a logger.
        platform::MutexLock guard(loggerLock_);
        if (logger_) return;
        logger = logger_ = std::make_shared<ANLLoggerImpl>();
    }
    // Analytics takes its own locks: it is told with none of this tag's held.
    ANL::sharedInstance().setLogger(logger);
}

std::optional<std::string> TAGAnalyticsHitTag::dataLayerString(const std::string& key) const {
    return dataLayer_ ? hitFieldText(dataLayer_->get(key)) : std::nullopt;
}

// Builds the base fields of a hit from the analytics_fields map; a parameter that is missing or
// not a map gives none. A pair is skipped when its key or value has no string form, and the last
// of several equal keys wins.
ANLParameters TAGAnalyticsHitTag::analyticsFields(const TAGParameters& parameters) const {
    ANLParameters fields;
    const TAGPValuePtr value = parameter(parameters, "analytics_fields");
    if (value && value->type() == tagp::TAGPValue::Map) {
        for (int i = 0; i < value->map_key_size() && i < value->map_value_size(); ++i) {
            // The pointer aliases the outer value: it points at the inner key but shares ownership
            // of the whole message, so nothing is copied and the map stays alive.
            const auto key = TAGTypes::valueToString(TAGPValuePtr(value, &value->map_key(i)));
            const auto text = TAGTypes::valueToString(TAGPValuePtr(value, &value->map_value(i)));
            if (key && text) fields[*key] = Value(*text);
        }
    }
    // A value that means off removes the field instead of being sent: "FALSE" is lowered to
    // "false" and erased, while "1" stays. The lowered text serves the comparison only, so a field
    // that stays keeps its own spelling.
    if (auto anonymize = fields.find("&aip"); anonymize != fields.end()) {
        std::string text = anonymize->second.description();
        // The unsigned char matters: std::tolower is undefined for the negative values a plain
        // char may hold.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (text.empty() || text == "0" || text == "false") fields.erase(anonymize);
    }
    return fields;
}

// The fallback is used whole and never merged: a map with one entry replaces all the defaults, and
// an empty map leaves no fields at all. Entries without a string form are dropped.
TAGAnalyticsHitTag::TextMap TAGAnalyticsHitTag::textMap(const TAGParameters& parameters, const char* key,
                                                        const TextMap& fallback) {
    const TAGPValuePtr value = parameter(parameters, key);
    if (!value) return fallback;
    const Value object = TAGTypes::valueToObject(value);
    if (!object.isDictionary()) return fallback;
    TextMap map;
    for (const auto& [name, field] : *object.asDictionary())
        if (auto text = TAGTypes::objectToString(field)) map[name.description()] = *text;
    return map;
}

void TAGAnalyticsHitTag::evaluateTrackingTag(const TAGParameters& parameters) const {
    setLoggerIfNecessary();
    ANL& analytics = ANL::sharedInstance();
    // This firing keeps its own hold on the tracker: another firing removing
    // it from the analytics layer meanwhile does not take it away.
    std::shared_ptr<ANLTracker> tracker = analytics.trackerWithTrackingId(kTrackerName);
    if (!tracker) return;
    // Set before any hit goes out; a missing parameter turns collection off.
    tracker->setAllowIDFACollection(booleanParameter(parameters, "collect_adid"));
    // The order decides when several flags are true: ecommerce wins over pass-through, which wins
    // over a transaction.
    if (booleanParameter(parameters, "enable_ecommerce")) {
        sendEnhancedEcommerce(parameters, *tracker);
    } else if (booleanParameter(parameters, "analytics_pass_through")) {
        tracker->send(analyticsFields(parameters));
    } else if (booleanParameter(parameters, "track_transaction")) {
        sendTransaction(parameters, *tracker);
    } else {
        TAGLog::warning("Ignoring unknown tag.");
    }
    // Also reached when a route logged a problem and sent nothing, so the tracker does not stay
    // registered after such a firing.
    analytics.removeTrackerByName(tracker->name());
}

// Gathers all the hits first and sends them at the end, so a bad product cannot leave a
// transaction sent without its items. Two valid products give three hits, the transaction first.
void TAGAnalyticsHitTag::sendTransaction(const TAGParameters& parameters, ANLTracker& tracker) const {
    const std::string account = TAGTypes::valueToString(parameter(parameters, "account")).value_or("");
    const std::optional<std::string> transactionId = dataLayerString("transactionId");
    if (!transactionId) {
        TAGLog::error("Cannot find transactionId in data layer.");
        return;
    }
    try {
        std::vector<ANLParameters> hits;
        ANLParameters transaction = analyticsFields(parameters);
        // Written after the tag's own fields, so these values replace equal keys there; the mapped
        // data layer values come later still and can replace them in turn.
        transaction["&tid"] = Value(account);
        transaction["&t"] = Value("transaction");
        for (const auto& [key, field] : textMap(parameters, "transaction_datalayer_map", defaultTransactionMap()))
            if (auto text = dataLayerString(key); text && !text->empty()) transaction[field] = Value(*text);
        hits.push_back(std::move(transaction));
        const TextMap itemFields = textMap(parameters, "transaction_item_datalayer_map", defaultItemMap());
        // Without transactionProducts the list is empty and the transaction hit goes out alone.
        for (const Value& item : listOfMaps(dataLayer_ ? dataLayer_->get("transactionProducts") : Value())) {
            // One product without a name drops the whole transaction: the hits gathered so far are
            // local and none has been sent.
            if (item.get(Value("name")).isNil()) {
                TAGLog::error("Unable to send transaction item hit due to missing 'name' field.");
                return;
            }
            ANLParameters hit = analyticsFields(parameters);
            hit["&t"] = Value("item");
            hit["&ti"] = Value(*transactionId);
            for (const auto& [key, field] : itemFields) {
                const Value value = item.get(Value(key));
                // Nil fields are left out, and anything that is not a string is turned into text,
                // so the hit stores a string either way.
                if (!value.isNil()) hit[field] = value.isString() ? value : Value(value.description());
            }
            hits.push_back(std::move(hit));
        }
        for (const ANLParameters& hit : hits) tracker.send(hit);
    } catch (const platform::Exception& exception) {
        // Only malformed input is handled here; an exception of another name goes on to the
        // caller.
        if (exception.name() != kIllegalArgument) throw;
        TAGLog::error("Unable to send transaction: " + exception.reason());
    }
}

// The map must be a dictionary, because its entries are walked through asDictionary without a
// check. The callers take their maps from listOfMaps, which has already made sure of that. Absent
// fields stay unset on the product.
std::shared_ptr<ANLEcommerceProduct> TAGAnalyticsHitTag::productFrom(const Value& map) {
    // Never destroyed: hits are built on any thread until the process ends.
    static const auto& dimension = *new std::regex("dimension(\\d+)");
    static const auto& metric = *new std::regex("metric(\\d+)");
    auto product = std::make_shared<ANLEcommerceProduct>();
    auto text = [&](const char* key) { return hitFieldText(map.get(Value(key))); };
    if (auto value = text("id")) product->setId(value);
    if (auto value = text("name")) product->setName(value);
    if (auto value = text("brand")) product->setBrand(value);
    if (auto value = text("category")) product->setCategory(value);
    if (auto value = text("variant")) product->setVariant(value);
    if (auto value = text("coupon")) product->setCouponCode(value);
    if (auto number = numberFromObject(map.get(Value("position")))) product->setPosition(*number);
    if (auto number = numberFromObject(map.get(Value("price")))) product->setPrice(*number);
    if (auto number = numberFromObject(map.get(Value("quantity")))) product->setQuantity(*number);
    for (const auto& [keyValue, value] : *map.asDictionary()) {
        const std::string key = keyValue.description();
        // Dimensions are tried first, so a key that fits both patterns counts as a dimension. A
        // null dimension is still passed on, as no text, while a metric without a number is
        // skipped: {"dimension3": "red"} sets dimension 3 to "red".
        if (auto index = indexAfter(key, dimension)) {
            product->setCustomDimension(*index, hitFieldText(value));
        } else if (auto metricIndex = indexAfter(key, metric)) {
            if (auto number = numberFromObject(value)) product->setCustomMetric(*metricIndex, *number);
        }
    }
    return product;
}

// The position is kept as text here, unlike a product's, so a value such as "banner_1" survives.
std::shared_ptr<ANLEcommercePromotion> TAGAnalyticsHitTag::promotionFrom(const Value& map) {
    auto promotion = std::make_shared<ANLEcommercePromotion>();
    auto text = [&](const char* key) { return hitFieldText(map.get(Value(key))); };
    if (auto value = text("id")) promotion->setId(value);
    if (auto value = text("name")) promotion->setName(value);
    if (auto value = text("creative")) promotion->setCreative(value);
    if (auto value = text("position")) promotion->setPosition(value);
    return promotion;
}

// Gives an action even when there is no map, so the caller can still put a name on it: a purchase
// without an actionField goes out as a purchase with no details.
std::shared_ptr<ANLEcommerceProductAction> TAGAnalyticsHitTag::actionFrom(const Value& map) {
    auto action = std::make_shared<ANLEcommerceProductAction>();
    if (!map.isDictionary()) return action;
    auto text = [&](const char* key) { return hitFieldText(map.get(Value(key))); };
    auto number = [&](const char* key) { return numberFromObject(map.get(Value(key))); };
    if (auto value = text("id")) action->setTransactionId(value);
    if (auto value = text("affiliation")) action->setAffiliation(value);
    if (auto value = text("coupon")) action->setCouponCode(value);
    if (auto value = text("list")) action->setProductActionList(value);
    if (auto value = text("option")) action->setCheckoutOption(value);
    if (auto value = number("revenue")) action->setRevenue(*value);
    if (auto value = number("tax")) action->setTax(*value);
    if (auto value = number("shipping")) action->setShipping(*value);
    if (auto value = number("step")) action->setCheckoutStep(*value);
    return action;
}

// Collects everything into one builder and sends a single hit. Data that is missing or not a map
// leaves only the tag's own fields in it.
void TAGAnalyticsHitTag::sendEnhancedEcommerce(const TAGParameters& parameters, ANLTracker& tracker) const {
    ANLDictionaryBuilder builder;
    builder.setAll(analyticsFields(parameters));
    Value ecommerce;
    // The flag excludes the macro: once it is true the macro is not consulted, even if the data
    // layer has no ecommerce entry.
    if (booleanParameter(parameters, "ecommerce_use_data_layer")) {
        if (dataLayer_) ecommerce = dataLayer_->get("ecommerce");
    } else if (TAGPValuePtr macro = parameter(parameters, "ecommerce_macro_data")) {
        const Value object = TAGTypes::valueToObject(macro);
        if (object.isDictionary()) ecommerce = object.get(Value("ecommerce"));
    }
    // Malformed lists come from the data layer or a container: the firing
    // sends nothing and says so, instead of throwing into the pushing code.
    try {
        if (ecommerce.isDictionary()) {
            // A currency among the tag's own fields wins over the currencyCode of the data.
            if (!builder.get("&cu"))
                if (auto currency = hitFieldText(ecommerce.get(Value("currencyCode")))) builder.set(currency, "&cu");
            for (const Value& impression : listOfMaps(ecommerce.get(Value("impressions"))))
                builder.addProductImpression(productFrom(impression), hitFieldText(impression.get(Value("list"))),
                                             hitFieldText(impression.get(Value("source"))));
            const Value click = ecommerce.get(Value("promoClick"));
            // The view is read only when there is no click at all, so a click that is not a map
            // hides the view too.
            const Value promo = click.isNil() ? ecommerce.get(Value("promoView")) : click;
            bool clicked = false;
            if (promo.isDictionary()) {
                const std::vector<Value> promotions = listOfMaps(promo.get(Value("promotions")));
                if (!promotions.empty()) {
                    for (const Value& promotion : promotions) builder.addPromotion(promotionFrom(promotion));
                    // Set only once the click has brought at least one promotion; a click with an
                    // empty list leaves it false, and the product action below is still read.
                    clicked = !click.isNil();
                    builder.set(std::string(clicked ? "click" : "view"), "&promoa");
                }
            }
            // A promotion click keeps a product action out of the hit, but a promotion view does
            // not: promoView together with detail puts both in the same hit.
            if (!clicked) {
                // The first name present wins, as the hit takes one product action: data with both
                // "add" and "purchase" is sent as "add".
                for (const char* name :
                     {"detail", "checkout", "checkout_option", "click", "add", "remove", "purchase", "refund"}) {
                    const Value action = ecommerce.get(Value(name));
                    if (action.isNil()) continue;
                    // An action that is not a map still counts under its name, with no products
                    // and an empty action.
                    const Value products = action.isDictionary() ? action.get(Value("products")) : Value();
                    for (const Value& product : listOfMaps(products)) builder.addProduct(productFrom(product));
                    auto productAction = actionFrom(action.isDictionary() ? action.get(Value("actionField")) : Value());
                    productAction->setAction(std::string(name));
                    builder.setProductAction(productAction);
                    break;
                }
            }
        }
        tracker.send(builder.build());
    } catch (const platform::Exception& exception) {
        // As for transactions, only malformed input ends here; other exceptions are passed on.
        if (exception.name() != kIllegalArgument) throw;
        TAGLog::error("Unable to send enhanced ecommerce hit: " + exception.reason());
    }
}
