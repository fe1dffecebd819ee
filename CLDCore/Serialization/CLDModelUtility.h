#pragma once
// Converts dictionaries and lists whose members are wire dictionaries into
// dictionaries and lists of models and back, through the JSON adapter.
// Element types: "map" (a list of dictionaries of models) and "structure"
// (a list of models); a key of any other type is left out. A member that
// does not convert is left out too (logged), since a container cannot hold
// a missing value.

#include "CLDCore/Serialization/CLDModelClass.h"
#include "platform/foundation/Value.h"

#include <string>

class CLDModelUtility {
public:
    static platform::Value mapModelDictionaryFromJSONDictionary(const platform::Value& dictionary,
                                                                const CLDModelClass& modelClass);
    static platform::Value JSONDictionaryFromMapModelDictionary(const platform::Value& dictionary);
    static platform::Value mapModelArrayFromJSONArray(const platform::Value& array,
                                                      const CLDModelClass& modelClass);
    static platform::Value JSONArrayFromMapModelArray(const platform::Value& array);
    static platform::Value mapModelDictionaryFromJSONArrayDictionary(const platform::Value& dictionary,
                                                                     const std::string& arrayElementType,
                                                                     const CLDModelClass& modelClass);
    static platform::Value JSONArrayDictionaryFromMapModelDictionary(const platform::Value& dictionary,
                                                                     const std::string& arrayElementType);
};
