#pragma once
// Optional access to the device's advertising identifier. Nothing provides one
// by default; a component that can read it registers itself here, and only
// then do hits carry "&idfa" and "&ate" (and only for trackers that allow it).

#include <memory>
#include <optional>
#include <string>

class ANLAdIdAccess {
public:
    virtual ~ANLAdIdAccess() = default;
    virtual std::optional<std::string> retrieveId() = 0;
    virtual bool retrieveTrackingFlag() = 0;

    // The registered access, or null. Registering null removes it.
    static std::shared_ptr<ANLAdIdAccess> registered();
    static void registerAccess(std::shared_ptr<ANLAdIdAccess> access);
};
