#pragma once
// Converts between wire dictionaries and models. Each model class says which
// wire key path belongs to which property (its JSONKeyPaths table; a property
// without an entry uses its own name, the null placeholder keeps it off the
// wire) and how a property's value is converted (a value transformer per key).
//
// Failures are reported as null plus, when asked, an error of domain
// "CLDMapJSONAdapterErrorDomain" (or the model's own error when a value
// cannot be set).

#include "CLDCore/Serialization/CLDMapModel.h"
#include "CLDCore/Serialization/CLDMapValueTransformer.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <string>

inline constexpr const char* CLDMapJSONAdapterErrorDomain = "CLDMapJSONAdapterErrorDomain";
inline constexpr int64_t CLDMapJSONAdapterErrorExceptionThrown = 1;
inline constexpr int64_t CLDMapJSONAdapterErrorNoClassFound = 2;
inline constexpr int64_t CLDMapJSONAdapterErrorInvalidJSONDictionary = 3;
inline constexpr const char* CLDMapJSONAdapterThrownExceptionErrorKey = "CLDMapJSONAdapterThrownException";

class CLDMapJSONAdapter {
public:
    // The model of the class (or of the class its class chooser picks) built
    // from the wire dictionary; null on failure.
    static CLDMapModelPtr modelOfClass(const CLDModelClass& modelClass, const platform::Value& JSONDictionary,
                                       platform::ErrorPtr* error = nullptr);
    template <class Model>
    static std::shared_ptr<Model> modelOfClass(const platform::Value& JSONDictionary,
                                               platform::ErrorPtr* error = nullptr) {
        return std::dynamic_pointer_cast<Model>(modelOfClass(Model::modelClass(), JSONDictionary, error));
    }
    // An array of models, one per wire dictionary; nil at the first failure.
    static platform::Value modelsOfClass(const CLDModelClass& modelClass, const platform::Value& JSONArray,
                                         platform::ErrorPtr* error = nullptr);
    static platform::Value JSONDictionaryFromModel(const CLDMapModelPtr& model);
    // Nil as soon as one element gives nil.
    static platform::Value JSONArrayFromModels(const platform::Value& models);

    // Reads a wire dictionary; null on failure.
    static std::unique_ptr<CLDMapJSONAdapter> initWithJSONDictionary(const platform::Value& JSONDictionary,
                                                                     const CLDModelClass& modelClass,
                                                                     platform::ErrorPtr* error = nullptr);
    // Writes a model.
    explicit CLDMapJSONAdapter(CLDMapModelPtr model);

    const CLDMapModelPtr& model() const { return model_; }
    const CLDModelClass& modelClass() const { return *modelClass_; }
    const platform::Value& JSONKeyPathsByPropertyKey() const { return keyPaths_; }

    // The model's wire dictionary.
    platform::Value JSONDictionary() const;
    // The wire key path of a property: its table entry, nil for the null
    // placeholder, the key itself when absent.
    platform::Value JSONKeyPathForPropertyKey(const std::string& key) const;
    CLDMapValueTransformerPtr JSONTransformerForKey(const std::string& key) const;

private:
    CLDMapJSONAdapter(const CLDModelClass& modelClass, platform::Value keyPaths);

    CLDMapModelPtr model_;
    const CLDModelClass* modelClass_;
    platform::Value keyPaths_;
};
