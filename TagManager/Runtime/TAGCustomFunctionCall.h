#pragma once
// "_func": hands a call to application code through a TAGCustomEvaluator,
// as a macro or as a tag. What the application throws never leaves it.

#include "platform/foundation/Mutex.h"
#include "TagManager/Runtime/TAGFunctionCallImplementation.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <mutex>

class TAGCustomEvaluator {
public:
    virtual ~TAGCustomEvaluator() = default;
    // `parameters` is a dictionary of string keys; nil answers "no result".
    virtual platform::Value evaluate(const std::string& name, const platform::Value& parameters) = 0;
};

class TAGCustomFunctionCall : public TAGFunctionCallImplementation {
public:
    static constexpr const char* kFunctionId = "_func";
    static constexpr const char* kFunctionCallNameKey = "function_call_macro_name";
    static constexpr const char* kAdditionalParametersKey = "additional_params";

    explicit TAGCustomFunctionCall(std::shared_ptr<TAGCustomEvaluator> evaluator);

    // Application code may answer differently every time.
    bool isCacheable() const override { return false; }
    TAGPValuePtr evaluate(const TAGParameters& parameters) const WT_EXCLUDES(lock_) override;

    std::shared_ptr<TAGCustomEvaluator> functionCallEvaluator() const;
    void setFunctionCallEvaluator(std::shared_ptr<TAGCustomEvaluator> evaluator);

private:
    mutable platform::Mutex lock_;
    std::shared_ptr<TAGCustomEvaluator> evaluator_ WT_GUARDED_BY(lock_);
};
