#pragma once
// Forward declarations of the container-format messages. Their generated
// definitions are included only by the tag manager's own sources (and by
// code that builds or inspects messages field by field).

#include <memory>

namespace tagp {
class TAGPValue;
class TAGPResource;
class TAGPSupplemental;
class TAGPAnlExperimentSupplemental;
} // namespace tagp

// Container values are shared and never changed once built; the typed
// defaults are recognised by pointer identity.
using TAGPValuePtr = std::shared_ptr<const tagp::TAGPValue>;

// The value types of a TAGPValue.
enum TAGPValueType : int {
    kTAGPValueString = 1,
    kTAGPValueList = 2,
    kTAGPValueMap = 3,
    kTAGPValueMacroReference = 4,
    kTAGPValueFunctionId = 5,
    kTAGPValueInteger = 6,
    kTAGPValueTemplate = 7,
    kTAGPValueBoolean = 8,
    kTAGPValueTagReference = 9,
};
