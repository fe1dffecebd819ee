#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Directories.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

#include <cstdlib>

namespace platform {

UserDefaults& UserDefaults::standard() {
    static UserDefaults* defaults = [] {
        auto* created = new UserDefaults(Directories::preferences() + "/defaults.plist");
        std::atexit([] { standard().synchronize(); });
        return created;
    }();
    return *defaults;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {
    std::optional<std::string> problem;
    {
        platform::MutexLock guard(lock_);
        problem = load();
    }
    if (problem)
        Log::write(*problem);
}

std::optional<std::string> UserDefaults::load() {
    if (!FileManager::fileExists(path_))
        return std::nullopt;
    ErrorPtr error;
    auto data = FileManager::contents(path_, &error);
    Value loaded = data ? PropertyList::read(*data, nullptr, &error) : Value();
    if (loaded.isDictionary()) {
        values_ = loaded;
        return std::nullopt;
    }
    FileManager::removeItem(path_ + ".corrupt");
    FileManager::moveItem(path_, path_ + ".corrupt");
    return "UserDefaults: cannot read " + path_ + (error ? ": " + error->localizedDescription() : "") +
           "; keeping it as " + path_ + ".corrupt";
}

Value UserDefaults::object(const std::string& key) const {
    platform::MutexLock guard(lock_);
    Value value = values_[key];
    if (value.isNil())
        value = registered_[key];
    return value.deepCopy();
}

std::string UserDefaults::string(const std::string& key) const {
    const Value value = object(key);
    return value.isNumber() ? value.description() : value.stringOr();
}

int64_t UserDefaults::integer(const std::string& key) const {
    return object(key).integerValue();
}
double UserDefaults::real(const std::string& key) const {
    return object(key).doubleValue();
}
bool UserDefaults::boolean(const std::string& key) const {
    return object(key).boolValue();
}

void UserDefaults::set(const std::string& key, const Value& value) {
    if (!value.isNil() && !PropertyList::write(Value::makeArray({value}), PropertyList::Format::Binary)) {
        Exception::raise(kInvalidArgumentException, "Attempt to store a non-property-list value for key " +
                                                        key + ": " + value.description());
    }
    platform::MutexLock guard(lock_);
    values_.set(key, value.deepCopy());
    dirty_ = true;
}

void UserDefaults::registerDefaults(const Value& dictionary) {
    auto entries = dictionary.asDictionary();
    if (!entries)
        return;
    platform::MutexLock guard(lock_);
    for (const auto& [key, value] : *entries)
        registered_.set(key, value.deepCopy());
}

Value UserDefaults::dictionaryRepresentation() const {
    platform::MutexLock guard(lock_);
    Value merged = registered_.deepCopy();
    for (const auto& [key, value] : *values_.asDictionary())
        merged.set(key, value.deepCopy());
    return merged;
}

bool UserDefaults::synchronize() {
    std::optional<std::string> readProblem, writeProblem;
    {
        platform::MutexLock guard(lock_);
        if (dirty_)
            writeProblem = save();
        else
            readProblem = load();
    }
    if (readProblem)
        Log::write(*readProblem);
    if (writeProblem)
        Log::write(*writeProblem);
    return !writeProblem;
}

std::optional<std::string> UserDefaults::save() {
    auto data = PropertyList::write(values_, PropertyList::Format::XML);
    const size_t slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0)
        FileManager::createDirectory(path_.substr(0, slash), true);
    ErrorPtr error;
    if (!data || !FileManager::writeAtomically(path_, *data, &error, 0600))
        return "UserDefaults: cannot write " + path_ + (error ? ": " + error->localizedDescription() : "");
    dirty_ = false;
    return std::nullopt;
}

} // namespace platform
