#pragma once
// "_hsh": the digest of "arg0" ("input_format" "text" or "base16") under
// "algorithm" ("MD5", "SHA-1", "SHA-256", "SHA-384", "SHA-512"; default
// "MD5"), as upper-case hexadecimal text.

#include "TagManager/Runtime/TAGFunctionCallImplementation.h"
#include "platform/foundation/Data.h"

#include <map>
#include <memory>
#include <string>

class TAGHashAlgorithm {
public:
    virtual ~TAGHashAlgorithm() = default;
    virtual platform::Data hashData(const platform::Data& data) const = 0;
};

using TAGHashAlgorithms = std::map<std::string, std::shared_ptr<const TAGHashAlgorithm>>;

class TAGHashMacro final : public TAGFunctionCallImplementation {
public:
    static constexpr const char* kFunctionId = "_hsh";
    static constexpr const char* kArg0Key = "arg0";
    static constexpr const char* kAlgorithmKey = "algorithm";
    static constexpr const char* kInputFormatKey = "input_format";

    TAGHashMacro();
    bool isCacheable() const override { return true; }
    TAGPValuePtr evaluate(const TAGParameters& parameters) const override;

    // An unknown name (the match is exact) throws "NoSuchAlgorithmException".
    platform::Data hash(const platform::Data& data, const std::string& algorithm) const;
    const TAGHashAlgorithms& hashAlgorithms() const { return algorithms_; }
    void setHashAlgorithms(TAGHashAlgorithms algorithms) { algorithms_ = std::move(algorithms); }

private:
    TAGHashAlgorithms algorithms_;
};
