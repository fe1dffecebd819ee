#pragma once
// A result together with whether it is static: a static result may be reused
// for as long as the rule runtime that produced it lives.

#include "TagManager/Format/TAGPValueFwd.h"

#include <memory>

template <class T> struct TAGObjectAndStatic {
    T object{};
    bool isStatic = false;
};

using TAGPValueAndStatic = TAGObjectAndStatic<TAGPValuePtr>;
