#pragma once
// "_enc": re-encodes "arg0" from "input_format" ("text", "base16", "base64",
// "base64url"; default "text") to "output_format" ("base16", "base64",
// "base64url"; default "base16"), padding unless "no_padding" is true. Input
// that does not decode is logged and gives the default value.

#include "TagManager/Runtime/TAGFunctionCallImplementation.h"

class TAGEncode final : public TAGFunctionCallImplementation {
public:
    static constexpr const char* kFunctionId = "_enc";
    static constexpr const char* kArg0Key = "arg0";
    static constexpr const char* kNoPaddingKey = "no_padding";
    static constexpr const char* kInputFormatKey = "input_format";
    static constexpr const char* kOutputFormatKey = "output_format";

    TAGEncode();
    bool isCacheable() const override { return true; }
    TAGPValuePtr evaluate(const TAGParameters& parameters) const override;
};
