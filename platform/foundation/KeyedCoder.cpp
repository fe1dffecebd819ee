/*
 * Archives Values, URLs and objects of registered classes as a binary property list with tags of
 * its own. KeyedCoderFormat holds both directions: encodeValue turns a value into a storable tree,
 * and decodeValue checks that tree and rebuilds the value. For an object, each direction makes a
 * nested coder and calls into the class, whose own encode and decode calls come back to
 * KeyedCoderFormat one level deeper. Classes are found by name in a process-wide registry, so they
 * must be registered before an archive that uses them is read. Encoding problems travel as
 * exceptions until archive() catches them; decoding problems are recorded in the decoder.
 */
#include "platform/foundation/KeyedCoder.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/URL.h"

#include <map>
#include <mutex>

namespace platform {
namespace {

// Tags of the archive form. Plain strings, numbers, data, dates and arrays are
// stored as they are; everything else is a one-tag dictionary.
constexpr const char* kFormatKey = "$format";
constexpr const char* kFormatName = "platform.keyed";
constexpr const char* kRootKey = "$root";
constexpr const char* kNullTag = "$null";
constexpr const char* kDictionaryTag = "$dictionary"; // [key, value, key, value ...]
constexpr const char* kURLTag = "$url";
constexpr const char* kClassTag = "$class";
constexpr const char* kFieldsTag = "$fields";

struct Registry {
    platform::Mutex lock;
    std::map<std::string, CodingRegistry::Factory> factories WT_GUARDED_BY(lock);
};

Registry& registry() {
    static Registry* r = new Registry; // classes register at load time and stay for the whole process
    return *r;
}

// Returns a copy and releases the lock before the factory runs, so a factory that decodes nested
// objects can come back here. Null means the name is not registered.
CodingRegistry::Factory factoryFor(const std::string& name) {
    platform::MutexLock guard(registry().lock);
    auto found = registry().factories.find(name);
    return found == registry().factories.end() ? nullptr : found->second;
}

ErrorPtr corruptCoding(const std::string& reason) {
    return Error::withDescription(kFoundationErrorDomain, kCoderReadCorruptError,
                                  "The archive could not be read: " + reason + ".");
}

} // namespace

// The archive form in one place, shared by the encoder and the decoder.
class KeyedCoderFormat {
public:
    static Value encodeValue(const Value& value, size_t depth, bool secure) {
        // Cycles are not tracked: a container that holds itself goes deeper until this check
        // raises. It comes before the switch, so a scalar counts as a level too.
        if (depth >= KeyedEncoder::kMaximumDepth) {
            Exception::raise(kInvalidArgumentException,
                             "the value is nested too deeply (or contains itself)");
        }
        switch (value.type()) {
        case Value::Type::Null:
            return Value::makeDictionary({{kNullTag, true}});
        case Value::Type::Array: {
            Value out = Value::makeArray();
            for (const auto& item : *value.asArray())
                out.append(encodeValue(item, depth + 1, secure));
            return out;
        }
        case Value::Type::Dictionary: {
            // A dictionary is stored under a tag so that its own keys cannot be mistaken for tags:
            // {"$url": "x"} becomes {"$dictionary": ["$url", "x"]}. The flat list of pairs also
            // lets keys be something other than strings.
            Value pairs = Value::makeArray();
            for (const auto& [key, item] : *value.asDictionary()) {
                pairs.append(encodeValue(key, depth + 1, secure));
                pairs.append(encodeValue(item, depth + 1, secure));
            }
            return Value::makeDictionary({{kDictionaryTag, pairs}});
        }
        case Value::Type::Object: {
            // Tested before Coding, so a URL takes its short form and needs no registered class.
            if (auto url = value.as<URL>())
                return Value::makeDictionary({{kURLTag, url->absoluteString()}});
            auto object = value.asObject();
            auto* coding = dynamic_cast<const Coding*>(object.get());
            if (!coding) {
                Exception::raise(kInvalidArgumentException,
                                 "an object that cannot be archived: " + object->description());
            }
            // The object writes into a coder of its own, so its keys cannot clash with those of
            // the object around it. Handing on depth + 1 keeps the limit working across objects,
            // which also ends a loop of objects that encode each other.
            KeyedEncoder nested(secure);
            nested.depth_ = depth + 1;
            coding->encodeWithCoder(nested);
            return Value::makeDictionary(
                {{kClassTag, coding->codingClassName()}, {kFieldsTag, nested.fields_}});
        }
        default:
            return value; // strings, numbers, data, dates
        }
    }

    // Decodes one stored value; on failure records the error on `decoder` and gives nil.
    static Value decodeValue(const Value& stored, KeyedDecoder& decoder,
                             const std::set<std::string>* allowed) {
        const auto fail = [&](const std::string& reason) {
            if (!decoder.error_)
                decoder.error_ = corruptCoding(reason);
            return Value();
        };
        // Without a set everything passes. With one, the same set applies to the members of arrays
        // and dictionaries, so a dictionary of strings needs both classes in it.
        const auto permitted = [&](const std::string& className) {
            return !allowed || allowed->count(className);
        };
        // After one error the decoder gives nil for later calls, so a factory may read all its
        // fields and leave the error to be found afterwards.
        if (decoder.error_)
            return {};
        // Levels are counted as in encodeValue, so a value that could be encoded is not too deep
        // here.
        if (decoder.depth_ >= KeyedEncoder::kMaximumDepth)
            return fail("nesting too deep");
        switch (stored.type()) {
        case Value::Type::String:
            return permitted(KeyedDecoder::kStringClass) ? stored : fail("a string where it is not allowed");
        case Value::Type::Bool:
        case Value::Type::Integer:
        case Value::Type::Real:
            return permitted(KeyedDecoder::kNumberClass) ? stored : fail("a number where it is not allowed");
        case Value::Type::Data:
            return permitted(KeyedDecoder::kDataClass) ? stored : fail("data where it is not allowed");
        case Value::Type::Date:
            return permitted(KeyedDecoder::kDateClass) ? stored : fail("a date where it is not allowed");
        case Value::Type::Array: {
            if (!permitted(KeyedDecoder::kArrayClass))
                return fail("an array where it is not allowed");
            Value out = Value::makeArray();
            // Has no fields; it carries the members' depth and collects their error, which is then
            // copied to the outer decoder.
            KeyedDecoder inner(Value(), decoder.depth_ + 1, decoder.secure_);
            for (const auto& item : *stored.asArray()) {
                Value decoded = decodeValue(item, inner, allowed);
                if (inner.error_)
                    return decoder.error_ = inner.error_, Value();
                out.append(decoded);
            }
            return out;
        }
        case Value::Type::Dictionary:
            break;
        default:
            return fail("an unknown kind of value");
        }
        // A tag counts only when the entry has no other member and its content has the expected
        // type. Entries that match none of the forms reach the malformed entry at the end.
        if (stored.count() == 1 && stored[kNullTag].isBool()) {
            return permitted(KeyedDecoder::kNullClass) ? Value::null()
                                                       : fail("a null where it is not allowed");
        }
        if (stored.count() == 1 && stored[kURLTag].isString()) {
            if (!permitted(KeyedDecoder::kURLClass))
                return fail("a URL where it is not allowed");
            auto url = URL::parse(stored[kURLTag].stringOr());
            return url ? Value(std::make_shared<URL>(*url)) : fail("a malformed URL");
        }
        if (stored.count() == 1 && stored[kDictionaryTag].isArray()) {
            if (!permitted(KeyedDecoder::kDictionaryClass))
                return fail("a dictionary where it is not allowed");
            const Value pairs = stored[kDictionaryTag];
            // The loop reads i and i + 1, so an odd list would leave its last key without a value.
            if (pairs.count() % 2 != 0)
                return fail("a dictionary with an odd number of members");
            Value out = Value::makeDictionary();
            KeyedDecoder inner(Value(), decoder.depth_ + 1, decoder.secure_);
            for (size_t i = 0; i < pairs.count(); i += 2) {
                // If the key fails, decoding the item returns nil at once because inner already
                // holds the error, so one check covers both.
                Value key = decodeValue(pairs.at(i), inner, allowed);
                Value item = decodeValue(pairs.at(i + 1), inner, allowed);
                if (inner.error_)
                    return decoder.error_ = inner.error_, Value();
                out.set(key, item);
            }
            return out;
        }
        if (stored.count() == 2 && stored[kClassTag].isString() && stored[kFieldsTag].isDictionary()) {
            const std::string className = stored[kClassTag].stringOr();
            if (!permitted(className))
                return fail("an object of class " + className + " where it is not allowed");
            auto factory = factoryFor(className);
            if (!factory)
                return fail("unknown class " + className);
            // The fields stay in stored form until the factory asks for them, so what may appear
            // inside the object is decided by its class's own decode calls, not by allowed.
            KeyedDecoder inner(stored[kFieldsTag], decoder.depth_ + 1, decoder.secure_);
            ObjectPtr object;
            try {
                object = factory(inner);
            } catch (const std::exception& exception) {
                return fail("the class " + className + " failed to decode: " + exception.what());
            }
            // Tested even when the factory returned an object, since it may have carried on with
            // nil after a field failed.
            if (inner.error_)
                return decoder.error_ = inner.error_, Value();
            if (!object)
                return fail("the class " + className + " refused its archive");
            return Value(object);
        }
        return fail("a malformed entry");
    }

    static Value unarchive(const Data& data, ErrorPtr* error, bool secure,
                           const std::set<std::string>* allowed) {
        ErrorPtr plistError;
        BinaryPropertyList::Limits limits;
        // One level of value can take two levels of containers in the property list: a
        // dictionary's tag entry and its pair list, or an object's entry and its $fields. The
        // limit is therefore based on twice the depth.
        limits.maximumDepth = KeyedEncoder::kMaximumDepth * 2 + 4;
        const Value archive = BinaryPropertyList::read(data, &plistError, limits);
        // Has no fields; it stands at depth 0 and holds the error of the whole read.
        KeyedDecoder root(Value(), 0, secure);
        if (plistError) {
            root.error_ = corruptCoding(plistError->localizedDescription());
        } else if (!archive.isDictionary() || archive[kFormatKey].stringOr() != kFormatName ||
                   !archive.contains(kRootKey)) {
            root.error_ = corruptCoding("not a keyed archive of this system");
        }
        Value result = root.error_ ? Value() : decodeValue(archive[kRootKey], root, allowed);
        if (root.error_) {
            if (error)
                *error = root.error_;
            return {};
        }
        return result;
    }
};

void CodingRegistry::registerClass(const std::string& name, Factory factory) {
    // Registering a name again replaces the earlier factory.
    platform::MutexLock guard(registry().lock);
    registry().factories[name] = std::move(factory);
}

void KeyedEncoder::encode(const std::string& key, const Value& value) {
    // A nil value is left out rather than refused. decode gives nil for a missing key, so the
    // field still reads back as nil.
    if (value.isNil())
        return;
    fields_.set(key, KeyedCoderFormat::encodeValue(value, depth_, secure_));
}

std::optional<Data> KeyedEncoder::archive(const Value& root, ErrorPtr* error, bool requiresSecureCoding) {
    const auto failWith = [&](const std::string& reason) -> std::optional<Data> {
        if (error) {
            *error = Error::withDescription(kFoundationErrorDomain, kPropertyListWriteInvalidError,
                                            "The value cannot be archived: " + reason);
        }
        return std::nullopt;
    };
    // Nil is refused, but the null placeholder is a value and is stored under its tag.
    if (root.isNil())
        return failWith("nothing to archive");
    // encodeValue reports by raising from whatever depth it has reached, nested objects included,
    // and the exception becomes an error here.
    try {
        const Value stored = KeyedCoderFormat::encodeValue(root, 0, requiresSecureCoding);
        return BinaryPropertyList::write(
            Value::makeDictionary({{kFormatKey, kFormatName}, {kRootKey, stored}}), error);
    } catch (const Exception& exception) {
        return failWith(exception.reason());
    }
}

// Tells a missing key from a stored value that failed to decode; decode gives nil for both.
bool KeyedDecoder::containsValue(const std::string& key) const {
    return fields_.contains(key);
}

// A missing key gives nil and records no error, while a stored value that cannot be decoded does
// record one.
Value KeyedDecoder::decode(const std::string& key) {
    const Value stored = fields_[key];
    if (stored.isNil())
        return {};
    return KeyedCoderFormat::decodeValue(stored, *this, nullptr);
}

Value KeyedDecoder::decode(const std::string& key, const std::set<std::string>& allowedClasses) {
    const Value stored = fields_[key];
    if (stored.isNil())
        return {};
    return KeyedCoderFormat::decodeValue(stored, *this, &allowedClasses);
}

Value KeyedDecoder::unarchive(const Data& data, ErrorPtr* error, bool requiresSecureCoding) {
    return KeyedCoderFormat::unarchive(data, error, requiresSecureCoding, nullptr);
}

Value KeyedDecoder::unarchive(const Data& data, const std::set<std::string>& allowedClasses,
                              ErrorPtr* error) {
    return KeyedCoderFormat::unarchive(data, error, true, &allowedClasses);
}

} // namespace platform
