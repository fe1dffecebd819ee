#include "platform/foundation/PropertyList.h"

#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/Utf16.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

namespace platform {
namespace {

ErrorPtr corrupt(const std::string& reason) {
    return Error::withDescription(kFoundationErrorDomain, kPropertyListReadCorruptError,
                                  "The property list is corrupt: " + reason + ".");
}

ErrorPtr invalid(const std::string& reason) {
    return Error::withDescription(kFoundationErrorDomain, kPropertyListWriteInvalidError,
                                  "The value cannot be written as a property list: " + reason + ".");
}

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

// XML 1.0 cannot carry most control characters, nor can the library carry NUL.
bool isXmlText(const std::string& text) {
    if (!isValidUtf8(text)) return false;
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

class XmlWriter {
public:
    std::string failure;

    plist_t convert(const Value& value, size_t depth) {
        switch (value.type()) {
        case Value::Type::Bool: return plist_new_bool(value.boolValue());
        case Value::Type::Integer: return plist_new_uint(uint64_t(value.integerValue()));
        case Value::Type::Real: return plist_new_real(value.doubleValue());
        case Value::Type::String:
            if (!isXmlText(*value.asString())) return fail("a string XML cannot carry");
            return plist_new_string(value.asString()->c_str());
        case Value::Type::Data:
            return plist_new_data(reinterpret_cast<const char*>(value.asData()->data()), value.asData()->size());
        case Value::Type::Date: {
            const double seconds = std::floor(value.asDate()->timeIntervalSinceReferenceDate());
            if (!(seconds >= std::numeric_limits<int32_t>::min() && seconds <= std::numeric_limits<int32_t>::max())) {
                return fail("a date out of range");
            }
            const double micros = (value.asDate()->timeIntervalSinceReferenceDate() - seconds) * 1e6;
            return plist_new_date(int32_t(seconds), int32_t(micros));
        }
        case Value::Type::Object:
            if (auto uid = value.as<PropertyListUID>()) return plist_new_uid(uid->value());
            return fail("an object of another kind");
        case Value::Type::Array:
        case Value::Type::Dictionary: return convertContainer(value, depth);
        default: return fail("a " + std::string(Value::typeName(value.type())) + " value");
        }
    }

private:
    plist_t fail(std::string reason) {
        if (failure.empty()) failure = std::move(reason);
        return nullptr;
    }

    plist_t convertContainer(const Value& value, size_t depth) {
        if (depth >= PropertyList::kMaximumDepth) return fail("nesting too deep");
        const void* identity = value.isArray() ? static_cast<const void*>(value.asArray().get())
                                               : static_cast<const void*>(value.asDictionary().get());
        if (!path_.insert(identity).second) return fail("a container that contains itself");
        PlistNode node(value.isArray() ? plist_new_array() : plist_new_dict());
        if (auto array = value.asArray()) {
            for (const auto& item : *array) {
                plist_t child = convert(item, depth + 1);
                if (!child) return nullptr;
                plist_array_append_item(node.get(), child);
            }
        } else {
            for (const auto& [key, item] : *value.asDictionary()) {
                if (!key.isString() || !isXmlText(*key.asString())) return fail("a dictionary key that is not text");
                plist_t child = convert(item, depth + 1);
                if (!child) return nullptr;
                plist_dict_set_item(node.get(), key.asString()->c_str(), child);
            }
        }
        path_.erase(identity);
        return node.release();
    }

    std::set<const void*> path_;
};

class XmlReader {
public:
    std::string failure;

    Value convert(plist_t node, size_t depth) {
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return Value(int64_t(v));
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return Value(v);
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            std::string result = text ? text : "";
            std::free(text);
            return Value(std::move(result));
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            Data result(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + (bytes ? length : 0));
            std::free(bytes);
            return Value(std::move(result));
        }
        case PLIST_DATE: {
            int32_t seconds = 0, micros = 0;
            plist_get_date_val(node, &seconds, &micros);
            return Value(Date::fromReferenceInterval(double(seconds) + double(micros) / 1e6));
        }
        case PLIST_UID: {
            uint64_t v = 0;
            plist_get_uid_val(node, &v);
            return PropertyListUID::make(v);
        }
        case PLIST_ARRAY: {
            if (depth >= PropertyList::kMaximumDepth) return fail("nesting too deep");
            Value result = Value::makeArray();
            const uint32_t count = plist_array_get_size(node);
            for (uint32_t i = 0; i < count && failure.empty(); ++i) {
                result.append(convert(plist_array_get_item(node, i), depth + 1));
            }
            return failure.empty() ? result : Value();
        }
        case PLIST_DICT: {
            if (depth >= PropertyList::kMaximumDepth) return fail("nesting too deep");
            Value result = Value::makeDictionary();
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            while (failure.empty()) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iterator, &key, &item);
                if (!item) {
                    std::free(key);
                    break;
                }
                result.set(std::string(key ? key : ""), convert(item, depth + 1));
                std::free(key);
            }
            std::free(iterator);
            return failure.empty() ? result : Value();
        }
        default: return fail("an unknown element");
        }
    }

private:
    Value fail(std::string reason) {
        if (failure.empty()) failure = std::move(reason);
        return {};
    }
};

bool looksLikeXml(const Data& data) {
    size_t i = 0;
    if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) i = 3;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) ++i;
    return i < data.size() && data[i] == '<';
}

// The XML library descends recursively; refuse documents nested deeper than
// we would accept before handing them over.
bool xmlNestingWithinLimit(const Data& data) {
    size_t depth = 0;
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] != '<') continue;
        const bool closing = data[i + 1] == '/';
        size_t end = i + 1;
        while (end < data.size() && data[end] != '>') ++end;
        const bool selfClosing = end < data.size() && data[end - 1] == '/';
        if (closing) {
            if (depth > 0) --depth;
        } else if (!selfClosing && data[i + 1] != '?' && data[i + 1] != '!') {
            if (++depth > PropertyList::kMaximumDepth + 2) return false;
        }
        i = end;
    }
    return true;
}

} // namespace

std::string PropertyListUID::description() const { return "<UID " + std::to_string(value_) + ">"; }

bool PropertyListUID::isEqual(const Object& other) const {
    auto* uid = dynamic_cast<const PropertyListUID*>(&other);
    return uid && uid->value_ == value_;
}

Value PropertyList::read(const Data& data, Format* format, ErrorPtr* error) {
    if (data.size() > kMaximumSize) {
        if (error) *error = corrupt("too large");
        return {};
    }
    if (BinaryPropertyList::hasMagic(data)) {
        if (format) *format = Format::Binary;
        BinaryPropertyList::Limits limits;
        limits.maximumDepth = kMaximumDepth;
        return BinaryPropertyList::read(data, error, limits);
    }
    if (!looksLikeXml(data) || !xmlNestingWithinLimit(data)) {
        if (error) *error = corrupt(looksLikeXml(data) ? "nesting too deep" : "not a property list");
        return {};
    }
    if (format) *format = Format::XML;
    plist_t root = nullptr;
    plist_from_xml(reinterpret_cast<const char*>(data.data()), uint32_t(data.size()), &root);
    PlistNode owned(root);
    if (!root) {
        if (error) *error = corrupt("malformed XML");
        return {};
    }
    XmlReader reader;
    Value result = reader.convert(root, 0);
    if (!reader.failure.empty()) {
        if (error) *error = corrupt(reader.failure);
        return {};
    }
    return result;
}

std::optional<Data> PropertyList::write(const Value& value, Format format, ErrorPtr* error) {
    if (format == Format::Binary) return BinaryPropertyList::write(value, error);
    XmlWriter writer;
    PlistNode root(writer.convert(value, 0));
    if (!root) {
        if (error) *error = invalid(writer.failure);
        return std::nullopt;
    }
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &text, &length);
    if (!text) {
        if (error) *error = invalid("the XML writer failed");
        return std::nullopt;
    }
    Data result(reinterpret_cast<uint8_t*>(text), reinterpret_cast<uint8_t*>(text) + length);
    plist_to_xml_free(text);
    return result;
}

} // namespace platform
