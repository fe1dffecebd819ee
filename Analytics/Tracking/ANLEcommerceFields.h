#pragma once
// Names of the enhanced-ecommerce parameters: product, impression and
// promotion field suffixes, product-action fields, and the indexed names that
// flatten products, impressions and promotions into one hit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Product field suffixes.
inline constexpr const char* ANLProductFieldId = "id";
inline constexpr const char* ANLProductFieldName = "nm";
inline constexpr const char* ANLProductFieldBrand = "br";
inline constexpr const char* ANLProductFieldCategory = "ca";
inline constexpr const char* ANLProductFieldVariant = "va";
inline constexpr const char* ANLProductFieldPrice = "pr";
inline constexpr const char* ANLProductFieldQuantity = "qt";
inline constexpr const char* ANLProductFieldCouponCode = "cc";
inline constexpr const char* ANLProductFieldPosition = "ps";

// Product action fields (the transaction ones share their strings with the hit parameters).
inline constexpr const char* ANLProductActionFieldAction = "&pa";
inline constexpr const char* ANLProductActionFieldTransactionId = "&ti";
inline constexpr const char* ANLProductActionFieldAffiliation = "&ta";
inline constexpr const char* ANLProductActionFieldRevenue = "&tr";
inline constexpr const char* ANLProductActionFieldTax = "&tt";
inline constexpr const char* ANLProductActionFieldShipping = "&ts";
inline constexpr const char* ANLProductActionFieldCouponCode = "&tcc";
inline constexpr const char* ANLProductActionFieldCheckoutStep = "&cos";
inline constexpr const char* ANLProductActionFieldCheckoutOption = "&col";
inline constexpr const char* ANLProductActionFieldProductActionList = "&pal";
inline constexpr const char* ANLProductActionFieldProductListSource = "&pls";

// Impression list suffixes.
inline constexpr const char* ANLImpressionListFieldName = "nm";
inline constexpr const char* ANLImpressionListFieldSource = "ls";

// Promotion field suffixes and actions.
inline constexpr const char* ANLPromotionFieldId = "id";
inline constexpr const char* ANLPromotionFieldName = "nm";
inline constexpr const char* ANLPromotionFieldCreative = "cr";
inline constexpr const char* ANLPromotionFieldPosition = "ps";
inline constexpr const char* ANLFieldPromotionAction = "&promoa";
inline constexpr const char* ANLPromotionActionView = "view";
inline constexpr const char* ANLPromotionActionClick = "click";

class ANLEcommerceFields {
public:
    ANLEcommerceFields() = delete;
    // "&pr" + index + suffix without its "&"; "&pr" + index without a suffix.
    static std::string productFieldForIndex(uint64_t index, std::optional<std::string_view> suffix);
    // "&il" + index.
    static std::string impressionListForIndex(uint64_t index);
    // list prefix + "pi" + index + suffix without its "&".
    static std::string productImpressionForList(std::string_view listPrefix, uint64_t index, std::string_view suffix);
    // "&promo" + index + suffix without its "&".
    static std::string promotionForIndex(uint64_t index, std::string_view suffix);
    static std::string stripAmpersandIfPresent(std::string_view text);
};
