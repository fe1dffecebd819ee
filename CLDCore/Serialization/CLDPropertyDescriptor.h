#pragma once
// One entry of a model class's property table: the name, the type encoding,
// read-only, weak and storage facts, and the getter and setter that reach the
// C++ member. CLDPropertyTraits derive the type, getter and setter from a
// member pointer, so a table entry is one line:
//
//   c.property("name", &Person::name, "String");   // platform::Value member
//   c.property("age", &Person::age);                 // int64_t member ("q")
//   c.property("owner", &Person::owner);             // std::weak_ptr<Person> ("@", weak)
//
// Object properties are held as platform::Value (nil for none) or as shared or
// weak pointers to Objects; scalar properties (integers, enumerations,
// booleans, reals) are boxed as numbers and unboxed on setting, refusing nil.

#include "platform/foundation/Exception.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

class CLDMapModel;

struct CLDPropertyDescriptor {
    std::string name;
    // "@", "@\"ClassName\"", "q", "i", "B", "d" ...
    std::string typeEncoding;
    bool readOnly = false;
    bool weak = false;
    bool copy = false;
    // False for a computed property (no storage of its own).
    bool hasStorage = true;
    std::function<platform::Value(const CLDMapModel&)> getter;
    // Throws platform::Exception when the value cannot be stored.
    std::function<void(CLDMapModel&, const platform::Value&)> setter;

    // The attribute text the property parser reads ("T@\"String\",C,N,V_name").
    std::string attributeString() const;

    CLDPropertyDescriptor& asReadOnly() { return readOnly = true, *this; }
    CLDPropertyDescriptor& asCopy() { return copy = true, *this; }
};

// Raised when a value cannot be stored in a property (becomes the model error).
[[noreturn]] void cldmap_raiseCannotSet(const std::string& key, const platform::Value& value,
                                        const char* why);

// The number (a boolean, an integer, a whole real, or text read as the whole
// number it starts with) for an integer property whose type's largest value
// is `maximum` (a signed type's smallest is -maximum - 1). A number outside
// that range, or a real that is not whole, raises as cldmap_raiseCannotSet
// does: it would be stored wrapped or cut otherwise.
int64_t cldmap_signedIntegerInRange(const std::string& key, const platform::Value& value, int64_t maximum);
uint64_t cldmap_unsignedIntegerInRange(const std::string& key, const platform::Value& value, uint64_t maximum);

template <class T, class Enable = void> struct CLDPropertyTraits;

template <> struct CLDPropertyTraits<platform::Value> {
    static std::string typeEncoding(const std::string& className) {
        return className.empty() ? "@" : "@\"" + className + "\"";
    }
    static constexpr bool weak = false;
    static platform::Value box(const platform::Value& v) { return v; }
    static platform::Value unbox(const std::string&, const platform::Value& v) { return v; }
};

// Integers, enumerations and booleans.
template <class T> struct CLDPropertyTraits<T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>> {
    using Underlying =
        typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
    static std::string typeEncoding(const std::string&) {
        if constexpr (std::is_same_v<Underlying, bool>)
            return "B";
        constexpr bool isSigned = std::is_signed_v<Underlying>;
        switch (sizeof(Underlying)) {
        case 1:
            return isSigned ? "c" : "C";
        case 2:
            return isSigned ? "s" : "S";
        case 4:
            return isSigned ? "i" : "I";
        default:
            return isSigned ? "q" : "Q";
        }
    }
    static constexpr bool weak = false;
    static platform::Value box(T v) {
        if constexpr (std::is_same_v<Underlying, bool>)
            return platform::Value(static_cast<bool>(v));
        else
            return platform::Value(static_cast<int64_t>(static_cast<Underlying>(v)));
    }
    static T unbox(const std::string& key, const platform::Value& v) {
        if (!v.isNumber() && !v.isString())
            cldmap_raiseCannotSet(key, v, "a scalar property needs a number");
        using Limits = std::numeric_limits<Underlying>;
        if constexpr (std::is_same_v<Underlying, bool>)
            return static_cast<T>(v.boolValue());
        else if constexpr (std::is_signed_v<Underlying>)
            return static_cast<T>(
                static_cast<Underlying>(cldmap_signedIntegerInRange(key, v, Limits::max())));
        else
            return static_cast<T>(static_cast<Underlying>(cldmap_unsignedIntegerInRange(key, v, Limits::max())));
    }
};

template <class T> struct CLDPropertyTraits<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static std::string typeEncoding(const std::string&) { return sizeof(T) == sizeof(float) ? "f" : "d"; }
    static constexpr bool weak = false;
    static platform::Value box(T v) { return platform::Value(static_cast<double>(v)); }
    static T unbox(const std::string& key, const platform::Value& v) {
        if (!v.isNumber() && !v.isString())
            cldmap_raiseCannotSet(key, v, "a scalar property needs a number");
        return static_cast<T>(v.doubleValue());
    }
};

template <class T> struct CLDPropertyTraits<std::shared_ptr<T>> {
    static std::string typeEncoding(const std::string& className) {
        return className.empty() ? "@" : "@\"" + className + "\"";
    }
    static constexpr bool weak = false;
    static platform::Value box(const std::shared_ptr<T>& v) {
        return v ? platform::Value(v) : platform::Value();
    }
    static std::shared_ptr<T> unbox(const std::string& key, const platform::Value& v) {
        if (v.isNil())
            return nullptr;
        auto object = v.as<T>();
        if (!object)
            cldmap_raiseCannotSet(key, v, "the value is not of the property's class");
        return object;
    }
};

template <class T> struct CLDPropertyTraits<std::weak_ptr<T>> : CLDPropertyTraits<std::shared_ptr<T>> {
    static constexpr bool weak = true;
    static platform::Value box(const std::weak_ptr<T>& v) {
        return CLDPropertyTraits<std::shared_ptr<T>>::box(v.lock());
    }
};

// The table entry of a platform::Value member, reached through the model
// base: one accessor pair serves the value properties of every class, which
// keeps the code of classes with many such properties small.
CLDPropertyDescriptor cldmap_valueProperty(std::string name, platform::Value CLDMapModel::*member,
                                           const std::string& className);

// A table entry for a member of `Model`.
template <class Model, class Member>
CLDPropertyDescriptor cldmap_property(std::string name, Member Model::*member,
                                      const std::string& className = {}) {
    using Traits = CLDPropertyTraits<Member>;
    CLDPropertyDescriptor property;
    property.typeEncoding = Traits::typeEncoding(className);
    property.weak = Traits::weak;
    property.getter = [member](const CLDMapModel& model) {
        return Traits::box(static_cast<const Model&>(model).*member);
    };
    // Object properties take nil; scalars cannot hold it.
    constexpr bool takesNil = std::is_same_v<Member, platform::Value> || Traits::weak ||
                              std::is_constructible_v<Member, std::nullptr_t>;
    property.setter = [member, key = name](CLDMapModel& model, const platform::Value& value) {
        if (!takesNil && value.isNil()) {
            platform::Exception::raise(platform::kInvalidArgumentException,
                                       "could not set nil as the value for the key " + key + ".");
        }
        static_cast<Model&>(model).*member = Traits::unbox(key, value);
    };
    property.name = std::move(name);
    return property;
}

template <class Model>
CLDPropertyDescriptor cldmap_property(std::string name, platform::Value Model::*member,
                                      const std::string& className = {}) {
    return cldmap_valueProperty(std::move(name), static_cast<platform::Value CLDMapModel::*>(member), className);
}
