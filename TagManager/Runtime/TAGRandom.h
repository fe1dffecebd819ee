#pragma once
// "_r": a random integer from "min" (default 0) to "max" (default
// 2147483647). Both bounds must be given, be numbers and be in order, or the
// defaults stand. Below a range of 2^32 the draw excludes max; at or above it
// max can be drawn, as the service defines.

#include "TagManager/Runtime/TAGFunctionCallImplementation.h"

class TAGRandom final : public TAGFunctionCallImplementation {
public:
    static constexpr const char* kFunctionId = "_r";
    static constexpr const char* kMinKey = "min";
    static constexpr const char* kMaxKey = "max";

    TAGRandom();
    bool isCacheable() const override { return false; }
    TAGPValuePtr evaluate(const TAGParameters& parameters) const override;
};
