#pragma once
// Compares hit parameters with expectations written as name -> text, where no
// text stands for the null placeholder.

#include "Analytics/Tracking/ANLParameters.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

using ExpectedHit = std::map<std::string, std::optional<std::string>>;

inline ExpectedHit describeHit(const ANLParameters& hit) {
    ExpectedHit out;
    for (const auto& [name, value] : hit) {
        out[name] = value.isNull() ? std::nullopt : std::optional<std::string>(value.description());
    }
    return out;
}

inline std::optional<std::string> hitText(const ANLParameters& hit, const std::string& name) {
    auto found = hit.find(name);
    if (found == hit.end() || !found->second.isString()) return std::nullopt;
    return *found->second.asString();
}
