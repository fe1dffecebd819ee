#pragma once
// The description of one declared model property, read from its attribute
// text: "T", a type encoding, then comma-separated flags ("R" read-only,
// "N" non-atomic, "W" weak, "P" collectable, "D" dynamic, "C" copy,
// "&" retain, "G<name>" getter, "S<name>" setter, "V<name>" backing storage).
// Model classes produce these texts from their property tables
// (CLDPropertyDescriptor::attributeString), so the one parser below decides
// every property's nature. Malformed texts are reported on standard error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

enum cldmap_propertyMemoryManagementPolicy : uint32_t {
    cldmap_propertyMemoryManagementPolicyAssign = 0,
    cldmap_propertyMemoryManagementPolicyRetain = 1,
    cldmap_propertyMemoryManagementPolicyCopy = 2,
};

struct cldmap_propertyAttributes {
    bool isReadOnly = false;
    bool isNonatomic = false;
    bool isWeak = false;
    bool isCollectable = false;
    bool isDynamic = false;
    cldmap_propertyMemoryManagementPolicy memoryPolicy = cldmap_propertyMemoryManagementPolicyAssign;
    std::string getterName;
    std::string setterName;
    // The backing storage's name; none for computed or dynamic properties.
    std::optional<std::string> instanceVariable;
    // For an object type written with a quoted class name, that name (empty
    // for a bare "@" or an empty name).
    std::string valueClass;
    // The type encoding alone ("@", "q", "{CGPoint=dd}" ...).
    std::string typeEncoding;
};

// The length of the one type encoding at the start of `type`, or 0 when it
// cannot be measured.
size_t cldmap_typeEncodingLength(const char* type);

// Parses the attribute text of the property named `propertyName`; null (after
// printing a message) when the text is missing or malformed.
std::unique_ptr<cldmap_propertyAttributes> cldmap_parsePropertyAttributes(const char* attributeString,
                                                                          const char* propertyName);
