#pragma once
// Base of every reference-counted object that can travel inside a Value
// (errors, models, cache entries, parser nodes ...). Objects are held by
// std::shared_ptr and compared by identity unless a subclass says otherwise.

#include <memory>
#include <string>

namespace platform {

class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;

    // Human-readable text form, used in logs and wherever a value's text form
    // is needed. The default names the object by its address.
    virtual std::string description() const;

    // Value equality; the default is identity.
    virtual bool isEqual(const Object& other) const { return this == &other; }
};

using ObjectPtr = std::shared_ptr<Object>;

} // namespace platform
