/*
 * Hashes container values and compares them, so that equal values can share a hash bucket.
 * TAGValueHash and fold call each other to walk nested lists, maps and templates in order;
 * equality compares serialised bytes instead.
 */
#include "TagManager/Format/TAGValueHash.h"

#include "typesystem.pb.h"


#include <string>

using tagp::TAGPValue;

namespace {

// Polynomial hash, wrapping at 32 bits: "ab" gives 31 * 97 + 98 = 3105. The unsigned char keeps
// bytes above 127 independent of the platform's char sign.
uint32_t textHash(const std::string& text) {
    uint32_t h = 0;
    for (unsigned char c : text) h = 31u * h + c;
    return h;
}

template <class Items> uint32_t fold(uint32_t h, const Items& items) {
    for (const auto& item : items) h = 31u * h + TAGValueHash(item);
    return h;
}

} // namespace

uint32_t TAGValueHash(const TAGPValue& value) {
    uint32_t h = 1;
    switch (value.type()) {
    case TAGPValue::String: h = 31u + textHash(value.string()); break;
    case TAGPValue::List: h = fold(1u, value.list_item()); break;
    case TAGPValue::Map: h = fold(fold(1u, value.map_key()), value.map_value()); break;
    case TAGPValue::MacroReference: h = 31u + textHash(value.macro_reference()); break;
    case TAGPValue::FunctionId: h = 31u + textHash(value.function_id()); break;
    // Only the low 32 bits count, so integers 2^32 apart collide and equality has to separate
    // them.
    case TAGPValue::Integer: h = 31u + static_cast<uint32_t>(static_cast<uint64_t>(value.integer())); break;
    case TAGPValue::Template: h = fold(1u, value.template_token()); break;
    case TAGPValue::Boolean: h = 31u + (value.boolean() ? 1u : 0u); break;
    default: break;
    }
    return 31u * h + (value.contains_references() ? 1u : 0u);
}

bool TAGValueEquals(const TAGPValue& a, const TAGPValue& b) {
    // Field by field, unknown fields included: the generated code writes
    // fields in field-number order, so equal values serialise alike.
    return a.SerializeAsString() == b.SerializeAsString();
}
