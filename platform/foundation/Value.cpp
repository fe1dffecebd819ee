/*
 * Implements a value that holds one of several types, from nil through numbers and strings to
 * shared arrays and dictionaries, with conversion, ordering, copying and printing. Copies of a
 * Value share their container, so a change made through one shows in the others until deepCopy()
 * parts them. compare() gives one order across the types, and ValueLess turns it into a less-than
 * test. The factories, set() and append() keep nil out of containers, which lets a nil from get()
 * or at() mean that nothing is there.
 */
#include "platform/foundation/Value.h"

#include "platform/foundation/Exception.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>

namespace platform {
namespace {

// Types are ordered by rank before their contents are looked at. Bool, integer and real share a
// rank so that they compare as numbers: true, 1 and 1.0 are equal, and as dictionary keys under
// this order they would be the same key.
int rank(Value::Type type) {
    switch (type) {
    case Value::Type::Nil:
        return 0;
    case Value::Type::Null:
        return 1;
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real:
        return 2;
    case Value::Type::String:
        return 3;
    case Value::Type::Data:
        return 4;
    case Value::Type::Date:
        return 5;
    case Value::Type::Array:
        return 6;
    case Value::Type::Dictionary:
        return 7;
    case Value::Type::Object:
        return 8;
    }
    return 9;
}

template <class T> int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// NaN orders before every other number and equals itself, keeping the order
// strict-weak for dictionary keys.
int compareNumbers(const Value& a, const Value& b) {
    // Without a real on either side the comparison stays in int64, where a bool counts as 0 or 1.
    if (!a.isReal() && !b.isReal())
        return threeWay(a.integerValue(), b.integerValue());
    const double x = a.doubleValue();
    const double y = b.doubleValue();
    if (std::isnan(x) || std::isnan(y))
        return std::isnan(x) ? (std::isnan(y) ? 0 : -1) : 1;
    // long double holds every int64 exactly, so large integers compare exactly.
    const long double lx = a.isReal() ? (long double)x : (long double)a.integerValue();
    const long double ly = b.isReal() ? (long double)y : (long double)b.integerValue();
    return threeWay(lx, ly);
}

template <class Range, class Compare>
int compareRanges(const Range& a, const Range& b, Compare compareItems) {
    auto i = a.begin();
    auto j = b.begin();
    for (; i != a.end() && j != b.end(); ++i, ++j) {
        if (int c = compareItems(*i, *j))
            return c;
    }
    // When one range is a prefix of the other, the shorter comes first: for [1, 2] and [1, 2, 3]
    // this compares false with true and gives -1.
    return threeWay(i != a.end(), j != b.end());
}

const char* skipSpace(const char* p, const char* end) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// Reads leading digits and ignores what follows: " -12ab" gives -12, and text without digits gives
// 0.
int64_t parseValueInteger(const std::string& text) {
    const char* p = skipSpace(text.data(), text.data() + text.size());
    const char* end = text.data() + text.size();
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // Accumulate as a negative number so INT64_MIN fits; clamp on overflow.
    int64_t value = 0;
    for (; p < end && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        const int digit = *p - '0';
        // Tests whether value * 10 - digit would pass the minimum before computing it. With value
        // at -922337203685477580, a digit 8 still fits and lands exactly on INT64_MIN, while a 9
        // raises the limit to -922337203685477579 and clamps.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        }
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The text 9223372036854775808 accumulates to INT64_MIN, which has no positive counterpart, so
    // it is clamped to the maximum.
    return value == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -value;
}

double parseDouble(const std::string& text) {
    const char* end = text.data() + text.size();
    // std::from_chars takes neither leading white space nor a plus sign, so both are consumed
    // first. It ignores the locale and stops at the first character that does not belong to the
    // number: "3.5kg" gives 3.5.
    const char* p = skipSpace(text.data(), end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    double value = 0;
    const auto result = std::from_chars(p, end, value);
    // from_chars leaves value untouched when the number is out of range, so a text such as "1e400"
    // needs its infinity set here; the sign follows below.
    if (result.ec == std::errc::result_out_of_range) {
        value = std::numeric_limits<double>::infinity();
    } else if (result.ec != std::errc()) {
        return 0;
    }
    return negative ? -value : value;
}

bool parseBool(const std::string& text) {
    const char* end = text.data() + text.size();
    const char* p = skipSpace(text.data(), end);
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    // Leading zeros are skipped so that the first character that counts decides: "007" is true
    // through its 7, "0" runs out and is false, and "no" is false.
    while (p < end && *p == '0')
        ++p;
    if (p == end)
        return false;
    const char c = *p;
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool needsQuotes(const std::string& text) {
    if (text.empty())
        return true;
    for (unsigned char c : text) {
        // Bytes from 0x80 up pass, so letters outside ASCII do not force quotes by themselves; a
        // space or a hyphen does.
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/' || c >= 0x80))
            return true;
    }
    return false;
}

std::string quoted(const std::string& text) {
    if (!needsQuotes(text))
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Recurses through containers and hands everything else to description(), which in turn calls back
// here only for containers, so the two do not loop. The opening bracket is not indented because
// the caller has already written what precedes it; depth indents the items and the closing
// bracket.
void describe(const Value& value, int depth, bool nested, std::string& out) {
    const std::string indent(size_t(depth) * 4, ' ');
    const std::string inner(size_t(depth + 1) * 4, ' ');
    if (auto array = value.asArray()) {
        out += "(\n";
        for (size_t i = 0; i < array->size(); ++i) {
            out += inner;
            describe((*array)[i], depth + 1, true, out);
            out += i + 1 < array->size() ? ",\n" : "\n";
        }
        out += indent + ")";
    } else if (auto dictionary = value.asDictionary()) {
        out += "{\n";
        for (const auto& [key, item] : *dictionary) {
            out += inner;
            describe(key, depth + 1, true, out);
            out += " = ";
            describe(item, depth + 1, true, out);
            out += ";\n";
        }
        out += indent + "}";
    } else if (auto text = value.asString(); text && nested) {
        out += quoted(*text);
    } else {
        out += value.description();
    }
}

} // namespace

bool ValueLess::operator()(const Value& a, const Value& b) const {
    return a.compare(b) < 0;
}

Value::Value(const char* s) {
    if (s)
        storage_ = std::string(s);
}

Value::Value(ArrayPtr a) {
    // A null pointer leaves the value nil, so a value built here as an array has a container
    // behind it. The dictionary constructor and fromObject() do the same.
    if (a)
        storage_ = std::move(a);
}

Value::Value(DictionaryPtr d) {
    if (d)
        storage_ = std::move(d);
}

Value Value::fromObject(ObjectPtr o) {
    Value value;
    if (o)
        value.storage_ = std::move(o);
    return value;
}

namespace {
// Containers whose release is pending on this thread while one is being
// released: their own children would otherwise be released inside it, one
// stack frame per level of nesting.
thread_local std::vector<std::shared_ptr<void>>* pendingReleases = nullptr;
} // namespace

// Drops this value's reference to its container without recursing into nested ones. The outermost
// call on a thread sets up a list, and calls made while a container is being destroyed only add
// theirs to it. For an array in an array in an array, destroying the first queues the second, and
// the loop then destroys that and meets the third. A container still referenced elsewhere just
// loses one reference.
void Value::releaseContainer() noexcept {
    std::shared_ptr<void> container;
    if (auto* array = std::get_if<ArrayPtr>(&storage_))
        container = std::move(*array);
    else if (auto* dictionary = std::get_if<DictionaryPtr>(&storage_))
        container = std::move(*dictionary);
    if (!container)
        return;
    if (pendingReleases) {
        // The function is noexcept, so a failed allocation must not escape. A push_back that
        // throws while growing has not moved from container, which can therefore still be
        // released.
        try {
            pendingReleases->push_back(std::move(container));
        } catch (...) {
            container.reset(); // out of memory: released at once instead
        }
        return;
    }
    std::vector<std::shared_ptr<void>> pending;
    pendingReleases = &pending;
    container.reset();
    while (!pending.empty()) {
        // Taken off the list before it is released, since the release may push more entries and
        // move the vector's storage.
        auto next = std::move(pending.back());
        pending.pop_back();
        next.reset();
    }
    // Must be cleared before pending goes out of scope, or the next release on this thread would
    // push to a dead vector.
    pendingReleases = nullptr;
}

Value Value::null() {
    Value value;
    value.storage_ = NullTag{};
    return value;
}

Value Value::makeArray(std::initializer_list<Value> items) {
    return makeArray(Array(items));
}

Value Value::makeArray(Array items) {
    Array kept;
    kept.reserve(items.size());
    for (auto& item : items) {
        // Nil items are left out, so later ones move up: 1, nil, 2 becomes an array of two. A null
        // made by null() is kept.
        if (!item.isNil())
            kept.push_back(std::move(item));
    }
    return Value(std::make_shared<Array>(std::move(kept)));
}

Value Value::makeDictionary(std::initializer_list<std::pair<const Value, Value>> entries) {
    Dictionary kept;
    for (const auto& [key, item] : entries) {
        // A later entry for an equal key wins, but a later nil is skipped and does not remove the
        // earlier entry.
        if (!key.isNil() && !item.isNil())
            kept.insert_or_assign(key, item);
    }
    return Value(std::make_shared<Dictionary>(std::move(kept)));
}

Value Value::makeDictionary(Dictionary entries) {
    std::erase_if(entries, [](const auto& entry) { return entry.first.isNil() || entry.second.isNil(); });
    return Value(std::make_shared<Dictionary>(std::move(entries)));
}

const char* Value::typeName(Type type) {
    static constexpr const char* kNames[] = {"nil",  "null", "bool",  "integer",    "real",  "string",
                                             "data", "date", "array", "dictionary", "object"};
    // The names are looked up by the enumerator's number, so the table has to follow the order of
    // Type.
    return kNames[static_cast<size_t>(type)];
}

// Returns the shared container itself, not a copy: changes made through it show in this value, and
// the pointer keeps the container alive after the value is gone. Other types give null.
ArrayPtr Value::asArray() const {
    auto p = std::get_if<ArrayPtr>(&storage_);
    return p ? *p : nullptr;
}

DictionaryPtr Value::asDictionary() const {
    auto p = std::get_if<DictionaryPtr>(&storage_);
    return p ? *p : nullptr;
}

ObjectPtr Value::asObject() const {
    auto p = std::get_if<ObjectPtr>(&storage_);
    return p ? *p : nullptr;
}

bool Value::boolValue() const {
    switch (type()) {
    case Type::Bool:
        return std::get<bool>(storage_);
    case Type::Integer:
        return std::get<int64_t>(storage_) != 0;
    case Type::Real:
        return std::get<double>(storage_) != 0;
    case Type::String:
        return parseBool(std::get<std::string>(storage_));
    default:
        return false;
    }
}

int64_t Value::integerValue() const {
    switch (type()) {
    case Type::Bool:
        return std::get<bool>(storage_) ? 1 : 0;
    case Type::Integer:
        return std::get<int64_t>(storage_);
    case Type::Real: {
        const double d = std::get<double>(storage_);
        if (std::isnan(d))
            return 0;
        // Casting a double outside the int64 range is undefined, so both ends are clamped first.
        // The literal rounds to 2^63 as a double, hence the >= test. Within range the fraction is
        // cut off: -2.7 gives -2.
        if (d >= 9223372036854775807.0)
            return std::numeric_limits<int64_t>::max();
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
    }
    case Type::String:
        return parseValueInteger(std::get<std::string>(storage_));
    default:
        return 0;
    }
}

double Value::doubleValue() const {
    switch (type()) {
    case Type::Bool:
        return std::get<bool>(storage_) ? 1.0 : 0.0;
    case Type::Integer:
        // Integers beyond 2^53 may be rounded here, which is why compareNumbers() goes back to
        // integerValue() for them.
        return static_cast<double>(std::get<int64_t>(storage_));
    case Type::Real:
        return std::get<double>(storage_);
    case Type::String:
        return parseDouble(std::get<std::string>(storage_));
    default:
        return 0;
    }
}

// Only a real string counts; a number is not turned into text but gives the fallback.
std::string Value::stringOr(std::string fallback) const {
    if (auto s = asString())
        return *s;
    return fallback;
}

size_t Value::count() const {
    if (auto array = asArray())
        return array->size();
    if (auto dictionary = asDictionary())
        return dictionary->size();
    return 0;
}

Value Value::get(const Value& key) const {
    auto dictionary = asDictionary();
    if (!dictionary)
        return {};
    auto found = dictionary->find(key);
    // A missing key and a value that is not a dictionary both give nil; contains() tells whether a
    // key is present.
    return found == dictionary->end() ? Value() : found->second;
}

Value Value::at(size_t index) const {
    auto array = asArray();
    return array && index < array->size() ? (*array)[index] : Value();
}

bool Value::contains(const Value& key) const {
    auto dictionary = asDictionary();
    return dictionary && dictionary->count(key) > 0;
}

// Const because the value's own pointer does not change, only the container it shares with its
// copies. A nil receiver or key is ignored, a nil value erases the key, and any other type that is
// not a dictionary raises.
void Value::set(const Value& key, const Value& value) const {
    if (isNil() || key.isNil())
        return;
    auto dictionary = asDictionary();
    if (!dictionary)
        Exception::raise(kInvalidArgumentException, std::string("set on a ") + typeName(type()));
    if (value.isNil()) {
        dictionary->erase(key);
    } else {
        dictionary->insert_or_assign(key, value);
    }
}

void Value::remove(const Value& key) const {
    set(key, Value());
}

void Value::append(const Value& item) const {
    if (isNil() || item.isNil())
        return;
    auto array = asArray();
    if (!array)
        Exception::raise(kInvalidArgumentException, std::string("append on a ") + typeName(type()));
    array->push_back(item);
}

// Arrays and dictionaries are rebuilt at each level, keys included, so the copy shares no
// container with the original. Values of type Object still point to the same object.
Value Value::deepCopy() const {
    if (auto array = asArray()) {
        Array copy;
        copy.reserve(array->size());
        for (const auto& item : *array)
            copy.push_back(item.deepCopy());
        return Value(std::make_shared<Array>(std::move(copy)));
    }
    if (auto dictionary = asDictionary()) {
        Dictionary copy;
        for (const auto& [key, item] : *dictionary)
            copy.emplace(key.deepCopy(), item.deepCopy());
        return Value(std::make_shared<Dictionary>(std::move(copy)));
    }
    return *this;
}

Value::IdentityKey Value::identityKey() const {
    // Separates what compare() treats as equal: the type number tells 1 from 1.0, and the bit
    // pattern tells 0.0 from -0.0. Other types carry the value itself.
    if (type() == Type::Real)
        return {int(type()), std::bit_cast<uint64_t>(doubleValue()), Value()};
    return {int(type()), 0, *this};
}

int Value::compare(const Value& other) const {
    // Past this point both sides have the same rank, so the accessors below can be dereferenced on
    // other as well.
    if (int c = threeWay(rank(type()), rank(other.type())))
        return c;
    switch (type()) {
    case Type::Nil:
    case Type::Null:
        return 0;
    case Type::Bool:
    case Type::Integer:
    case Type::Real:
        return compareNumbers(*this, other);
    case Type::String:
        return threeWay(*asString(), *other.asString());
    case Type::Data:
        return threeWay(*asData(), *other.asData());
    case Type::Date:
        return threeWay(*asDate(), *other.asDate());
    case Type::Array: {
        auto a = asArray();
        auto b = other.asArray();
        // The same shared container equals itself without being walked.
        if (a == b)
            return 0;
        return compareRanges(*a, *b, [](const Value& x, const Value& y) { return x.compare(y); });
    }
    case Type::Dictionary: {
        auto a = asDictionary();
        auto b = other.asDictionary();
        if (a == b)
            return 0;
        // Entries are compared pairwise in iteration order, the key before the value, so the first
        // difference decides.
        return compareRanges(*a, *b, [](const auto& x, const auto& y) {
            if (int c = x.first.compare(y.first))
                return c;
            return x.second.compare(y.second);
        });
    }
    case Type::Object: {
        auto a = asObject();
        auto b = other.asObject();
        if (a == b || a->isEqual(*b))
            return 0;
        // Unequal objects fall back on their addresses, so their order holds only within one run
        // of the program.
        return threeWay(static_cast<const void*>(a.get()), static_cast<const void*>(b.get()));
    }
    }
    return 0;
}

std::string Value::description() const {
    switch (type()) {
    case Type::Nil:
        return "(null)";
    case Type::Null:
        return "<null>";
    case Type::Bool:
        return std::get<bool>(storage_) ? "1" : "0";
    case Type::Integer:
        return std::to_string(std::get<int64_t>(storage_));
    case Type::Real:
        return realDescription(std::get<double>(storage_));
    case Type::String:
        return std::get<std::string>(storage_);
    case Type::Data:
        return dataDescription(*asData());
    case Type::Date:
        return std::get<platform::Date>(storage_).description();
    case Type::Array:
    case Type::Dictionary: {
        std::string out;
        describe(*this, 0, false, out);
        return out;
    }
    case Type::Object:
        return std::get<ObjectPtr>(storage_)->description();
    }
    return {};
}

std::ostream& operator<<(std::ostream& out, const Value& value) {
    return out << value.description();
}

std::string realDescription(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char text[32];
    // Writes the shortest text that reads back as the same double, choosing the shorter of plain
    // and exponent form: 1.0 gives "1" and 100000.0 gives "1e+05". No terminator is written, so
    // the string is built up to result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

} // namespace platform
