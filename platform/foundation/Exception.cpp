/*
 * Builds the misuse exception with a dictionary of its own, empty when none was given, and throws
 * it by value from raise, so a handler can catch it as Exception or std::exception.
 */
#include "platform/foundation/Exception.h"

namespace platform {

Exception::Exception(std::string name, std::string reason, Value userInfo)
    : name_(std::move(name)), reason_(std::move(reason)) {
    auto entries = userInfo.asDictionary();
    userInfo_ = entries ? Value::makeDictionary(*entries) : Value::makeDictionary();
}

void Exception::raise(std::string name, std::string reason, Value userInfo) {
    throw Exception(std::move(name), std::move(reason), std::move(userInfo));
}

std::string Exception::description() const {
    return name_ + ": " + reason_;
}

} // namespace platform
