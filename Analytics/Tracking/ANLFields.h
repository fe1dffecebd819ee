/*
 * Gives parameter names as string constants, with the values of the hit type and a class that
 * builds numbered names. Constants and functions share one flat set of names: some fixed names are
 * also the prefixes that the functions extend with a number. The constants are inline constexpr,
 * so many source files can include them without duplicate definitions. They are character
 * pointers, so == between two of them compares addresses; compare them as strings.
 */
#pragma once
// Wire names of hit parameters (the measurement-protocol keys) and the indexed
// names for content groups, custom dimensions and custom metrics.

#include <cstdint>
#include <string>

// Hit and tracker parameters.
inline constexpr const char* ANLFieldHitType = "&t";
inline constexpr const char* ANLFieldProtocolVersion = "&v";
inline constexpr const char* ANLFieldTrackingId = "&tid";
inline constexpr const char* ANLFieldClientId = "&cid";
inline constexpr const char* ANLFieldDataSource = "&ds";
// The underscore is part of the name, which keeps it apart from "&v", the protocol version.
inline constexpr const char* ANLFieldSdkVersion = "&_v";
inline constexpr const char* ANLFieldAnonymizeIp = "&aip";
inline constexpr const char* ANLFieldSessionControl = "&sc";
inline constexpr const char* ANLFieldDeviceModelVersion = "&dm";
inline constexpr const char* ANLFieldScreenResolution = "&sr";
inline constexpr const char* ANLFieldLanguage = "&ul";
inline constexpr const char* ANLFieldNonInteraction = "&ni";
// Bare "&cd" is the screen name, while customDimensionForIndex(1) gives "&cd1"; a test for the
// prefix alone would mix the two.
inline constexpr const char* ANLFieldScreenName = "&cd";
inline constexpr const char* ANLFieldAdUnitId = "&a";
inline constexpr const char* ANLFieldAppName = "&an";
inline constexpr const char* ANLFieldAppVersion = "&av";
// One letter separates the app's id, "&aid", from its installer's, "&aiid".
inline constexpr const char* ANLFieldAppId = "&aid";
inline constexpr const char* ANLFieldAppInstallerId = "&aiid";
inline constexpr const char* ANLFieldUserId = "&uid";
inline constexpr const char* ANLFieldEventCategory = "&ec";
inline constexpr const char* ANLFieldEventAction = "&ea";
inline constexpr const char* ANLFieldEventLabel = "&el";
inline constexpr const char* ANLFieldEventValue = "&ev";
inline constexpr const char* ANLFieldSocialNetwork = "&sn";
inline constexpr const char* ANLFieldSocialAction = "&sa";
inline constexpr const char* ANLFieldSocialTarget = "&st";
// The transaction names equal the matching product-action constants in ANLEcommerceFields.h, so a
// change here must be made there too.
inline constexpr const char* ANLFieldTransactionId = "&ti";
inline constexpr const char* ANLFieldTransactionAffiliation = "&ta";
inline constexpr const char* ANLFieldTransactionRevenue = "&tr";
inline constexpr const char* ANLFieldTransactionShipping = "&ts";
inline constexpr const char* ANLFieldTransactionTax = "&tt";
inline constexpr const char* ANLFieldCurrencyCode = "&cu";
// The item codes do not follow the constants' wording: the SKU is "&ic" and the category is "&iv".
inline constexpr const char* ANLFieldItemPrice = "&ip";
inline constexpr const char* ANLFieldItemQuantity = "&iq";
inline constexpr const char* ANLFieldItemSku = "&ic";
inline constexpr const char* ANLFieldItemName = "&in";
inline constexpr const char* ANLFieldItemCategory = "&iv";
inline constexpr const char* ANLFieldCampaignSource = "&cs";
// Also the prefix of the custom metrics: "&cm" is the campaign medium, "&cm1" the first metric.
inline constexpr const char* ANLFieldCampaignMedium = "&cm";
inline constexpr const char* ANLFieldCampaignName = "&cn";
inline constexpr const char* ANLFieldCampaignKeyword = "&ck";
// No clash with the product coupon suffix "cc", which productFieldForIndex() turns into a name
// such as "&pr1cc".
inline constexpr const char* ANLFieldCampaignContent = "&cc";
inline constexpr const char* ANLFieldCampaignId = "&ci";
inline constexpr const char* ANLFieldAdNetworkClickId = "&aclid";
inline constexpr const char* ANLFieldAdNetworkId = "&anid";
inline constexpr const char* ANLFieldGclid = "&gclid";
inline constexpr const char* ANLFieldDclid = "&dclid";
inline constexpr const char* ANLFieldGmobT = "&gmob_t";
inline constexpr const char* ANLFieldTimingCategory = "&utc";
// "&utv" is the timing variable; the measured value goes under "&utt".
inline constexpr const char* ANLFieldTimingVar = "&utv";
inline constexpr const char* ANLFieldTimingValue = "&utt";
inline constexpr const char* ANLFieldTimingLabel = "&utl";
inline constexpr const char* ANLFieldExDescription = "&exd";
inline constexpr const char* ANLFieldExFatal = "&exf";
inline constexpr const char* ANLFieldSampleRate = "&sf";
inline constexpr const char* ANLFieldIdfa = "&idfa";
inline constexpr const char* ANLFieldAdTargetingEnabled = "&ate";
inline constexpr const char* ANLFieldQueueTime = "&qt";
inline constexpr const char* ANLFieldCacheBuster = "&z";
inline constexpr const char* ANLFieldUsage = "&_u";
inline constexpr const char* ANLFieldHitTime = "&ht";
inline constexpr const char* ANLFieldHitSequence = "&_s";
inline constexpr const char* ANLFieldIdfaChangeCount = "&_crc";
// Not wire names: "0" sends the hit over plain HTTP; the SDK version stored with a hit.
inline constexpr const char* ANLFieldUseSecure = "useSecure";
inline constexpr const char* ANLFieldAnlVersion = "anlVersion";

// Values of "&t".
inline constexpr const char* ANLHitTypeAppView = "appview";
// A separate text from "appview", so a comparison with one does not match the other.
inline constexpr const char* ANLHitTypeScreenView = "screenview";
inline constexpr const char* ANLHitTypeEvent = "event";
inline constexpr const char* ANLHitTypeSocial = "social";
inline constexpr const char* ANLHitTypeTransaction = "transaction";
inline constexpr const char* ANLHitTypeItem = "item";
inline constexpr const char* ANLHitTypeException = "exception";
inline constexpr const char* ANLHitTypeTiming = "timing";
inline constexpr const char* ANLHitTypeData = "data";

// Builds the numbered names on request; the index is not checked, and the deleted constructor
// leaves only static use.
class ANLFields {
public:
    ANLFields() = delete;
    static std::string contentGroupForIndex(uint64_t index);  // "&cg" + index
    static std::string customDimensionForIndex(uint64_t index); // "&cd" + index
    static std::string customMetricForIndex(uint64_t index);  // "&cm" + index
};
