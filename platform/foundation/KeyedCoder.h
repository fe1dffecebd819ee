#pragma once
// Keyed archiving of the project's own objects (models, cache entries) in a
// self-describing form private to this system: a binary property list in
// which plain values stay as they are and every object records its
// registered class name and its fields by key.
//
//   class Track : public Object, public Coding {
//       std::string codingClassName() const override { return "Track"; }
//       void encodeWithCoder(KeyedEncoder& coder) const override { coder.encode("title", title); }
//   };
//   CodingRegistry::registerClass("Track", [](KeyedDecoder& coder) -> ObjectPtr {
//       auto track = std::make_shared<Track>();
//       track->title = coder.decode("title").stringOr();
//       return track;
//   });
//   auto data = KeyedEncoder::archive(Value(track));
//   Value back = KeyedDecoder::unarchive(*data);
//
// Values are archived as trees: an object reached twice is written twice,
// and a cycle is refused as too deep. Decoding never throws: bad input gives
// kCoderReadCorruptError, a class outside the allowed set gives
// kCoderReadCorruptError as well.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace platform {

class KeyedEncoder;
class KeyedDecoder;

// Implemented by objects that can be archived (alongside Object).
class Coding {
public:
    virtual ~Coding() = default;
    // The name the class is registered under in CodingRegistry.
    virtual std::string codingClassName() const = 0;
    virtual void encodeWithCoder(KeyedEncoder& coder) const = 0;
};

// Class names to factories that rebuild an object from its fields.
class CodingRegistry {
public:
    // Returns the object, or null to refuse the archive.
    using Factory = std::function<ObjectPtr(KeyedDecoder&)>;
    static void registerClass(const std::string& name, Factory factory);
};

class KeyedEncoder {
public:
    // Deepest nesting of objects and containers.
    static constexpr size_t kMaximumDepth = 64;

    explicit KeyedEncoder(bool requiresSecureCoding = false) : secure_(requiresSecureCoding) {}

    bool requiresSecureCoding() const { return secure_; }

    // Stores a value under a key: plain values, arrays, dictionaries, the null
    // placeholder, URLs and objects implementing Coding. nil stores nothing.
    // Any other object is misuse and throws Exception (kInvalidArgumentException).
    void encode(const std::string& key, const Value& value);
    // Archives are trees, so a conditional (weak) reference is written like
    // any other.
    void encodeConditional(const std::string& key, const Value& value) { encode(key, value); }

    // The archive of one root value; nullopt and an error when a value cannot
    // be archived (no exception escapes).
    static std::optional<Data> archive(const Value& root, ErrorPtr* error = nullptr,
                                       bool requiresSecureCoding = false);

private:
    friend class KeyedCoderFormat;
    Value fields_ = Value::makeDictionary();
    size_t depth_ = 0;
    bool secure_;
};

class KeyedDecoder {
public:
    // Class names of the built-in kinds, for the allowed-class sets.
    static constexpr const char* kStringClass = "String";
    static constexpr const char* kNumberClass = "Number";
    static constexpr const char* kDataClass = "Data";
    static constexpr const char* kDateClass = "Date";
    static constexpr const char* kArrayClass = "Array";
    static constexpr const char* kDictionaryClass = "Dictionary";
    static constexpr const char* kNullClass = "Null";
    static constexpr const char* kURLClass = "URL";

    bool requiresSecureCoding() const { return secure_; }
    bool containsValue(const std::string& key) const;

    // The value stored under the key, or nil. Objects come back through their
    // registered factories.
    Value decode(const std::string& key);
    // The same, but only when the value and everything inside it is of one of
    // the allowed classes (built-in names above, registered names); otherwise
    // nil, and the whole unarchiving fails.
    Value decode(const std::string& key, const std::set<std::string>& allowedClasses);

    // First failure met while decoding, if any.
    const ErrorPtr& error() const { return error_; }

    static Value unarchive(const Data& data, ErrorPtr* error = nullptr, bool requiresSecureCoding = false);
    // Unarchives only when the root and all it holds are of the allowed classes.
    static Value unarchive(const Data& data, const std::set<std::string>& allowedClasses,
                           ErrorPtr* error = nullptr);

private:
    friend class KeyedCoderFormat;
    KeyedDecoder(Value fields, size_t depth, bool secure)
        : fields_(std::move(fields)), depth_(depth), secure_(secure) {}
    Value fields_;
    size_t depth_;
    bool secure_;
    ErrorPtr error_;
};

} // namespace platform
