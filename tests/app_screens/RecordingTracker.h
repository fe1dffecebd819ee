#pragma once
// An analytics tracker that keeps every hit the application's analytics
// wrapper sends, so screen tests can check what was reported.
#include "Analytics/Tracking/ANLTracker.h"

#include <optional>
#include <string>
#include <vector>

class RecordingTracker : public ANLTracker {
public:
    void set(const std::string&, const std::optional<std::string>&) override {}
    std::optional<std::string> get(const std::string&) override { return std::nullopt; }
    void send(const ANLParameters& parameters) override { hits.push_back(parameters); }
    std::string name() const override { return "recording"; }
    bool allowIDFACollection() const override { return false; }
    void setAllowIDFACollection(bool) override {}
    std::vector<ANLParameters> hits;
};
