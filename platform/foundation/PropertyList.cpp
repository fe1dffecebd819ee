/*
 * Chooses between the binary and XML property list codecs. Reading checks the size, then looks for
 * the binary magic, then for XML, and hands the data to the first form that matches. Writing goes
 * by the format the caller names. Refusals made here return nil and fill in the error only when
 * the caller passed a place for it.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/XmlPropertyList.h"

namespace platform {

std::string PropertyListUID::description() const {
    return "<UID " + std::to_string(value_) + ">";
}

bool PropertyListUID::isEqual(const Object& other) const {
    // An object of another class casts to null and compares unequal.
    auto* uid = dynamic_cast<const PropertyListUID*>(&other);
    return uid && uid->value_ == value_;
}

Value PropertyList::read(const Data& data, Format* format, ErrorPtr* error) {
    // Exactly 64 MiB, 67108864 bytes, is still accepted; the check comes before any parsing.
    if (data.size() > kMaximumSize) {
        if (error) {
            *error = Error::withDescription(kFoundationErrorDomain, kPropertyListReadCorruptError,
                                            "The property list is too large.");
        }
        return {};
    }
    if (BinaryPropertyList::hasMagic(data)) {
        // Set before parsing, so the caller learns the form even if the contents turn out to be
        // malformed; data refused as neither form leaves it untouched.
        if (format)
            *format = Format::Binary;
        BinaryPropertyList::Limits limits;
        limits.maximumDepth = kMaximumDepth;
        return BinaryPropertyList::read(data, error, limits);
    }
    if (!XmlPropertyList::looksLikeXml(data)) {
        if (error) {
            *error = Error::withDescription(kFoundationErrorDomain, kPropertyListReadCorruptError,
                                            "The data is not a property list.");
        }
        return {};
    }
    if (format)
        *format = Format::XML;
    // As many keys and values as the binary form decodes.
    return XmlPropertyList::read(data, kMaximumDepth, BinaryPropertyList::Limits().maximumNodes, error);
}

std::optional<Data> PropertyList::write(const Value& value, Format format, ErrorPtr* error) {
    if (format == Format::Binary)
        return BinaryPropertyList::write(value, error);
    return XmlPropertyList::write(value, kMaximumDepth, error);
}

} // namespace platform
