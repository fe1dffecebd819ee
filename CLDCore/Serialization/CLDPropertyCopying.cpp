/*
 * Walks the source class's property table and hands each copyable value, boxed by the source's
 * getter, to the receiver's setter of the same name. Exceptions are caught per property, so one
 * refused value does not end the walk.
 */
#include "CLDCore/Serialization/CLDPropertyCopying.h"

void cld_copyPropertiesFromObject(CLDMapModel& receiver, const CLDMapModel& source) {
    const CLDModelClass& target = receiver.classObject();
    source.classObject().enumerateProperties([&](const CLDPropertyDescriptor& property, bool&) {
        if (property.readOnly || !property.getter || property.name == "uploadProgress" || property.name == "downloadProgress") return;
        const CLDPropertyDescriptor* destination = target.propertyNamed(property.name);
        if (!destination || destination->readOnly || !destination->setter) return;
        try {
            destination->setter(receiver, property.getter(source));
        } catch (const platform::Exception&) {
            // The receiver's property cannot hold the value: it keeps its own.
        }
    });
}
