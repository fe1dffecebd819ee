#pragma once
// Copies a model's properties onto another model by name: every property the
// source's class (or an ancestor) declares that the receiver's class also
// declares, unless the source's property is read-only or is one of the
// progress blocks ("uploadProgress", "downloadProgress"). Null values are
// copied too. A value the receiver's property cannot hold leaves that
// property as it was.

#include "CLDCore/Serialization/CLDMapModel.h"

void cld_copyPropertiesFromObject(CLDMapModel& receiver, const CLDMapModel& source);
