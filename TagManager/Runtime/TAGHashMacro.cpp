/*
 * Turns a parameter into bytes, digests them with the algorithm looked up by name and returns the
 * digest as base16 text. The constructor fills the name table, and setHashAlgorithms replaces it
 * whole, so hash finds just what the table holds at that time. Undecodable input, an unknown
 * format or a failing digest is logged and answered with the shared default value.
 */
#include "TagManager/Runtime/TAGHashMacro.h"

#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Util/TAGBase16.h"
#include "TagManager/Util/TAGLog.h"
#include "platform/foundation/Exception.h"
#include "platform/security/Digest.h"

using platform::Data;

namespace {

// Binds one platform algorithm to the interface, so one class serves all five table entries; it
// keeps nothing between calls.
class DigestHashAlgorithm final : public TAGHashAlgorithm {
public:
    explicit DigestHashAlgorithm(platform::DigestAlgorithm algorithm) : algorithm_(algorithm) {}
    Data hashData(const Data& data) const override { return platform::Digest::compute(algorithm_, data); }

private:
    platform::DigestAlgorithm algorithm_;
};

} // namespace

TAGHashMacro::TAGHashMacro() : TAGFunctionCallImplementation(kFunctionId, {kArg0Key}) {
    using platform::DigestAlgorithm;
    for (auto [name, algorithm] : {std::pair{"MD5", DigestAlgorithm::MD5}, std::pair{"SHA-1", DigestAlgorithm::SHA1},
                                   std::pair{"SHA-256", DigestAlgorithm::SHA256},
                                   std::pair{"SHA-384", DigestAlgorithm::SHA384},
                                   std::pair{"SHA-512", DigestAlgorithm::SHA512}})
        algorithms_[name] = std::make_shared<DigestHashAlgorithm>(algorithm);
}

Data TAGHashMacro::hash(const Data& data, const std::string& algorithm) const {
    auto found = algorithms_.find(algorithm);
    // The raise throws, which keeps the line below from dereferencing end().
    if (found == algorithms_.end()) platform::Exception::raise("NoSuchAlgorithmException", "Unknown algorithm" + algorithm);
    return found->second->hashData(data);
}

TAGPValuePtr TAGHashMacro::evaluate(const TAGParameters& parameters) const {
    auto arg0 = parameter(parameters, kArg0Key);
    // An argument that is already the default value is passed on as such instead of having its
    // text hashed.
    if (TAGTypes::isDefaultValue(arg0)) return TAGTypes::defaultValue();
    auto input = TAGTypes::valueToString(arg0).value_or("");
    auto algorithm = textParameter(parameters, kAlgorithmKey, "MD5");
    // The fallback serves an absent parameter only: a format that is present but has no text comes
    // back as "" and ends in the unknown-format branch.
    auto inputFormat = textParameter(parameters, kInputFormatKey, "text");
    Data bytes;
    if (inputFormat == "text") {
        bytes = platform::dataFromString(input);
    } else if (inputFormat == "base16") {
        try {
            bytes = TAGBase16::decode(input);
        } catch (const platform::Exception&) {
            TAGLog::error("Hash: invalid input: " + input);
            return TAGTypes::defaultValue();
        }
    } else {
        TAGLog::error("Hash: unknown input format: " + inputFormat);
        return TAGTypes::defaultValue();
    }
    // Covers both the unknown name raised by hash and an exception from the digest itself.
    try {
        return TAGTypes::objectToValue(platform::Value(TAGBase16::encode(hash(bytes, algorithm))));
    } catch (const platform::Exception&) {
        TAGLog::error("Hash error. Algorithm: " + algorithm);
        return TAGTypes::defaultValue();
    }
}
