#pragma once
// What the container fuzz targets do with a resource that expanded: every
// macro's calls and their values converted to plain values, as a container
// read would.

#include "TagManager/Format/TAGExpandedResource.h"
#include "TagManager/Format/TAGTypes.h"

inline void walkExpanded(const TAGExpandedResource& expanded) {
    for (const std::string& name : expanded.macroNames())
        for (const auto& call : *expanded.macrosByName(name))
            for (const auto& [key, value] : call->properties()) (void)TAGTypes::valueToString(value);
}
