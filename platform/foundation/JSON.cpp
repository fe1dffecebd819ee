/*
 * Turns JSON text into Values and Values into JSON text, with nlohmann's json doing the lexing and
 * the printing. Reading streams parser events into a ValueBuilder, which hangs each new value on
 * the innermost open container, so the finished tree is the builder's result. Writing goes the
 * other way: a JsonConverter walks the Value into a json document, which is then dumped. Both
 * helpers stop at the first failure and leave its reason in a public field, which the JSON
 * functions wrap in an error.
 */
#include "platform/foundation/JSON.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>
#include <vector>

namespace platform {
namespace {

using nlohmann::json;

ErrorPtr readError(const std::string& reason) {
    return Error::withDescription(kFoundationErrorDomain, kPropertyListReadCorruptError,
                                  "The data couldn't be read because it isn't in the correct format. (" +
                                      reason + ")");
}

ErrorPtr writeError(const std::string& reason) {
    return Error::withDescription(kFoundationErrorDomain, kPropertyListWriteInvalidError,
                                  "Invalid value for JSON: " + reason);
}

// Builds Values straight from parser events, so nesting depth is bounded and
// no intermediate document is kept.
class ValueBuilder final : public nlohmann::json_sax<json> {
public:
    // The top-level value. It is complete only after a successful parse, because an open container
    // is stored here before its members arrive.
    Value result;
    std::string failure;

    bool null() override { return add(Value::null()); }
    bool boolean(bool v) override { return add(Value(v)); }
    bool number_integer(number_integer_t v) override { return add(Value(int64_t(v))); }
    // Integers up to 9223372036854775807 stay exact; 9223372036854775808 no longer fits int64_t
    // and becomes a real.
    bool number_unsigned(number_unsigned_t v) override {
        return add(v > uint64_t(INT64_MAX) ? Value(double(v)) : Value(int64_t(v)));
    }
    bool number_float(number_float_t v, const string_t&) override {
        if (!std::isfinite(v))
            return fail("number out of range");
        return add(Value(double(v)));
    }
    bool string(string_t& v) override { return add(Value(std::move(v))); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) override { return open(Value::makeDictionary()); }
    // Keeps the name until the member's value arrives. One slot is enough for nested objects,
    // since a container is added to its parent under this name before an inner key can overwrite
    // it.
    bool key(string_t& k) override {
        pendingKey_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::makeArray()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        return fail(ex.what());
    }

private:
    // Returning false makes the parser stop. The first reason is kept, as it names the cause.
    bool fail(std::string reason) {
        if (failure.empty())
            failure = std::move(reason);
        return false;
    }
    // Puts the value at the top when no container is open, at the end of an open array, or under
    // the pending key of an open object.
    bool add(Value v) {
        if (++elements_ > JSON::kMaximumElements)
            return fail("more than " + std::to_string(JSON::kMaximumElements) + " values");
        if (stack_.empty()) {
            result = std::move(v);
        } else if (stack_.back().isArray()) {
            stack_.back().append(v);
        } else {
            stack_.back().set(pendingKey_, v);
        }
        return true;
    }
    // The container is linked to its parent first and pushed afterwards. Both Values refer to one
    // shared container, so members added through the stack appear in the tree.
    bool open(Value container) {
        if (stack_.size() >= JSON::kMaximumDepth)
            return fail("nesting deeper than " + std::to_string(JSON::kMaximumDepth) + " levels");
        if (!add(container))
            return false;
        stack_.push_back(std::move(container));
        return true;
    }
    // The parser sends an end event only for a container it has opened, so the stack is not empty
    // here. Nothing is copied back, as the parent already holds the container.
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Value> stack_;
    std::string pendingKey_;
    size_t elements_ = 0;
};

class JsonConverter {
public:
    std::string failure;

    // On false, out may be partly built and path_ may still hold open containers, so a converter
    // is not reusable after a failure. writeString makes one per call.
    bool convert(const Value& value, json& out) {
        switch (value.type()) {
        case Value::Type::Null:
            out = nullptr;
            return true;
        case Value::Type::Bool:
            out = value.boolValue();
            return true;
        case Value::Type::Integer:
            out = value.integerValue();
            return true;
        case Value::Type::Real:
            if (!std::isfinite(value.doubleValue()))
                return fail("non-finite number");
            out = value.doubleValue();
            return true;
        case Value::Type::String:
            out = value.stringOr();
            return true;
        case Value::Type::Array: {
            auto array = value.asArray();
            if (!enter(array.get()))
                return false;
            out = json::array();
            for (const auto& item : *array) {
                json converted;
                if (!convert(item, converted))
                    return false;
                out.push_back(std::move(converted));
            }
            leave(array.get());
            return true;
        }
        case Value::Type::Dictionary: {
            auto dictionary = value.asDictionary();
            if (!enter(dictionary.get()))
                return false;
            out = json::object();
            for (const auto& [key, item] : *dictionary) {
                if (!key.isString())
                    return fail("dictionary key " + key.description() + " is not a string");
                json converted;
                if (!convert(item, converted))
                    return false;
                out[*key.asString()] = std::move(converted);
            }
            leave(dictionary.get());
            return true;
        }
        default:
            return fail(std::string("a ") + Value::typeName(value.type()) + " value");
        }
    }

private:
    bool fail(std::string reason) {
        failure = std::move(reason);
        return false;
    }
    // path_ holds just the containers being walked. In [x, x] the array x is left before it is
    // entered again, so sharing passes, while an x inside x is still present and is refused. The
    // size of the set is the current depth: 512 open containers pass and a 513th does not.
    bool enter(const void* container) {
        if (path_.size() >= JSON::kMaximumDepth)
            return fail("nesting too deep");
        if (!path_.insert(container).second)
            return fail("a container that contains itself");
        return true;
    }
    void leave(const void* container) { path_.erase(container); }

    std::set<const void*> path_;
};

bool isContainer(const Value& value) {
    return value.isArray() || value.isDictionary();
}

} // namespace

Value JSON::read(std::string_view text, unsigned options, ErrorPtr* error) {
    ValueBuilder builder;
    bool parsed = false;
    try {
        // Strict makes the parser insist on the end of the text after one value, so "[1] 2" fails
        // rather than giving [1].
        parsed = json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                 /*strict=*/true);
    } catch (const json::exception& exception) {
        // The parser reports its faults to the builder; anything it throws
        // instead is still this reader's error, never the caller's exception.
        builder.failure = exception.what();
    }
    std::string failure = builder.failure;
    // The builder itself accepts a scalar at the top, so "3" parses and is refused only here when
    // the option is missing.
    if (parsed && !isContainer(builder.result) && !(options & kReadingFragmentsAllowed)) {
        failure = "a top-level " + std::string(Value::typeName(builder.result.type())) +
                  " needs the fragments option";
    } else if (!parsed && failure.empty()) {
        failure = "invalid JSON";
    }
    if (!failure.empty()) {
        if (error)
            *error = readError(failure);
        // This nil is not the null placeholder, which is what the text "null" gives when fragments
        // are allowed.
        return {};
    }
    return builder.result;
}

Value JSON::read(const Data& data, unsigned options, ErrorPtr* error) {
    return read(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), options, error);
}

std::optional<std::string> JSON::writeString(const Value& value, unsigned options, ErrorPtr* error) {
    const auto failWith = [&](const std::string& reason) -> std::optional<std::string> {
        if (error)
            *error = writeError(reason);
        return std::nullopt;
    };
    if (!isContainer(value) && !(options & kWritingFragmentsAllowed)) {
        return failWith("a top-level " + std::string(Value::typeName(value.type())) +
                        " needs the fragments option");
    }
    JsonConverter converter;
    json document;
    if (!converter.convert(value, document))
        return failWith(converter.failure);
    // Strings are checked for UTF-8 only while printing. The strict handler throws on bad bytes,
    // in keys and values alike, instead of replacing them.
    try {
        return document.dump((options & kWritingPrettyPrinted) ? 2 : -1, ' ', false,
                             json::error_handler_t::strict);
    } catch (const json::exception&) {
        return failWith("a string that is not valid UTF-8");
    }
}

std::optional<Data> JSON::write(const Value& value, unsigned options, ErrorPtr* error) {
    auto text = writeString(value, options, error);
    if (!text)
        return std::nullopt;
    return dataFromString(*text);
}

// Does the whole write and drops the text, so it costs as much as writing.
bool JSON::isValidObject(const Value& value, unsigned options) {
    return writeString(value, options).has_value();
}

} // namespace platform
