/*
 * Converts between Value trees and the "bplist00" byte form. Reader checks the trailer at the end
 * of the data first, then starts from the top object, finds each referenced object through the
 * offset table and decodes it recursively. Writer works in two passes: flatten() gives each value
 * an index and collects the references between them, then encode() writes the entries in index
 * order. Both keep the first failure reason and give up the whole result for it. A Reader or
 * Writer holds the state of a single conversion and serves one call.
 */
#include "platform/foundation/BinaryPropertyList.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Utf16.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <set>

namespace platform {
namespace {

constexpr char kMagic[] = "bplist00";
constexpr size_t kMagicSize = 8;
constexpr size_t kTrailerSize = 32;

ErrorPtr corrupt(const std::string& reason) {
    return Error::withDescription(kFoundationErrorDomain, kPropertyListReadCorruptError,
                                  "The binary property list is corrupt: " + reason + ".");
}

ErrorPtr invalid(const std::string& reason) {
    return Error::withDescription(kFoundationErrorDomain, kPropertyListWriteInvalidError,
                                  "The value cannot be written as a property list: " + reason + ".");
}

// Holds references to the data and the limits, so both must outlive it. The object area runs from
// the end of the magic to tableOffset_, and readTrailer() has to succeed before anything else may
// use these fields.
class Reader {
public:
    Reader(const Data& data, const BinaryPropertyList::Limits& limits) : data_(data), limits_(limits) {}

    Value read(ErrorPtr* error) {
        Value result;
        if (readTrailer())
            result = parse(topObject_, 0);
        // An empty Value from deep inside the tree says nothing about why, so the recorded reason
        // decides here. The error pointer may be null and is left alone on success.
        if (!failure_.empty()) {
            if (error)
                *error = corrupt(failure_);
            return {};
        }
        return result;
    }

private:
    // The first reason is the one closest to the cause, so later calls on the way out do not
    // replace it. Returning false lets a check fail in one statement; in "fail(...), Value()" the
    // comma drops that false and an empty Value is returned.
    bool fail(std::string reason) {
        if (failure_.empty())
            failure_ = std::move(reason);
        return false;
    }

    // Big-endian unsigned integer of `width` bytes (1 to 8) inside the object area.
    bool readUnsigned(size_t pos, size_t width, uint64_t& out, size_t limit) const {
        // With pos > limit ruled out first, limit - pos cannot wrap, whereas pos + width could for
        // a huge pos.
        if (width == 0 || width > 8 || pos > limit || limit - pos < width)
            return false;
        out = 0;
        for (size_t i = 0; i < width; ++i)
            out = out << 8 | data_[pos + i];
        return true;
    }

    // The last 32 bytes hold six bytes that are not read here, the width of a table offset, the
    // width of a reference, and then the object count, the top object's index and the table's
    // position in eight bytes each. Later lookups rely on the checks made here and do not repeat
    // them.
    bool readTrailer() {
        if (data_.size() < kMagicSize + kTrailerSize + 1)
            return fail("too short");
        if (std::memcmp(data_.data(), kMagic, kMagicSize) != 0)
            return fail("bad magic");
        const size_t trailer = data_.size() - kTrailerSize;
        offsetIntSize_ = data_[trailer + 6];
        refSize_ = data_[trailer + 7];
        uint64_t count = 0, top = 0, table = 0;
        // The length check above guarantees all 32 trailer bytes, so these three reads cannot fail
        // and their results are not tested.
        readUnsigned(trailer + 8, 8, count, data_.size());
        readUnsigned(trailer + 16, 8, top, data_.size());
        readUnsigned(trailer + 24, 8, table, data_.size());
        // Must come before the division below, which a zero width would break.
        if (offsetIntSize_ < 1 || offsetIntSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return fail("bad integer sizes");
        if (count == 0 || count > limits_.maximumObjects)
            return fail("bad object count");
        if (top >= count)
            return fail("top object out of range");
        // Dividing the room by the width cannot overflow, as count times width could. A 100-byte
        // table of 2-byte offsets has room for 50 objects; a count of 51 is refused.
        if (table < kMagicSize || table > trailer || (trailer - table) / offsetIntSize_ < count) {
            return fail("offset table out of range");
        }
        objectCount_ = count;
        topObject_ = top;
        tableOffset_ = size_t(table);
        // One flag for each object. The count has been capped by now, so a wild value cannot ask
        // for a huge allocation.
        onPath_.assign(size_t(count), false);
        // A real list references each object about once; allow generous
        // sharing but not exponential expansion.
        nodeBudget_ = std::min(limits_.maximumNodes, data_.size() * 8 + 1024);
        return true;
    }

    // Looks up where an object starts. The result lies between the end of the magic and the table,
    // so parse() can read the marker byte there without another check.
    bool objectOffset(uint64_t index, size_t& offset) {
        uint64_t value = 0;
        if (index >= objectCount_)
            return fail("object reference out of range");
        readUnsigned(tableOffset_ + size_t(index) * offsetIntSize_, offsetIntSize_, value, data_.size());
        if (value < kMagicSize || value >= tableOffset_)
            return fail("object offset out of range");
        offset = size_t(value);
        return true;
    }

    // The count in a marker's low nibble, or in the integer object after it.
    bool readCount(size_t& pos, uint8_t marker, uint64_t& count) {
        count = marker & 0x0F;
        ++pos;
        // A nibble of 15 means that the count follows as an integer object. The bytes 0x5F 0x10
        // 0x14 give a count of 20 and leave pos three past the marker, on the first content byte.
        if (count != 0x0F)
            return true;
        if (pos >= tableOffset_)
            return fail("truncated length");
        const uint8_t intMarker = data_[pos];
        // Markers 0x10 to 0x13 stand for 1, 2, 4 and 8 bytes; anything wider would not fit in
        // count.
        if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
            return fail("bad length");
        const size_t width = size_t(1) << (intMarker & 0x0F);
        if (!readUnsigned(pos + 1, width, count, tableOffset_))
            return fail("truncated length");
        pos += 1 + width;
        return true;
    }

    // Comparing against the room that is left avoids adding pos and bytes, a sum that could wrap
    // for a huge count.
    bool need(size_t pos, uint64_t bytes) {
        if (pos > tableOffset_ || bytes > tableOffset_ - pos)
            return fail("object runs past the end");
        return true;
    }

    // A string or data object's bytes, present in the object area and within
    // what may still be built.
    bool build(size_t pos, uint64_t bytes) {
        if (!need(pos, bytes))
            return false;
        // builtBytes_ never exceeds the maximum, so the subtraction cannot wrap. The test comes
        // before the caller allocates or copies.
        if (bytes > limits_.maximumBuiltBytes - builtBytes_)
            return fail("too much text and data");
        builtBytes_ += size_t(bytes);
        return true;
    }

    // The marker's high nibble selects the kind of object, and the low nibble carries a width, a
    // count or a fixed value. The object is decoded anew for each reference to it, which is why
    // nodes_ is checked against a budget: nested sharing can multiply a few objects into a huge
    // tree.
    Value parse(uint64_t index, size_t depth) {
        size_t pos = 0;
        if (!objectOffset(index, pos))
            return {};
        if (++nodes_ > nodeBudget_)
            return fail("too many objects"), Value();
        const uint8_t marker = data_[pos];
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08)
                return Value(false);
            if (marker == 0x09)
                return Value(true);
            return fail("unsupported marker"), Value();
        case 0x1: {
            // The nibble is a power of two: marker 0x12 means 1 << 2 = 4 bytes.
            const size_t width = size_t(1) << (marker & 0x0F);
            if (width > 16)
                return fail("bad integer"), Value();
            if (!need(pos + 1, width))
                return {};
            uint64_t value = 0;
            if (width == 16) {
                uint64_t high = 0;
                readUnsigned(pos + 1, 8, high, tableOffset_);
                readUnsigned(pos + 9, 8, value, tableOffset_);
                if (high != 0 || value > uint64_t(INT64_MAX))
                    return Value(double(value));
                return Value(int64_t(value));
            }
            // Shorter widths leave the upper bits clear and come out non-negative: one byte 0xFF
            // is 255, while eight bytes of 0xFF are -1.
            readUnsigned(pos + 1, width, value, tableOffset_);
            return Value(std::bit_cast<int64_t>(value)); // eight bytes are signed
        }
        case 0x2: {
            const size_t width = size_t(1) << (marker & 0x0F);
            if (width != 4 && width != 8)
                return fail("bad real"), Value();
            if (!need(pos + 1, width))
                return {};
            uint64_t bits = 0;
            readUnsigned(pos + 1, width, bits, tableOffset_);
            // bit_cast needs types of equal size, so the bits are narrowed first: 0x3FC00000
            // becomes 1.5.
            if (width == 4)
                return Value(double(std::bit_cast<float>(uint32_t(bits))));
            return Value(std::bit_cast<double>(bits));
        }
        case 0x3: {
            // If need() is what fails, its own reason was recorded first and stays.
            if (marker != 0x33 || !need(pos + 1, 8))
                return fail("bad date"), Value();
            uint64_t bits = 0;
            readUnsigned(pos + 1, 8, bits, tableOffset_);
            return Value(Date::fromReferenceInterval(std::bit_cast<double>(bits)));
        }
        case 0x4: {
            uint64_t count = 0;
            // readCount() moves pos past the marker and any count integer, so build() and the copy
            // below start at the first content byte.
            if (!readCount(pos, marker, count) || !build(pos, count))
                return {};
            return Value(Data(data_.begin() + long(pos), data_.begin() + long(pos + count)));
        }
        case 0x5: {
            uint64_t count = 0;
            if (!readCount(pos, marker, count) || !build(pos, count))
                return {};
            std::string text;
            text.reserve(size_t(count));
            for (size_t i = 0; i < count; ++i) {
                const uint8_t byte = data_[pos + i];
                // Bytes above 0x7F are read as Latin-1.
                if (byte < 0x80) {
                    text.push_back(char(byte));
                } else {
                    // Such a byte becomes two bytes of UTF-8: 0xE9 gives 0xC3 0xA9.
                    text.push_back(char(0xC0 | (byte >> 6)));
                    text.push_back(char(0x80 | (byte & 0x3F)));
                }
            }
            return Value(std::move(text));
        }
        case 0x6: {
            uint64_t count = 0;
            if (!readCount(pos, marker, count) || count > tableOffset_ || !build(pos, count * 2))
                return {};
            std::u16string units(size_t(count), u'\0');
            // The high byte comes first whatever the host's order: 0x20 0xAC gives 0x20AC.
            for (size_t i = 0; i < count; ++i)
                units[i] = char16_t(data_[pos + 2 * i] << 8 | data_[pos + 2 * i + 1]);
            return Value(fromUtf16(units));
        }
        case 0x8: {
            // The nibble is the width less one, so 0x80 has one byte and 0x87 has eight.
            const size_t width = (marker & 0x0F) + 1;
            if (width > 8 || !need(pos + 1, width))
                return fail("bad UID"), Value();
            uint64_t value = 0;
            readUnsigned(pos + 1, width, value, tableOffset_);
            return PropertyListUID::make(value);
        }
        // Kind 0xC is decoded like 0xA and also ends up as an array.
        case 0xA:
        case 0xC:
        case 0xD:
            return parseContainer(index, pos, marker, depth);
        default:
            return fail("unsupported marker"), Value();
        }
    }

    Value parseContainer(uint64_t index, size_t pos, uint8_t marker, size_t depth) {
        // The top object has depth 0, so a limit of 256 lets 256 containers nest. This also bounds
        // the recursion between parse() and this method.
        if (depth >= limits_.maximumDepth)
            return fail("nesting too deep"), Value();
        // The flag is up just while the container is being decoded further up the call chain. One
        // shared by two parents passes, one reached from inside itself does not.
        if (onPath_[size_t(index)])
            return fail("a container contains itself"), Value();
        uint64_t count = 0;
        if (!readCount(pos, marker, count))
            return {};
        const bool isDictionary = (marker >> 4) == 0xD;
        // A dictionary stores all its key references first and then all its value references.
        const uint64_t refs = isDictionary ? count * 2 : count;
        if (count > tableOffset_ || !need(pos, refs * refSize_))
            return {};
        // Set after the last early return; the loop below ends by itself on a failure, so the flag
        // is always cleared again.
        onPath_[size_t(index)] = true;
        Value result = isDictionary ? Value::makeDictionary() : Value::makeArray();
        for (uint64_t i = 0; i < count && failure_.empty(); ++i) {
            uint64_t ref = 0;
            readUnsigned(pos + size_t(i) * refSize_, refSize_, ref, tableOffset_);
            if (!isDictionary) {
                result.append(parse(ref, depth + 1));
                continue;
            }
            Value key = parse(ref, depth + 1);
            if (failure_.empty() && !key.isString())
                fail("dictionary key is not a string");
            uint64_t valueRef = 0;
            // With 3 pairs and 2-byte references, the value for key 1 is found at pos + (3 + 1) *
            // 2 = pos + 8.
            readUnsigned(pos + size_t(count + i) * refSize_, refSize_, valueRef, tableOffset_);
            // After a bad key the value is not decoded at all.
            Value item = failure_.empty() ? parse(valueRef, depth + 1) : Value();
            if (failure_.empty())
                result.set(key, item);
        }
        onPath_[size_t(index)] = false;
        return failure_.empty() ? result : Value();
    }

    const Data& data_;
    const BinaryPropertyList::Limits& limits_;
    size_t offsetIntSize_ = 0;
    size_t refSize_ = 0;
    uint64_t objectCount_ = 0;
    uint64_t topObject_ = 0;
    // Both the start of the offset table and the end of the object area; object contents must end
    // before it.
    size_t tableOffset_ = 0;
    std::vector<bool> onPath_;
    // Counts visits, not distinct objects, so one object referenced ten times adds ten.
    size_t nodes_ = 0;
    size_t nodeBudget_ = 0;
    size_t builtBytes_ = 0;
    std::string failure_;
};

// Gives 1, 2, 4 or 8 and no width in between, since integer markers can express just powers of
// two: 70000 takes 4 bytes, not 3.
size_t bytesFor(uint64_t value) {
    if (value <= 0xFF)
        return 1;
    if (value <= 0xFFFF)
        return 2;
    if (value <= 0xFFFFFFFF)
        return 4;
    return 8;
}

// Starts with the highest of the width bytes: 0x1234 in two bytes is 0x12, 0x34. Higher bits are
// dropped, so the caller must pass a sufficient width.
void appendBigEndian(Data& out, uint64_t value, size_t width) {
    for (size_t i = width; i-- > 0;)
        out.push_back(uint8_t(value >> (8 * i)));
}

// The root gets index 0, because each value takes its place in entries_ before anything below it
// does. The collected state is not reset, so use a fresh Writer for each list.
class Writer {
public:
    std::optional<Data> write(const Value& root, ErrorPtr* error) {
        flatten(root, 0);
        if (!failure_.empty()) {
            if (error)
                *error = invalid(failure_);
            return std::nullopt;
        }
        // The highest index sets one width for all references: 256 entries still need one byte,
        // 257 need two. flatten() adds at least one entry when it succeeds, so the subtraction
        // cannot wrap.
        const size_t refSize = bytesFor(entries_.size() - 1);
        Data out(kMagic, kMagic + kMagicSize);
        std::vector<uint64_t> offsets;
        offsets.reserve(entries_.size());
        for (const auto& entry : entries_) {
            offsets.push_back(out.size());
            encode(entry, refSize, out);
        }
        const uint64_t tableOffset = out.size();
        // Offsets grow from entry to entry, so the last one is the largest and its width suits
        // them all.
        const size_t offsetSize = bytesFor(offsets.empty() ? 0 : offsets.back());
        for (uint64_t offset : offsets)
            appendBigEndian(out, offset, offsetSize);
        // The trailer, in the order that Reader::readTrailer() expects: six zero bytes, both
        // widths, the object count, the top object's index 0 and the table's position.
        out.insert(out.end(), 6, 0);
        out.push_back(uint8_t(offsetSize));
        out.push_back(uint8_t(refSize));
        appendBigEndian(out, entries_.size(), 8);
        appendBigEndian(out, 0, 8);
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

private:
    // One object to write. Its position in entries_ is the index by which containers refer to it.
    struct Entry {
        Value value;
        std::vector<size_t> refs; // arrays: items; dictionaries: keys then values
    };

    bool fail(std::string reason) {
        if (failure_.empty())
            failure_ = std::move(reason);
        return false;
    }

    // Returns the index of the value's entry. After a failure it returns 0, which means nothing
    // then, as write() checks failure_ before it uses any entry.
    size_t flatten(const Value& value, size_t depth) {
        if (!failure_.empty())
            return 0;
        switch (value.type()) {
        case Value::Type::Nil:
        case Value::Type::Null:
            return fail("a " + std::string(Value::typeName(value.type())) + " value"), 0;
        case Value::Type::Object:
            if (!value.as<PropertyListUID>())
                return fail("an object of another kind"), 0;
            // The number stands in for the UID object as the key, so separate UID objects with the
            // same number share one entry. The type is part of the key in unique(), which keeps
            // UID 5 apart from the integer 5.
            return unique(value, Value(int64_t(value.as<PropertyListUID>()->value())));
        case Value::Type::Array:
        case Value::Type::Dictionary:
            return flattenContainer(value, depth);
        default:
            return unique(value, value);
        }
    }

    // Identical scalars are written once; booleans, integers and reals never
    // merge although they compare equal as numbers, nor do 0.0 and -0.0.
    size_t unique(const Value& value, const Value& key) {
        // The size of entries_ is the index that the push_back below will fill, so the two must
        // stay together.
        auto [found, inserted] = uniqued_.try_emplace({int(value.type()), key.identityKey()}, entries_.size());
        if (inserted)
            entries_.push_back({value, {}});
        return found->second;
    }

    size_t flattenContainer(const Value& value, size_t depth) {
        if (depth >= PropertyList::kMaximumDepth)
            return fail("nesting too deep"), 0;
        // A container is known by its address here, since the question is whether the very same
        // one is still open further up, not whether an equal one is.
        const void* identity = value.isArray() ? static_cast<const void*>(value.asArray().get())
                                               : static_cast<const void*>(value.asDictionary().get());
        if (!path_.insert(identity).second)
            return fail("a container that contains itself"), 0;
        // The entry is added before its children, which puts the parent ahead of them and the root
        // at index 0.
        const size_t index = entries_.size();
        entries_.push_back({value, {}});
        std::vector<size_t> refs;
        if (auto array = value.asArray()) {
            for (const auto& item : *array)
                refs.push_back(flatten(item, depth + 1));
        } else {
            auto dictionary = value.asDictionary();
            // Keys and values are gathered in two walks over the same unchanged dictionary, so the
            // i-th reference of each half belongs to the same pair.
            for (const auto& entry : *dictionary) {
                if (!entry.first.isString())
                    return fail("a dictionary key that is not a string"), 0;
                refs.push_back(flatten(entry.first, depth + 1));
            }
            for (const auto& entry : *dictionary)
                refs.push_back(flatten(entry.second, depth + 1));
        }
        // Looked up again by index, because the recursion may have grown entries_ and moved its
        // elements.
        entries_[index].refs = std::move(refs);
        // Off the path again, so the same container may appear elsewhere in the tree. It then gets
        // a second entry, as containers are not merged.
        path_.erase(identity);
        return index;
    }

    static void appendInteger(Data& out, int64_t value) {
        // Eight-byte integers are the ones read as signed, so a negative number always takes that
        // form.
        if (value < 0) {
            out.push_back(0x13);
            appendBigEndian(out, uint64_t(value), 8);
            return;
        }
        // 200 is written as 0x10 0xC8 and 70000 with marker 0x12, as countr_zero(4) is 2. Reader
        // takes the short forms as unsigned, so a set top bit does no harm.
        const size_t width = bytesFor(uint64_t(value));
        out.push_back(uint8_t(0x10 | std::countr_zero(width)));
        appendBigEndian(out, uint64_t(value), width);
    }

    static void appendHeader(Data& out, uint8_t type, uint64_t count) {
        // Nibble 15 is reserved for "count follows", so 14 is the largest count held in the
        // marker. A 20-byte ASCII string starts with 0x5F 0x10 0x14.
        if (count < 15) {
            out.push_back(uint8_t(type << 4 | count));
        } else {
            out.push_back(uint8_t(type << 4 | 0x0F));
            appendInteger(out, int64_t(count));
        }
    }

    // Appends one entry at the end of out; write() has noted the offset just before. Nil and Null
    // do not get this far, since flatten() refuses them.
    static void encode(const Entry& entry, size_t refSize, Data& out) {
        const Value& value = entry.value;
        switch (value.type()) {
        case Value::Type::Bool:
            out.push_back(value.boolValue() ? 0x09 : 0x08);
            break;
        case Value::Type::Integer:
            appendInteger(out, value.integerValue());
            break;
        case Value::Type::Real:
            out.push_back(0x23);
            appendBigEndian(out, std::bit_cast<uint64_t>(value.doubleValue()), 8);
            break;
        case Value::Type::Date:
            out.push_back(0x33);
            appendBigEndian(out, std::bit_cast<uint64_t>(value.asDate()->timeIntervalSinceReferenceDate()),
                            8);
            break;
        case Value::Type::Data:
            appendHeader(out, 0x4, value.asData()->size());
            out.insert(out.end(), value.asData()->begin(), value.asData()->end());
            break;
        case Value::Type::String: {
            const std::string& text = *value.asString();
            if (std::all_of(text.begin(), text.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
                appendHeader(out, 0x5, text.size());
                out.insert(out.end(), text.begin(), text.end());
            } else {
                const std::u16string units = toUtf16(text);
                // The count is in UTF-16 units, not bytes, so a character outside the basic plane
                // counts as two.
                appendHeader(out, 0x6, units.size());
                for (char16_t unit : units)
                    appendBigEndian(out, unit, 2);
            }
            break;
        }
        case Value::Type::Object: {
            const uint64_t uid = value.as<PropertyListUID>()->value();
            const size_t width = bytesFor(uid);
            // UID 300 needs two bytes and becomes 0x81 0x01 0x2C.
            out.push_back(uint8_t(0x80 | (width - 1)));
            appendBigEndian(out, uid, width);
            break;
        }
        case Value::Type::Array:
        case Value::Type::Dictionary:
            // For a dictionary the header counts pairs, while refs holds twice as many items, keys
            // first.
            appendHeader(out, value.isArray() ? 0xA : 0xD, value.count());
            for (size_t ref : entry.refs)
                appendBigEndian(out, ref, refSize);
            break;
        default:
            break;
        }
    }

    std::vector<Entry> entries_;
    // Maps a scalar's type and identity to its index in entries_; containers are not listed here.
    std::map<std::pair<int, Value::IdentityKey>, size_t> uniqued_;
    // The containers open between the root and the current value, not all those seen so far.
    std::set<const void*> path_;
    std::string failure_;
};

} // namespace

// Looks at the first eight bytes alone; whether the rest is usable shows when read() checks the
// trailer.
bool BinaryPropertyList::hasMagic(const Data& data) {
    return data.size() >= kMagicSize && std::memcmp(data.data(), kMagic, kMagicSize) == 0;
}

Value BinaryPropertyList::read(const Data& data, ErrorPtr* error, const Limits& limits) {
    return Reader(data, limits).read(error);
}

std::optional<Data> BinaryPropertyList::write(const Value& value, ErrorPtr* error) {
    return Writer().write(value, error);
}

} // namespace platform
