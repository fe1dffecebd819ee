/*
 * Prints a level in %g form and compares by exact float value; an object that is not a LevelNumber
 * compares unequal.
 */
#include "app/audio/LevelNumber.h"

#include <cstdio>

namespace app {

std::string LevelNumber::description() const {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value_));
    return text;
}

bool LevelNumber::isEqual(const platform::Object& other) const {
    const auto* number = dynamic_cast<const LevelNumber*>(&other);
    return number && number->value_ == value_;
}

} // namespace app
