#pragma once
// The one dynamic value type: what JSON, property lists, keyed archives, user
// defaults, notification and error user information and model dictionaries
// hold.
//
// Kinds:
//   nil          absence of a value (a missing key, a failed conversion).
//                Containers never hold nil.
//   null         the shared null placeholder that stands for "no value"
//                inside arrays and dictionaries (JSON null).
//   bool, integer (64-bit), real (double)
//                numbers; each remembers which of the three it is, so JSON
//                writes `true` while a query string writes "1". Numbers of
//                different kinds compare by numeric value (true == 1 == 1.0).
//   string       UTF-8 text (see Utf16.h for UTF-16 lengths and ranges).
//   data         bytes, immutable and shared by every copy of the value (a
//                body handed from holder to holder is one buffer).
//   date         a Date.
//   array, dictionary
//                shared mutable containers: copying a Value copies the
//                reference, so an append through one copy is seen by every
//                holder (a parser appends to a list its parent already holds).
//                Use deepCopy() for an independent copy. Dictionary keys are
//                Values, kept in a deterministic order (see compare()).
//   object       a shared reference to any Object (errors, models ...).
//
// Accessors never throw: asX() returns null when the value is of another kind,
// and the numeric conversions return 0 for kinds that have no number.
//
// Threads: a Value may be read from several threads at once, but a shared
// container must not be changed while another thread uses it (guard it, or
// hand over a deepCopy()).

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Object.h"

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Value;

// Strict weak order over values: by kind (nil, null, numbers, string, data,
// date, array, dictionary, object), then by content; numbers of every kind
// order together by numeric value, strings by code point.
struct ValueLess {
    bool operator()(const Value& a, const Value& b) const;
};

using Array = std::vector<Value>;
using Dictionary = std::map<Value, Value, ValueLess>;
using ArrayPtr = std::shared_ptr<Array>;
using DictionaryPtr = std::shared_ptr<Dictionary>;

class Value {
public:
    enum class Type : uint8_t {
        Nil,
        Null,
        Bool,
        Integer,
        Real,
        String,
        Data,
        Date,
        Array,
        Dictionary,
        Object
    };

    // nil.
    Value() = default;
    // Ambiguous between the kinds; say Value() for nil or Value::null().
    Value(std::nullptr_t) = delete;

    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    // A tree is released one level at a time, never by recursion, however
    // deep it is nested.
    ~Value() {
        if (storage_.index() == kArrayIndex || storage_.index() == kDictionaryIndex)
            releaseContainer();
    }

    Value(bool b) : storage_(b) {}
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Value(T i)
        : storage_(static_cast<int64_t>(i)) {}
    template <class T>
    requires std::is_floating_point_v<T> Value(T d) : storage_(static_cast<double>(d)) {}
    // A null C string gives nil.
    Value(const char* s);
    Value(std::string s) : storage_(std::move(s)) {}
    Value(std::string_view s) : storage_(std::string(s)) {}
    // The bytes are held once, shared by every copy (see data above).
    Value(platform::Data d) : storage_(std::make_shared<const platform::Data>(std::move(d))) {}
    Value(platform::Date d) : storage_(d) {}
    // A null pointer gives nil.
    Value(ArrayPtr a);
    Value(DictionaryPtr d);
    template <class T>
    requires std::is_base_of_v<Object, T> Value(std::shared_ptr<T> o)
        : Value(fromObject(std::static_pointer_cast<Object>(std::move(o)))) {}

    // The null placeholder.
    static Value null();
    // New containers (fresh, not shared with anything yet).
    static Value makeArray(std::initializer_list<Value> items = {});
    static Value makeArray(Array items);
    static Value makeDictionary(std::initializer_list<std::pair<const Value, Value>> entries = {});
    static Value makeDictionary(Dictionary entries);

    Type type() const { return static_cast<Type>(storage_.index()); }
    // "nil", "null", "bool", "integer", "real", "string", "data", "date", "array", "dictionary", "object".
    static const char* typeName(Type type);

    bool isNil() const { return type() == Type::Nil; }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isObject() const { return type() == Type::Object; }
    // Neither nil nor the null placeholder.
    bool hasValue() const { return !isNil() && !isNull(); }

    // Typed access; null when the value is of another kind. The pointers live
    // as long as this Value, so they are not offered on temporaries (use
    // stringOr(), or keep the Value in a variable).
    const std::string* asString() const& { return std::get_if<std::string>(&storage_); }
    const platform::Data* asData() const& {
        const auto* bytes = std::get_if<SharedData>(&storage_);
        return bytes ? bytes->get() : nullptr;
    }
    const platform::Date* asDate() const& { return std::get_if<platform::Date>(&storage_); }
    const std::string* asString() const&& = delete;
    const platform::Data* asData() const&& = delete;
    const platform::Date* asDate() const&& = delete;
    ArrayPtr asArray() const;
    DictionaryPtr asDictionary() const;
    ObjectPtr asObject() const;
    // The object cast to T (dynamic), or null.
    template <class T> std::shared_ptr<T> as() const { return std::dynamic_pointer_cast<T>(asObject()); }

    // Numeric conversions, for numbers and for strings read as numbers (leading
    // white space, optional sign, leading digits; the rest ignored). Anything
    // else gives 0 / false. For strings, boolValue is true when the first
    // non-space character is one of "YyTt1-9" (after an optional sign and
    // zeros).
    bool boolValue() const;
    int64_t integerValue() const;
    double doubleValue() const;
    // The string itself, or `fallback` when the value is not a string.
    std::string stringOr(std::string fallback = {}) const;

    // Containers. Reading from a non-container gives nil / 0. Writing to nil
    // does nothing (like sending a message to nothing); writing to any other
    // non-container kind is misuse and throws Exception.
    size_t count() const;
    // Dictionary entry for `key`, or nil.
    Value get(const Value& key) const;
    Value operator[](const Value& key) const { return get(key); }
    // Array element, or nil when out of range.
    Value at(size_t index) const;
    bool contains(const Value& key) const;
    // Sets a dictionary entry; a nil value removes the key; a nil key is ignored.
    void set(const Value& key, const Value& value) const;
    void remove(const Value& key) const;
    // Appends to an array; nil is ignored.
    void append(const Value& item) const;

    // Copies arrays and dictionaries recursively into fresh containers; other
    // kinds (objects included) are shared as they are.
    Value deepCopy() const;

    // Three-way comparison in the ValueLess order: <0, 0, >0.
    int compare(const Value& other) const;
    bool operator==(const Value& other) const { return compare(other) == 0; }
    bool operator<(const Value& other) const { return compare(other) < 0; }

    // Orders values by identity rather than numeric equality: the kind first,
    // then the value, reals bit for bit (so 0.0 and -0.0 differ, as do 1, 1.0
    // and true). For writers that store each distinct scalar once.
    using IdentityKey = std::tuple<int, uint64_t, Value>;
    IdentityKey identityKey() const;

    // Text form: "(null)" for nil, "<null>" for null, "1"/"0" for booleans,
    // decimal integers, reals in the shortest text that reads back to the same
    // double ("0.1", "2", "1e+21"), strings as they are, data as
    // "<01020304 05>", dates as "2001-01-01 00:00:00 +0000", arrays as
    // "(\n    a,\n    b\n)", dictionaries as "{\n    key = value;\n}" (keys in
    // order), objects by their own description().
    std::string description() const;

private:
    struct NullTag {};
    using SharedData = std::shared_ptr<const platform::Data>;
    static Value fromObject(ObjectPtr o);
    static constexpr size_t kArrayIndex = 8;
    static constexpr size_t kDictionaryIndex = 9;
    void releaseContainer() noexcept;

    std::variant<std::monostate, NullTag, bool, int64_t, double, std::string, SharedData, platform::Date,
                 ArrayPtr, DictionaryPtr, ObjectPtr>
        storage_;
    static_assert(std::is_same_v<std::variant_alternative_t<kArrayIndex, decltype(storage_)>, ArrayPtr>);
    static_assert(std::is_same_v<std::variant_alternative_t<kDictionaryIndex, decltype(storage_)>, DictionaryPtr>);
};

// Writes description() (lets test frameworks print values).
std::ostream& operator<<(std::ostream& out, const Value& value);

// The text form of a real: shortest round-trip ("0.1", "2", "1e+21", "nan", "inf").
std::string realDescription(double value);

} // namespace platform
