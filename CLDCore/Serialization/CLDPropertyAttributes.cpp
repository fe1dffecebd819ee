/*
 * Cuts a property's attribute text into its type and its flags. cldmap_parsePropertyAttributes
 * checks the leading 'T', lets cldmap_typeEncodingLength find where the type ends, then moves one
 * cursor over the comma-separated flags and at last fills in the accessor names the text did not
 * give. A text whose start, type, quoted class name or accessor name cannot be read gives null,
 * while an unknown flag is reported and parsing goes on.
 */
#include "CLDCore/Serialization/CLDPropertyAttributes.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kScalarCodes = "cislqCISLQfdBv*#:?";
constexpr const char* kQualifiers = "rnNoORVA";

// Length of a bracketed type ("{...}", "(...)", "[...]") including nested ones; 0 when unbalanced.
size_t bracketedLength(const char* type, char open, char close) {
    // Just the given kind of bracket is counted, so "{a={b=i}}" returns to depth 0 on its last
    // character and gives 9, while "{a={b=i}" ends at depth 1 and gives 0.
    size_t depth = 0;
    for (size_t i = 0; type[i]; ++i) {
        if (type[i] == open)
            ++depth;
        else if (type[i] == close && --depth == 0)
            return i + 1;
    }
    return 0;
}

} // namespace

// Qualifiers and '^' measure the rest by recursion and add one, so "r^i" gives 3; a prefix with
// nothing measurable after it gives 0.
size_t cldmap_typeEncodingLength(const char* type) {
    // strchr also matches the terminating null, so an empty type has to be turned away before the
    // lookups below.
    if (!type || !*type)
        return 0;
    const char c = *type;
    if (std::strchr(kQualifiers, c)) {
        const size_t rest = cldmap_typeEncodingLength(type + 1);
        return rest ? rest + 1 : 0;
    }
    if (c == '@')
        return type[1] == '?' ? 2 : 1; // an object, or a block
    if (c == '^') {
        const size_t pointee = cldmap_typeEncodingLength(type + 1);
        return pointee ? pointee + 1 : 0;
    }
    // A bit field needs its width: "b12" gives 3 and a bare "b" gives 0.
    if (c == 'b') {
        size_t digits = 0;
        while (std::isdigit(static_cast<unsigned char>(type[1 + digits])))
            ++digits;
        return digits ? digits + 1 : 0;
    }
    if (c == '{')
        return bracketedLength(type, '{', '}');
    if (c == '(')
        return bracketedLength(type, '(', ')');
    if (c == '[')
        return bracketedLength(type, '[', ']');
    return std::strchr(kScalarCodes, c) ? 1 : 0;
}

std::unique_ptr<cldmap_propertyAttributes> cldmap_parsePropertyAttributes(const char* attributeString,
                                                                          const char* propertyName) {
    const char* name = propertyName ? propertyName : "";
    if (!attributeString) {
        std::fprintf(stderr, "ERROR: Could not get attribute string from property %s\n", name);
        return nullptr;
    }
    if (attributeString[0] != 'T') {
        std::fprintf(stderr, "ERROR: Expected attribute string \"%s\" for property %s to start with 'T'\n",
                     attributeString, name);
        return nullptr;
    }
    const char* type = attributeString + 1;
    const size_t typeLength = cldmap_typeEncodingLength(type);
    if (*type != '\0' && typeLength == 0) {
        std::fprintf(stderr, "ERROR: Could not read past type in attribute string \"%s\" for property %s\n",
                     attributeString, name);
        return nullptr;
    }
    if (typeLength == 0) {
        std::fprintf(stderr, "ERROR: Invalid type in attribute string \"%s\" for property %s\n",
                     attributeString, name);
        return nullptr;
    }
    auto attributes =
        std::unique_ptr<cldmap_propertyAttributes>(new (std::nothrow) cldmap_propertyAttributes);
    if (!attributes) {
        std::fprintf(
            stderr,
            "ERROR: Could not allocate cldmap_propertyAttributes structure for attribute string \"%s\" "
            "for property %s\n",
            attributeString, name);
        return nullptr;
    }
    attributes->typeEncoding.assign(type, typeLength);
    const char* next = type + typeLength;

    // For a quoted class name the measured type is just "@". The name is cut out here and the
    // cursor set past the closing quote, so nothing inside the quotes is read as a flag.
    if (type[0] == '@' && type[1] == '"') {
        const char* className = type + 2;
        const char* closing = std::strchr(className, '"');
        if (!closing) {
            std::fprintf(stderr,
                         "ERROR: Could not read class name in attribute string \"%s\" for property %s\n",
                         attributeString, name);
            return nullptr;
        }
        attributes->valueClass.assign(className, static_cast<size_t>(closing - className));
        next = closing + 1;
    }

    // Whatever stands between the type and the first comma is skipped; with no comma left, next
    // becomes null and no flags are read.
    if (*next != '\0')
        next = std::strchr(next, ',');
    while (next && *next == ',') {
        const char flag = next[1];
        // Steps over the comma and the flag letter. After a trailing comma there is no letter, so
        // the cursor moves by one and stays on the terminator.
        next += flag ? 2 : 1;
        switch (flag) {
        case '\0':
            break;
        case 'R':
            attributes->isReadOnly = true;
            break;
        case 'N':
            attributes->isNonatomic = true;
            break;
        case 'W':
            attributes->isWeak = true;
            break;
        case 'P':
            attributes->isCollectable = true;
            break;
        case 'D':
            attributes->isDynamic = true;
            attributes->instanceVariable.reset();
            break;
        case 'C':
            attributes->memoryPolicy = cldmap_propertyMemoryManagementPolicyCopy;
            break;
        case '&':
            attributes->memoryPolicy = cldmap_propertyMemoryManagementPolicyRetain;
            break;
        case 'G':
        case 'S': {
            // The accessor name runs to the next comma or the end of the text; stopping on that
            // comma lets the loop go on with the following flag.
            const char* end = std::strchr(next, ',');
            const size_t length = end ? static_cast<size_t>(end - next) : std::strlen(next);
            if (length == 0) {
                std::fprintf(
                    stderr,
                    "ERROR: Found zero length selector name in attribute string \"%s\" for property %s\n",
                    attributeString, name);
                return nullptr;
            }
            (flag == 'G' ? attributes->getterName : attributes->setterName).assign(next, length);
            next += length;
            break;
        }
        case 'V':
            // The storage name runs to the end of the text.
            if (*next != '\0') {
                attributes->instanceVariable = std::string(next);
                next += std::strlen(next);
            } else {
                attributes->instanceVariable.reset();
            }
            break;
        case 't':
            std::fprintf(
                stderr,
                "ERROR: Old-style type encoding is unsupported in attribute string \"%s\" for property %s\n",
                attributeString, name);
            while (*next != ',' && *next != '\0')
                ++next;
            break;
        default:
            std::fprintf(
                stderr,
                "ERROR: Unrecognized attribute string flag '%c' in attribute string \"%s\" for property %s\n",
                flag, attributeString, name);
            break;
        }
    }
    // Extra characters after a flag stop the loop: in "Tq,RX,N" the R is kept, "X,N" is reported
    // here and N is not applied.
    if (next && *next != '\0') {
        std::fprintf(stderr, "Warning: Unparsed data \"%s\" in attribute string \"%s\" for property %s\n",
                     next, attributeString, name);
    }

    if (attributes->getterName.empty())
        attributes->getterName = name;
    // For a property "title" the default getter is "title" and the default setter "setTitle:". A
    // read-only property gets a setter name too.
    if (attributes->setterName.empty()) {
        std::string setter = name;
        if (!setter.empty())
            setter[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(setter[0])));
        attributes->setterName = "set" + setter + ":";
    }
    return attributes;
}
