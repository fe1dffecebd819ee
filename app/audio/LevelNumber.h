#pragma once
// A metering level as a number object: the object of the "AudioLevel"
// notification, which the speech bubble reads.

#include "platform/foundation/Object.h"

namespace app {

class LevelNumber : public platform::Object {
public:
    explicit LevelNumber(float value) : value_(value) {}
    float floatValue() const { return value_; }
    std::string description() const override;
    bool isEqual(const platform::Object& other) const override;

private:
    float value_;
};

} // namespace app
