#pragma once
// The base of every value object of the cloud SDK. A model's state is its
// declared properties (see CLDModelClass.h); the base gives every model
// creation from a dictionary keyed by property name (with per-key
// validation), a dictionary of its values, merging, equality, hashing,
// copying, a description and keyed archiving with a version number under
// "CLDMapModelVersion" (a coder that requires secure coding reads each
// property only as its declared class; see CLDModelClass).
//
// CLDModel is the base of the request and response models: it maps to the
// wire through CLDMapJSONAdapter and leaves null properties out of its
// dictionaryValue.
//
// Models have no locks. A model is written by one sequence at a time and
// read by any thread once its writer has let it go: it belongs to the
// sequence of its first write through the base below until that sequence
// hands it over (handOver). An upload's steps run on whichever thread
// finished the previous request, so a step that wrote a model hands it over
// to the next; the base's factories (modelWithDictionary, copy,
// initWithCoder) return their models handed over. Debug builds abort when
// any entry point of the base meets a model another sequence still owns
// (see platform/runloop/SequenceAffinity.h).
// Properties that other threads read while the model is written (an
// upload's progress) are atomics of their own.

#include "CLDCore/Serialization/CLDModelClass.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/KeyedCoder.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runloop/SequenceAffinity.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

inline constexpr const char* CLDMapModelErrorDomain = "CLDMapModelErrorDomain";
inline constexpr int64_t CLDMapModelErrorExceptionThrown = 1;
inline constexpr const char* CLDMapModelThrownExceptionErrorKey = "CLDMapModelThrownException";
inline constexpr const char* CLDMapModelVersionKey = "CLDMapModelVersion";

// The model error for an exception thrown while setting a value: description
// and failure reason from the exception, the exception itself under
// "CLDMapModelThrownException".
platform::ErrorPtr cldmap_modelErrorWithException(const platform::Exception& exception);

class CLDMapModel : public platform::Object, public platform::Coding {
public:
    CLDMapModel() = default;

    static const CLDModelClass& modelClass();
    // The class object of this instance's own class.
    virtual const CLDModelClass& classObject() const { return modelClass(); }

    // A new model of the class from a dictionary of property keys to values
    // (the null placeholder standing for null); null, with the model error in
    // *error, when a value cannot be validated or set.
    static std::shared_ptr<CLDMapModel> modelWithDictionary(const CLDModelClass& modelClass,
                                                            const platform::Value& dictionary,
                                                            platform::ErrorPtr* error = nullptr);
    template <class Model>
    static std::shared_ptr<Model> modelWithDictionary(const platform::Value& dictionary,
                                                      platform::ErrorPtr* error = nullptr) {
        return std::static_pointer_cast<Model>(modelWithDictionary(Model::modelClass(), dictionary, error));
    }
    // Sets every entry on this model, in the dictionary's order; false at the
    // first failure (the model is then to be dropped).
    bool initWithDictionary(const platform::Value& dictionary, platform::ErrorPtr* error);

    // Key-value access through the property table. Unknown keys, and nil or
    // non-numbers for scalar properties, throw platform::Exception.
    platform::Value valueForKey(const std::string& key) const;
    void setValueForKey(const platform::Value& value, const std::string& key);

    // Every property key to its value, null values as the null placeholder.
    virtual platform::Value dictionaryValue() const;

    // Takes the key's value from the other model (a merge hook may decide).
    void mergeValueForKey(const std::string& key, const CLDMapModel* model);
    // mergeValueForKey for every key both classes have.
    void mergeValuesForKeysFromModel(const CLDMapModel* model);
    // Runs the validation over every current value; false at the first refusal.
    bool validate(platform::ErrorPtr* error);

    // A new model of the same class with the same values, handed over.
    std::shared_ptr<CLDMapModel> copy() const;

    // Ends this sequence's writing: any thread may read the model from here
    // on, and its next writer owns it. Called where a task chain passes a
    // model it wrote to a step that may run on another thread.
    void handOver() const { WT_DETACH_SEQUENCE(sequence_); }

    // "<Class: 0x...> {dictionaryValue}".
    std::string description() const override;
    // Exclusive or of the hashes of all property values.
    size_t hash() const;
    // Same object, or same class (not a subclass) with equal values wherever
    // either side has one.
    bool isEqual(const platform::Object& other) const override;

    // Keyed archiving.
    std::string codingClassName() const override { return classObject().name(); }
    void encodeWithCoder(platform::KeyedEncoder& coder) const override;
    // A model of the class from an archive; null for an archive of a newer
    // version or one whose values cannot be set.
    static std::shared_ptr<CLDMapModel> initWithCoder(const CLDModelClass& modelClass,
                                                      platform::KeyedDecoder& coder);
    platform::Value decodeValueForKey(const std::string& key, platform::KeyedDecoder& coder,
                                      uint32_t modelVersion);

protected:
    // The validate-and-set step of one key.
    bool validateAndSetValue(const std::string& key, platform::Value value, bool forceUpdate,
                             platform::ErrorPtr* error) WT_REQUIRES(sequence_);

    // valueForKey for the base's own loops over its keys, which checked the
    // sequence once for the whole loop: a read of every model, often, pays
    // for one check instead of one per key.
    platform::Value ownValueForKey(const std::string& key) const WT_REQUIRES(sequence_);

    // Bound by the first write, checked by every read and write above.
    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(sequence_);
};

class CLDModel : public CLDMapModel {
public:
    static const CLDModelClass& modelClass();
    const CLDModelClass& classObject() const override { return modelClass(); }

    // The base dictionary without the keys whose value is null.
    platform::Value dictionaryValue() const override;
};

using CLDMapModelPtr = std::shared_ptr<CLDMapModel>;

// A hash consistent with platform::Value equality (numbers of every kind by
// value, containers by content, models by their own hash).
size_t cld_valueHash(const platform::Value& value);
