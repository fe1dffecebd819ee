#pragma once
// Equality and hash of container values. Equality is field by field; the
// hash reads only fields that equality compares and deliberately leaves out
// the type, so a List of a and b hashes like a Map from a to b.

#include "TagManager/Format/TAGPValueFwd.h"

#include <cstdint>

uint32_t TAGValueHash(const tagp::TAGPValue& value);
bool TAGValueEquals(const tagp::TAGPValue& a, const tagp::TAGPValue& b);
