#pragma once
// The advertising identifier and tracking flag for the macros. This system
// has no identifier of its own: an access registered with the analytics
// layer's registry (ANLAdIdAccess) answers when present; without one the
// identifier is empty and tracking is off.

#include <string>

class TAGAdIdAccess {
public:
    TAGAdIdAccess() = delete;

    static std::string retrieveId();
    static bool retrieveTrackingFlag();
};
