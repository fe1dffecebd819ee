#pragma once
// The enhanced-ecommerce parts of a hit: products, promotions and a product
// action. Each keeps its own parameters under short names and is flattened
// into the hit's indexed names by ANLDictionaryBuilder::build().

#include "Analytics/Tracking/ANLParameters.h"

#include <cstdint>
#include <optional>
#include <string>

// Parameters shared by the three classes; setters return the object so calls chain.
template <class Derived>
class ANLEcommerceParameters {
public:
    Derived& setString(const std::string& key, const std::optional<std::string>& value);
    Derived& setNumber(const std::string& key, const platform::Value& number);
    const ANLParameters& parameters() const { return parameters_; }

protected:
    ANLParameters parameters_;
};

class ANLEcommerceProduct : public ANLEcommerceParameters<ANLEcommerceProduct> {
public:
    ANLEcommerceProduct& setId(const std::optional<std::string>& value);
    ANLEcommerceProduct& setName(const std::optional<std::string>& value);
    ANLEcommerceProduct& setBrand(const std::optional<std::string>& value);
    ANLEcommerceProduct& setCategory(const std::optional<std::string>& value);
    ANLEcommerceProduct& setVariant(const std::optional<std::string>& value);
    ANLEcommerceProduct& setCouponCode(const std::optional<std::string>& value);
    ANLEcommerceProduct& setPrice(const platform::Value& number);
    ANLEcommerceProduct& setQuantity(const platform::Value& number);
    ANLEcommerceProduct& setPosition(const platform::Value& number);
    ANLEcommerceProduct& setCustomDimension(uint64_t index, const std::optional<std::string>& value);
    ANLEcommerceProduct& setCustomMetric(uint64_t index, const platform::Value& number);

    // Every entry under "&pr<index><name>".
    ANLParameters buildWithIndex(uint64_t index) const;
    // Every entry under "&il<listIndex>pi<index><name>".
    ANLParameters buildWithListIndex(uint64_t listIndex, uint64_t index) const;
};

class ANLEcommercePromotion : public ANLEcommerceParameters<ANLEcommercePromotion> {
public:
    ANLEcommercePromotion& setId(const std::optional<std::string>& value);
    ANLEcommercePromotion& setName(const std::optional<std::string>& value);
    ANLEcommercePromotion& setCreative(const std::optional<std::string>& value);
    ANLEcommercePromotion& setPosition(const std::optional<std::string>& value);

    // Every entry under "&promo<index><name>".
    ANLParameters buildWithIndex(uint64_t index) const;
};

class ANLEcommerceProductAction : public ANLEcommerceParameters<ANLEcommerceProductAction> {
public:
    ANLEcommerceProductAction& setAction(const std::optional<std::string>& value);
    ANLEcommerceProductAction& setTransactionId(const std::optional<std::string>& value);
    ANLEcommerceProductAction& setAffiliation(const std::optional<std::string>& value);
    ANLEcommerceProductAction& setCouponCode(const std::optional<std::string>& value);
    ANLEcommerceProductAction& setCheckoutOption(const std::optional<std::string>& value);
    ANLEcommerceProductAction& setProductActionList(const std::optional<std::string>& value);
    ANLEcommerceProductAction& setProductListSource(const std::optional<std::string>& value);
    ANLEcommerceProductAction& setRevenue(const platform::Value& number);
    ANLEcommerceProductAction& setTax(const platform::Value& number);
    ANLEcommerceProductAction& setShipping(const platform::Value& number);
    ANLEcommerceProductAction& setCheckoutStep(const platform::Value& number);

    // The parameters as they are (their names are already wire names).
    ANLParameters build() const { return parameters_; }
};
