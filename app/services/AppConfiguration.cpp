/*
 * Looks settings up by key, with the process environment taking precedence over a property-list
 * dictionary. The dictionary behind shared() is loaded on its first call and kept for the process,
 * while the environment is asked again at each lookup.
 */
#include "app/services/AppConfiguration.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

// Anything but a dictionary is replaced by an empty one, so the lookups can index values_ without
// checking its type.
AppConfiguration::AppConfiguration(platform::Value values)
    : values_(values.isDictionary() ? std::move(values) : platform::Value::makeDictionary()) {}

AppConfiguration AppConfiguration::fromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return AppConfiguration();
    const platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    platform::ErrorPtr error;
    platform::Value values = platform::PropertyList::read(bytes, nullptr, &error);
    // A wrong file is only logged here; the constructor then swaps the value for an empty
    // dictionary.
    if (!values.isDictionary()) {
        platform::Log::write("configuration: " + path + " is not a dictionary" +
                             (error ? ": " + error->localizedDescription() : std::string()));
    }
    return AppConfiguration(std::move(values));
}

const AppConfiguration& AppConfiguration::shared() {
    static const AppConfiguration* configuration = [] {
        std::optional<std::string> path = platform::Bundle::main().pathForResource(kResourceName, "plist");
        return new AppConfiguration(path ? fromFile(*path) : AppConfiguration());
    }();
    return *configuration;
}

std::optional<std::string> AppConfiguration::string(const std::string& key) const {
    // A variable that is set but empty still counts: it hides the file's value, and the overload
    // with a fallback returns the empty text instead of the fallback.
    if (const char* overridden = std::getenv((kEnvironmentPrefix + key).c_str())) return std::string(overridden);
    const platform::Value value = values_[key];
    if (const std::string* text = value.asString()) return *text;
    if (value.isNumber()) return value.description();
    return std::nullopt;
}

std::optional<platform::Value> AppConfiguration::value(const std::string& key) const {
    if (const char* overridden = std::getenv((kEnvironmentPrefix + key).c_str())) return platform::Value(std::string(overridden));
    platform::Value found = values_[key];
    if (found.isNil()) return std::nullopt;
    return found;
}
