#pragma once
// What an application sends hits through: sticky parameters set once, and
// hits sent as parameter maps (usually from ANLDictionaryBuilder::build()).

#include "Analytics/Tracking/ANLParameters.h"

#include <optional>
#include <string>

class ANLTracker {
public:
    virtual ~ANLTracker() = default;
    // Stores a parameter for every later hit; no value stores the null placeholder.
    virtual void set(const std::string& name, const std::optional<std::string>& value) = 0;
    // The stored parameter when it is a string.
    virtual std::optional<std::string> get(const std::string& name) = 0;
    // Queues one hit: the sticky parameters overlaid with these.
    virtual void send(const ANLParameters& parameters) = 0;
    virtual std::string name() const = 0;
    virtual bool allowIDFACollection() const = 0;
    virtual void setAllowIDFACollection(bool allow) = 0;
};
