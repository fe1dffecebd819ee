#pragma once
// Classification of float ranges: the engine's processing contract allows only
// finite, normal (or zero) values, and amplitudes may not be negative.

#include <span>

namespace VFX::Math {

enum class ValueKind { Samples, Amplitudes };

// Null when every value is acceptable; otherwise "NaN value found", "Infinite
// value found", "Negative value found" (amplitudes only) or "Denormalised value
// found", chosen in that order when several occur.
const char* findInvalidValue(std::span<const float> values, ValueKind kind = ValueKind::Samples);

// Stops the process with the message above when the range breaks the contract.
void checkValues(std::span<const float> values, ValueKind kind = ValueKind::Samples);

} // namespace VFX::Math
