#pragma once
// The object models of the two hit stores, built in code from description
// dictionaries: the current one (entity ANLHit: "timestamp", "parameters",
// the latter in ANLHitParametersCoder's stored form) and the old one
// (ANLProperty: "name", "string", "number", "anlVersion"; ANLHit:
// "timestamp", "parametersData", "dispatchUrl", "anlVersion").

#include "platform/foundation/Value.h"
#include "platform/store/ObjectModel.h"

class ANLCoreDataUtil {
public:
    ANLCoreDataUtil() = delete;

    static platform::Value modelDescription();
    static platform::Value oldModelDescription();
    // Built once per process.
    static platform::ObjectModelPtr model();
    static platform::ObjectModelPtr oldModel();
};
