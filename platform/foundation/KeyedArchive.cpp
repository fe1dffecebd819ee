/*
 * Converts a tree of Values to a flat keyed archive and back. The Encoder places the values in one
 * numbered list, with references between slots standing in for nesting, and writes it as a binary
 * property list. The Decoder checks the outer layout, then follows references from the root and
 * rebuilds the tree, with limits on depth, visits and text because one slot may be referenced many
 * times. Both keep the first failure, let the recursion unwind with placeholder results and report
 * once at the end. Their state belongs to a single run, so a new one is made per call.
 */
#include "platform/foundation/KeyedArchive.h"

#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/PropertyList.h"

#include <map>
#include <set>
#include <vector>

namespace platform {
namespace {

// Names fixed by the interchange form; the peers' decoders look for them.
constexpr const char* kArchiverName = "NSKeyedArchiver";
constexpr int64_t kArchiveVersion = 100000;
constexpr const char* kNullObject = "$null";
constexpr const char* kKeysKey = "NS.keys";
constexpr const char* kObjectsKey = "NS.objects";
constexpr const char* kClassKey = "$class";
constexpr const char* kClassNameKey = "$classname";
constexpr const char* kClassesKey = "$classes";

// What a class name decodes to. Mutable and immutable names share a kind, so that difference is
// lost in decoding.
enum class ClassKind { Dictionary, Array, Null, String, Data };

struct ArchiveClass {
    const char* name;
    ClassKind kind;
    // The class and its superclasses, nearest first. The chain is written to the archive, but the
    // Decoder here looks only at the class name.
    std::vector<const char*> chain;
};

// The classes the decoder knows; the encoder writes the first of each kind.
const ArchiveClass kClasses[] = {
    {"NSDictionary", ClassKind::Dictionary, {"NSDictionary", "NSObject"}},
    {"NSMutableDictionary", ClassKind::Dictionary, {"NSMutableDictionary", "NSDictionary", "NSObject"}},
    {"NSArray", ClassKind::Array, {"NSArray", "NSObject"}},
    {"NSMutableArray", ClassKind::Array, {"NSMutableArray", "NSArray", "NSObject"}},
    {"NSNull", ClassKind::Null, {"NSNull", "NSObject"}},
    {"NSMutableString", ClassKind::String, {"NSMutableString", "NSString", "NSObject"}},
    {"NSString", ClassKind::String, {"NSString", "NSObject"}},
    {"NSMutableData", ClassKind::Data, {"NSMutableData", "NSData", "NSObject"}},
    {"NSData", ClassKind::Data, {"NSData", "NSObject"}},
};

// An exact match; null means the name is not in the table, which the Decoder reports as an unknown
// class.
const ArchiveClass* classNamed(const std::string& name) {
    for (const auto& archiveClass : kClasses) {
        if (name == archiveClass.name)
            return &archiveClass;
    }
    return nullptr;
}

// Table order matters: swapping NSArray and NSMutableArray would change the class written for
// arrays. Each kind has an entry, so the last return is not reached.
const ArchiveClass& firstOfKind(ClassKind kind) {
    for (const auto& archiveClass : kClasses) {
        if (archiveClass.kind == kind)
            return archiveClass;
    }
    return kClasses[0];
}

ErrorPtr corruptArchive(const std::string& reason) {
    return Error::withDescription(
        kFoundationErrorDomain, kCoderReadCorruptError,
        "The data couldn't be read because it isn't a valid keyed archive: " + reason + ".");
}

class Encoder {
public:
    // Traced for {"a": 1}: slot 0 is $null, slot 1 the dictionary, slot 2 "a", slot 3 the number
    // 1, slot 4 the class description, and $top refers to slot 1.
    std::optional<Data> encode(const Value& root, ErrorPtr* error) {
        // Must come first, so that slot 0 is taken and reference 0 can mean no object.
        objects_.push_back(Value(kNullObject));
        const Value rootUID = add(root, 0);
        // Checked once, after the walk. A failed member has left reference 0 in its container by
        // now, and such a list must not be written.
        if (!failure_.empty()) {
            if (error) {
                *error = Error::withDescription(kFoundationErrorDomain, kPropertyListWriteInvalidError,
                                                "The value cannot be archived: " + failure_ + ".");
            }
            return std::nullopt;
        }
        const Value archive = Value::makeDictionary({
            {"$archiver", kArchiverName},
            {"$version", kArchiveVersion},
            {"$top", Value::makeDictionary({{"root", rootUID}})},
            {"$objects", Value::makeArray(std::move(objects_))},
        });
        return BinaryPropertyList::write(archive, error);
    }

private:
    // Gives back reference 0 so that add can return it like any other result and its callers need
    // no check of their own.
    Value fail(std::string reason) {
        if (failure_.empty())
            failure_ = std::move(reason);
        return PropertyListUID::make(0);
    }

    Value uidOf(size_t index) { return PropertyListUID::make(index); }

    // Identical scalars share one entry, as repeated keys do in real archives
    // (0.0 and -0.0 are equal numbers, not identical values).
    Value addScalar(const Value& value) {
        // objects_.size() is the slot the value gets if it is new. For a known value nothing is
        // appended and the earlier slot is used, so "id" as a key in three dictionaries takes one
        // slot.
        auto [found, inserted] = scalars_.try_emplace(value.identityKey(), objects_.size());
        if (inserted)
            objects_.push_back(value);
        return uidOf(found->second);
    }

    // A class is described once per archive, when the first object that needs it is written; later
    // objects get the remembered slot.
    Value classUID(ClassKind kind) {
        const ArchiveClass& archiveClass = firstOfKind(kind);
        auto found = classes_.find(archiveClass.name);
        if (found != classes_.end())
            return uidOf(found->second);
        Value chain = Value::makeArray();
        for (const char* name : archiveClass.chain)
            chain.append(name);
        objects_.push_back(Value::makeDictionary({{kClassNameKey, archiveClass.name}, {kClassesKey, chain}}));
        classes_.emplace(archiveClass.name, objects_.size() - 1);
        return uidOf(objects_.size() - 1);
    }

    // An object is numbered before its members; its class follows them.
    Value add(const Value& value, size_t depth) {
        // depth is the number of containers open above this value. Scalars return before the depth
        // check, so one may sit inside the sixteenth container while a seventeenth container is
        // refused.
        switch (value.type()) {
        case Value::Type::Bool:
        case Value::Type::Integer:
        case Value::Type::Real:
        case Value::Type::String:
        case Value::Type::Data:
            return addScalar(value);
        case Value::Type::Null: {
            const size_t index = objects_.size();
            // The empty slot fixes the null's number before classUID may append a class. It is
            // filled by index because appending can move the storage of objects_.
            objects_.emplace_back();
            objects_[index] = Value::makeDictionary({{kClassKey, classUID(ClassKind::Null)}});
            return uidOf(index);
        }
        case Value::Type::Array:
        case Value::Type::Dictionary: {
            if (depth >= KeyedArchive::kMaximumDepth)
                return fail("nesting too deep");
            const void* identity = value.isArray() ? static_cast<const void*>(value.asArray().get())
                                                   : static_cast<const void*>(value.asDictionary().get());
            // Meeting a container that is still being written means a cycle. One that is merely
            // used twice has been erased from path_ by then and is written out twice.
            if (!path_.insert(identity).second)
                return fail("a container that contains itself");
            const size_t index = objects_.size();
            // Reserved now and filled in after the members, whose own slots come later in the
            // list.
            objects_.push_back(Value());
            Value object = Value::makeDictionary();
            if (auto array = value.asArray()) {
                Value members = Value::makeArray();
                for (const auto& item : *array)
                    members.append(add(item, depth + 1));
                object.set(kObjectsKey, members);
                object.set(kClassKey, classUID(ClassKind::Array));
            } else {
                Value keys = Value::makeArray();
                Value members = Value::makeArray();
                // Two passes over the unchanged dictionary give the same order, so entry i of the
                // keys belongs to entry i of the members.
                for (const auto& [key, item] : *value.asDictionary())
                    keys.append(add(key, depth + 1));
                for (const auto& [key, item] : *value.asDictionary())
                    members.append(add(item, depth + 1));
                object.set(kKeysKey, keys);
                object.set(kObjectsKey, members);
                object.set(kClassKey, classUID(ClassKind::Dictionary));
            }
            objects_[index] = object;
            path_.erase(identity);
            return uidOf(index);
        }
        default:
            return fail(std::string("a ") + Value::typeName(value.type()) + " value");
        }
    }

    // An entry's index is its reference number, so entries are appended and never reordered or
    // removed before encode hands the list over.
    Array objects_;
    std::map<Value::IdentityKey, size_t> scalars_;
    std::map<std::string, size_t> classes_;
    std::set<const void*> path_;
    std::string failure_;
};

class Decoder {
public:
    // Nil can mean failure or an empty archive, so failure_ alone decides: a root that refers to
    // slot 0 gives nil and leaves error untouched.
    Value decode(const Data& data, ErrorPtr* error) {
        Value result = run(data);
        if (!failure_.empty()) {
            if (error)
                *error = corruptArchive(failure_);
            return {};
        }
        return result;
    }

private:
    Value fail(std::string reason) {
        if (failure_.empty())
            failure_ = std::move(reason);
        return {};
    }

    Value run(const Data& data) {
        // Size and magic are tested before parsing, so an oversized input is refused without
        // building anything from it.
        if (data.size() > KeyedArchive::kMaximumSize)
            return fail("too large");
        if (!BinaryPropertyList::hasMagic(data))
            return fail("not a binary property list");
        // The archive's own structure is shallow: $objects holds every object
        // flat, and object dictionaries hold lists of UIDs.
        BinaryPropertyList::Limits limits;
        limits.maximumDepth = 5;
        ErrorPtr plistError;
        const Value archive = BinaryPropertyList::read(data, &plistError, limits);
        if (plistError)
            return fail(plistError->localizedDescription());
        if (!archive.isDictionary())
            return fail("the top level is not a dictionary");
        if (archive["$archiver"].stringOr() != kArchiverName)
            return fail("unknown archiver");
        const Value version = archive["$version"];
        if (!version.isInteger() || version.integerValue() != kArchiveVersion)
            return fail("unknown version");
        objects_ = archive["$objects"].asArray();
        if (!objects_ || objects_->empty())
            return fail("no objects");
        // Checked here because object() takes reference 0 as no object without looking at the
        // entry.
        if (objects_->front().stringOr() != kNullObject)
            return fail("object 0 is not $null");
        const Value root = archive["$top"]["root"];
        if (!root.as<PropertyListUID>())
            return fail("no root reference");
        onPath_.assign(objects_->size(), false);
        // Objects may be shared; bound the expansion of many references to one.
        nodeBudget_ = data.size() * 8 + 1024;
        return object(root, 0);
    }

    // The result points into objects_, which does not change while decoding, so it stays valid
    // through the recursion.
    const Value* referenced(const Value& reference) {
        auto uid = reference.as<PropertyListUID>();
        if (!uid)
            return fail("a member is not a reference"), nullptr;
        // The range is tested before the cast to size_t, so the cast cannot turn a large number
        // into a valid index.
        if (uid->value() >= objects_->size())
            return fail("reference out of range"), nullptr;
        return &(*objects_)[size_t(uid->value())];
    }

    // Nil means either a reference to slot 0 or a failure, so callers look at failure_ before
    // giving nil a meaning.
    Value object(const Value& reference, size_t depth) {
        const Value* found = referenced(reference);
        if (!found)
            return {};
        const size_t index = size_t(reference.as<PropertyListUID>()->value());
        if (index == 0)
            return {}; // $null: no object
        // Counts visits, not entries, since a shared container is rebuilt at each reference. Five
        // layers of arrays, each with ten references to the next layer, would expand to 100,000
        // leaves from a few small entries.
        if (++nodes_ > nodeBudget_)
            return fail("too many objects");
        const Value& stored = *found;
        switch (stored.type()) {
        case Value::Type::Bool:
        case Value::Type::Integer:
        case Value::Type::Real:
        case Value::Type::Data:
            return stored;
        case Value::Type::String:
            // The text $null marks a missing object and belongs to slot 0; in another slot it is
            // refused rather than returned as a string.
            if (*stored.asString() == kNullObject)
                return fail("$null used as a value");
            return copiedText(stored);
        case Value::Type::Dictionary:
            break;
        default:
            return fail(std::string("unsupported ") + Value::typeName(stored.type()) + " object");
        }
        const ArchiveClass* archiveClass = classOf(stored);
        if (!archiveClass)
            return {};
        switch (archiveClass->kind) {
        case ClassKind::Null:
            // The count includes $class, so 1 here, and 2 for the string and data forms below,
            // leave no room for extra fields.
            if (stored.count() != 1)
                return fail("unexpected fields in a null object");
            return Value::null();
        case ClassKind::String: {
            const Value text = stored["NS.string"];
            if (!text.isString() || stored.count() != 2)
                return fail("malformed string object");
            return copiedText(text);
        }
        case ClassKind::Data: {
            const Value bytes = stored["NS.bytes"];
            if (!bytes.isData() || stored.count() != 2)
                return fail("malformed data object");
            return bytes;
        }
        case ClassKind::Array:
        case ClassKind::Dictionary:
            return container(stored, archiveClass->kind, index, depth);
        }
        return {};
    }

    // Every decoded string is a copy of its own: count what the copies take.
    Value copiedText(const Value& text) {
        const size_t bytes = text.asString()->size();
        // textBytes_ never passes the limit, so the subtraction cannot wrap, and no sum can
        // overflow. A string of 1 MiB may be used 16 times; the 17th use fails.
        if (bytes > KeyedArchive::kMaximumTextBytes - textBytes_)
            return fail("too much text");
        textBytes_ += bytes;
        return text;
    }

    const ArchiveClass* classOf(const Value& stored) {
        const Value* description = referenced(stored[kClassKey]);
        if (!description)
            return nullptr;
        if (!description->isDictionary())
            return fail("malformed class description"), nullptr;
        const Value name = (*description)[kClassNameKey];
        if (!name.isString())
            return fail("class without a name"), nullptr;
        const ArchiveClass* archiveClass = classNamed(*name.asString());
        if (!archiveClass)
            return fail("unknown class " + *name.asString()), nullptr;
        return archiveClass;
    }

    Value container(const Value& stored, ClassKind kind, size_t index, size_t depth) {
        if (depth >= KeyedArchive::kMaximumDepth)
            return fail("nesting too deep");
        // The flag is set while the members of this slot are being decoded. An array that refers
        // to itself finds its own flag set, while two siblings that refer to one array each find
        // it clear and get a container of their own.
        if (onPath_[index])
            return fail("a container contains itself");
        const Value members = stored[kObjectsKey];
        const Value keys = stored[kKeysKey];
        const bool isDictionary = kind == ClassKind::Dictionary;
        // A dictionary entry has exactly $class, NS.keys and NS.objects; an array entry has no
        // NS.keys. The two lists must be equally long because the loop below pairs them by index.
        if (!members.isArray() || (isDictionary && (!keys.isArray() || keys.count() != members.count())) ||
            stored.count() != (isDictionary ? 3u : 2u)) {
            return fail(isDictionary ? "malformed dictionary object" : "malformed array object");
        }
        onPath_[index] = true;
        Value result = isDictionary ? Value::makeDictionary() : Value::makeArray();
        for (size_t i = 0; i < members.count() && failure_.empty(); ++i) {
            Value item = object(members.at(i), depth + 1);
            // Nil without a failure comes from reference 0, which is allowed at the root but not
            // inside a container.
            if (failure_.empty() && item.isNil())
                fail("a member refers to $null");
            if (!isDictionary) {
                result.append(item);
                continue;
            }
            Value key = failure_.empty() ? object(keys.at(i), depth + 1) : Value();
            if (failure_.empty() && key.isNil())
                fail("a key refers to $null");
            if (failure_.empty())
                result.set(key, item);
        }
        onPath_[index] = false;
        // After a failure the partly filled container is dropped.
        return failure_.empty() ? result : Value();
    }

    ArrayPtr objects_;
    std::vector<bool> onPath_;
    size_t nodes_ = 0;
    // Visits allowed for this archive, derived from its size: 1,000 bytes give 1,000 * 8 + 1,024 =
    // 9,024.
    size_t nodeBudget_ = 0;
    size_t textBytes_ = 0;
    std::string failure_;
};

} // namespace

std::optional<Data> KeyedArchive::encode(const Value& root, ErrorPtr* error) {
    return Encoder().encode(root, error);
}

Value KeyedArchive::decode(const Data& data, ErrorPtr* error) {
    return Decoder().decode(data, error);
}

} // namespace platform
