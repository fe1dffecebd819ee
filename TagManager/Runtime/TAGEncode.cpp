/*
 * Converts text between encodings in two steps: the input format turns the argument into bytes,
 * then the output format turns those bytes into text. With the default formats "hi" becomes the
 * bytes 68 69 and then "6869"; with base64 output it becomes "aGk=", or "aGk" without padding.
 * Missing or empty input, an unknown format and undecodable input all give the default value.
 */
#include "TagManager/Runtime/TAGEncode.h"

#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Util/TAGBase16.h"
#include "TagManager/Util/TAGBase64Encoder.h"
#include "TagManager/Util/TAGLog.h"
#include "platform/foundation/Exception.h"

#include <optional>

using platform::Data;
using platform::Value;

TAGEncode::TAGEncode() : TAGFunctionCallImplementation(kFunctionId, {kArg0Key}) {}

TAGPValuePtr TAGEncode::evaluate(const TAGParameters& parameters) const {
    auto input = TAGTypes::valueToString(parameter(parameters, kArg0Key)).value_or("");
    // Empty input ends here, before the formats are read, so an unknown format name is not logged
    // for it.
    if (input.empty()) return TAGTypes::defaultValue();
    auto inputFormat = textParameter(parameters, kInputFormatKey, "text");
    auto outputFormat = textParameter(parameters, kOutputFormatKey, "base16");
    bool noPadding = false;
    // One flag serves both directions: it goes to the base64 decoders and encoders alike, while
    // text and base16 ignore it.
    if (auto flag = parameter(parameters, kNoPaddingKey)) noPadding = TAGTypes::valueToBoolean(flag).value_or(false);

    std::optional<Data> bytes;
    try {
        if (inputFormat == "text") {
            bytes = platform::dataFromString(input);
        } else if (inputFormat == "base16") {
            bytes = TAGBase16::decode(input);
        } else if (inputFormat == "base64") {
            bytes = TAGBase64Encoder::decode(input, noPadding);
        } else if (inputFormat == "base64url") {
            bytes = TAGBase64Encoder::decodeWebSafe(input, noPadding);
        } else {
            TAGLog::error("Encode: unknown input format: " + inputFormat);
            return TAGTypes::defaultValue();
        }
    } catch (const platform::Exception&) {
        // A decoder's exception becomes the empty state, so the single check below handles it.
        bytes.reset();
    }
    // Text that does not decode is a failure, not an empty success.
    if (!bytes) {
        TAGLog::error("Encode: invalid input: " + input);
        return TAGTypes::defaultValue();
    }

    std::string output;
    if (outputFormat == "base16") {
        output = TAGBase16::encode(*bytes);
    } else if (outputFormat == "base64") {
        output = TAGBase64Encoder::encode(*bytes, noPadding);
    } else if (outputFormat == "base64url") {
        output = TAGBase64Encoder::encodeWebSafe(*bytes, noPadding);
    } else {
        // Reached only once the input has decoded; if both are wrong, just the input error is
        // logged.
        TAGLog::error("Encode: unknown output format: " + outputFormat);
        return TAGTypes::defaultValue();
    }
    return TAGTypes::objectToValue(Value(output));
}
