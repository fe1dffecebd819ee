#pragma once
// Registers a serializer class with the keyed archiver under its name: an
// archive of one decodes into a new serializer of that class, its settings
// read back by the class's decodeWithCoder.

#include "platform/foundation/KeyedCoder.h"

template <class Serializer> bool wc_registerSerializerCoding(const char* name) {
    platform::CodingRegistry::registerClass(name, [](platform::KeyedDecoder& coder) -> platform::ObjectPtr {
        auto serializer = Serializer::serializer();
        serializer->decodeWithCoder(coder);
        return serializer;
    });
    return true;
}
