/*
 * Holds the fields of products, promotions and product actions under short field names and turns
 * them into wire names when a hit is built. The setters convert each value through ANLUtil, store
 * it in the object's map and return the object for chaining. A product does not know its place in
 * the hit: the caller passes the index at build time, so one product can appear both in the
 * product list and in an impression list, under different names.
 */
#include "Analytics/Tracking/ANLEcommerce.h"

#include "Analytics/Tracking/ANLEcommerceFields.h"
#include "Analytics/Tracking/ANLFields.h"
#include "Analytics/Tracking/ANLUtil.h"

template <class Derived>
Derived& ANLEcommerceParameters<Derived>::setString(const std::string& key, const std::optional<std::string>& value) {
    parameters_[key] = ANLUtil::valueForString(value);
    // The cast holds only while Derived itself inherits from ANLEcommerceParameters<Derived>; it
    // lets a chain go on with the concrete type's setters.
    return static_cast<Derived&>(*this);
}

template <class Derived>
Derived& ANLEcommerceParameters<Derived>::setNumber(const std::string& key, const platform::Value& number) {
    parameters_[key] = ANLUtil::valueForNumber(number);
    return static_cast<Derived&>(*this);
}

// The template's setters are defined in this source file, so other files can link to them only
// through these instantiations. A new derived type needs its own line here.
template class ANLEcommerceParameters<ANLEcommerceProduct>;
template class ANLEcommerceParameters<ANLEcommercePromotion>;
template class ANLEcommerceParameters<ANLEcommerceProductAction>;

using Product = ANLEcommerceProduct;
using Opt = std::optional<std::string>;
using platform::Value;

Product& Product::setId(const Opt& v) { return setString(ANLProductFieldId, v); }
Product& Product::setName(const Opt& v) { return setString(ANLProductFieldName, v); }
Product& Product::setBrand(const Opt& v) { return setString(ANLProductFieldBrand, v); }
Product& Product::setCategory(const Opt& v) { return setString(ANLProductFieldCategory, v); }
Product& Product::setVariant(const Opt& v) { return setString(ANLProductFieldVariant, v); }
Product& Product::setCouponCode(const Opt& v) { return setString(ANLProductFieldCouponCode, v); }
Product& Product::setPrice(const Value& n) { return setNumber(ANLProductFieldPrice, n); }
Product& Product::setQuantity(const Value& n) { return setNumber(ANLProductFieldQuantity, n); }
Product& Product::setPosition(const Value& n) { return setNumber(ANLProductFieldPosition, n); }
Product& Product::setCustomDimension(uint64_t index, const Opt& v) {
    // Custom dimensions and metrics share the map with the named fields, so they get the same
    // product prefix when built. Setting the same index again replaces the value.
    return setString(ANLFields::customDimensionForIndex(index), v);
}
Product& Product::setCustomMetric(uint64_t index, const Value& n) {
    return setNumber(ANLFields::customMetricForIndex(index), n);
}

// The stored names are left alone and a new map is returned, so the same product can be built
// again with another index.
ANLParameters Product::buildWithIndex(uint64_t index) const {
    ANLParameters out;
    for (const auto& [name, value] : parameters_) out[ANLEcommerceFields::productFieldForIndex(index, name)] = value;
    return out;
}

ANLParameters Product::buildWithListIndex(uint64_t listIndex, uint64_t index) const {
    // The list's part of the name is the same for all fields, so it is made once; the product's
    // index and the field name are added per entry.
    std::string list = ANLEcommerceFields::impressionListForIndex(listIndex);
    ANLParameters out;
    for (const auto& [name, value] : parameters_) {
        out[ANLEcommerceFields::productImpressionForList(list, index, name)] = value;
    }
    return out;
}

using Promotion = ANLEcommercePromotion;
Promotion& Promotion::setId(const Opt& v) { return setString(ANLPromotionFieldId, v); }
Promotion& Promotion::setName(const Opt& v) { return setString(ANLPromotionFieldName, v); }
Promotion& Promotion::setCreative(const Opt& v) { return setString(ANLPromotionFieldCreative, v); }
// Taken as text, unlike a product's position, which is a number.
Promotion& Promotion::setPosition(const Opt& v) { return setString(ANLPromotionFieldPosition, v); }

// Works as for products, but with promotion names, so a product and a promotion may both have
// index 1 in one hit.
ANLParameters Promotion::buildWithIndex(uint64_t index) const {
    ANLParameters out;
    for (const auto& [name, value] : parameters_) out[ANLEcommerceFields::promotionForIndex(index, name)] = value;
    return out;
}

using Action = ANLEcommerceProductAction;
// An action has no indexed build here, as a hit carries at most one.
Action& Action::setAction(const Opt& v) { return setString(ANLProductActionFieldAction, v); }
Action& Action::setTransactionId(const Opt& v) { return setString(ANLProductActionFieldTransactionId, v); }
Action& Action::setAffiliation(const Opt& v) { return setString(ANLProductActionFieldAffiliation, v); }
Action& Action::setCouponCode(const Opt& v) { return setString(ANLProductActionFieldCouponCode, v); }
Action& Action::setCheckoutOption(const Opt& v) { return setString(ANLProductActionFieldCheckoutOption, v); }
Action& Action::setProductActionList(const Opt& v) { return setString(ANLProductActionFieldProductActionList, v); }
Action& Action::setProductListSource(const Opt& v) { return setString(ANLProductActionFieldProductListSource, v); }
Action& Action::setRevenue(const Value& n) { return setNumber(ANLProductActionFieldRevenue, n); }
Action& Action::setTax(const Value& n) { return setNumber(ANLProductActionFieldTax, n); }
Action& Action::setShipping(const Value& n) { return setNumber(ANLProductActionFieldShipping, n); }
Action& Action::setCheckoutStep(const Value& n) { return setNumber(ANLProductActionFieldCheckoutStep, n); }
