#pragma once
// One generated model class of a service's family and the definition shape
// it mirrors. Each family lists all of its classes, in name order, through
// one function (CLDStorageModelFamily() and its like); calling it also makes
// sure every class of the family is linked in and known by name.

#include "CLDCore/Serialization/CLDModelClass.h"

#include <string_view>

struct CLDModelFamilyMember {
    std::string_view shapeName;
    const CLDModelClass& (*modelClass)();
};
