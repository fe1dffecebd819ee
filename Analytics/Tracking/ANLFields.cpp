/*
 * Appends the decimal index to a fixed prefix without a range check, so 0 gives "&cd0".
 */
#include "Analytics/Tracking/ANLFields.h"

std::string ANLFields::contentGroupForIndex(uint64_t index) { return "&cg" + std::to_string(index); }
std::string ANLFields::customDimensionForIndex(uint64_t index) { return "&cd" + std::to_string(index); }
std::string ANLFields::customMetricForIndex(uint64_t index) { return "&cm" + std::to_string(index); }
