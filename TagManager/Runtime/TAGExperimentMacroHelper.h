#pragma once
// Applies the experiment part of a container's supplementals to the data
// layer: clears keys, pushes fixed maps and draws random experiment values
// (optionally keeping a current value in range, optionally with a lifetime).
//
// Ranges are kept as the service defines them: the bounds are read as signed
// 32-bit numbers, a drawn value lies in [min, max) while a retained one may
// equal max.

#include "TagManager/Format/TAGPValueFwd.h"
#include "platform/foundation/Value.h"

#include <memory>

class TAGDataLayer;

class TAGExperimentMacroHelper {
public:
    TAGExperimentMacroHelper() = delete;

    static void handleExperimentSupplemental(TAGDataLayer& dataLayer, const tagp::TAGPSupplemental& supplemental);
    static void clearKeys(TAGDataLayer& dataLayer, const tagp::TAGPAnlExperimentSupplemental& experiment);
    static void pushValues(TAGDataLayer& dataLayer, const tagp::TAGPAnlExperimentSupplemental& experiment);
    static void setRandomValues(TAGDataLayer& dataLayer, const tagp::TAGPAnlExperimentSupplemental& experiment);
    // The value's plain map, or nil (with a warning) for anything else.
    static platform::Value valueToMap(const tagp::TAGPValue& value);
};
