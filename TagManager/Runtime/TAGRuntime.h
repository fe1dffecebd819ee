#pragma once
// Evaluates one expanded container resource against the data layer: which
// tags an event runs, which call each macro name selects, and the execution
// of calls after the macro references in their properties are expanded.
// Results that may be reused for the runtime's life (static) are kept in two
// cost-bounded caches; failures (the shared default value) never are.
//
// Every evaluation is bounded (TAGEvaluation): depth, work, size, and a time
// budget shared by one tag run and the runs nested in it.
//
// Threads: tag runs happen in the data layer's turn (TAGDataLayer::
// runWhilePushing), one at a time and in push order, with no lock held while
// tags (and the application's handlers they call) run; a run asked for on
// another thread while a turn is in progress is handed to the turn's thread.
// Macro reads may come from any thread at any time.

#include "platform/foundation/Mutex.h"
#include "TagManager/Format/TAGExpandedResource.h"
#include "TagManager/Format/TAGObjectAndStatic.h"
#include "TagManager/Runtime/TAGEnvironmentMacros.h"
#include "TagManager/Runtime/TAGEvaluation.h"
#include "TagManager/Runtime/TAGFunctionCallImplementation.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tagp {
class TAGPSupplemental;
}

class TAGCustomEvaluator;
class TAGDataLayer;
class TAGHitSender;

using TAGCallSet = std::vector<TAGExpandedFunctionCallPtr>; // insertion order, each call once
using TAGSetAndStatic = TAGObjectAndStatic<TAGCallSet>;
using TAGBooleanAndStatic = TAGObjectAndStatic<bool>;
using TAGImplementationMap = std::map<std::string, std::shared_ptr<TAGFunctionCallImplementation>>;
using TAGRuleCalls = std::map<const TAGExpandedRule*, TAGCallSet>;

// How one macro name is chosen: the rules that add or remove its calls, and the default call.
struct TAGMacroInfo {
    std::vector<TAGExpandedRulePtr> rules;
    TAGRuleCalls addMacros;
    TAGRuleCalls removeMacros;
    TAGExpandedFunctionCallPtr defaultFunctionCall;
};

class TAGRuntime : public TAGEventNameSource, public std::enable_shared_from_this<TAGRuntime> {
public:
    static constexpr size_t kCacheCostLimit = 0x100000;

    // Null (logged) without a resource. Pixel hits go to `hitSender` (the tag
    // manager's dispatcher when null); without a data layer the runtime has one
    // of its own.
    static std::shared_ptr<TAGRuntime> create(TAGExpandedResourcePtr resource, std::shared_ptr<TAGDataLayer> dataLayer,
                                              std::shared_ptr<TAGCustomEvaluator> macroEvaluator,
                                              std::shared_ptr<TAGCustomEvaluator> tagEvaluator,
                                              std::shared_ptr<TAGHitSender> hitSender = nullptr);
    ~TAGRuntime() override;

    // The shared failure result: the default value, static.
    static const TAGPValueAndStatic& defaultResult();
    static bool isFailure(const TAGPValueAndStatic& result);

    // Replaces the standard time budget; before the first evaluation.
    void setEvaluationBudget(TAGEvaluationBudget budget) { budget_ = std::move(budget); }

    void setSupplementals(const std::vector<tagp::TAGPSupplemental>& supplementals);
    // Runs the tags the rules select for the event, in the data layer's turn.
    void evaluateTags(const std::string& eventName);
    TAGPValueAndStatic evaluateMacroReference(const std::string& macroName);
    std::optional<std::string> currentEventName() const override;

    TAGSetAndStatic calculateTagsToRunForRules(const std::vector<TAGExpandedRulePtr>& rules);
    TAGBooleanAndStatic evaluatePredicatesInRule(const TAGExpandedRule& rule, TAGEvaluation& evaluation);
    TAGPValueAndStatic executeFunction(const TAGExpandedFunctionCallPtr& call, const TAGImplementationMap& implementations,
                                       TAGEvaluation& evaluation);
    TAGPValueAndStatic expandMacrosForValue(const TAGPValuePtr& value, TAGEvaluation& evaluation);

    const TAGExpandedResource& resource() const { return *resource_; }
    const TAGImplementationMap& trackingTagMap() const { return trackingTagMap_; }
    const TAGImplementationMap& predicateMap() const { return predicateMap_; }
    const TAGImplementationMap& macroMap() const { return macroMap_; }
    // The macro names some rule adds or removes; a name no rule mentions runs
    // its default call, found in the resource (a lookup entry for each of a
    // large container's names would cost more than the container).
    const std::map<std::string, TAGMacroInfo>& macroLookup() const { return macroLookup_; }
    const std::shared_ptr<TAGDataLayer>& dataLayer() const { return dataLayer_; }

    // Raises "IllegalArgumentException" for an empty or duplicate function id.
    static void addFunctionImplToDict(TAGImplementationMap& map,
                                      std::shared_ptr<TAGFunctionCallImplementation> implementation);
    static std::string functionNameFromFunctionCall(const TAGExpandedFunctionCall& call);
    // The last of the calls not marked "not_default_macro"; null when all are.
    static TAGExpandedFunctionCallPtr defaultCall(const TAGFunctionCallList& calls);

private:
    class Caches;

    TAGRuntime(TAGExpandedResourcePtr resource, std::shared_ptr<TAGDataLayer> dataLayer);
    void registerFunctions(std::shared_ptr<TAGCustomEvaluator> macroEvaluator,
                           std::shared_ptr<TAGCustomEvaluator> tagEvaluator, std::shared_ptr<TAGHitSender> hitSender);
    void buildMacroLookup();
    TAGSetAndStatic calculateGenericToRunForRules(const std::vector<TAGExpandedRulePtr>& rules, TAGEvaluation& evaluation,
                                                  const TAGRuleCalls* addMacros, const TAGRuleCalls* removeMacros);
    TAGBooleanAndStatic evaluatePredicate(const TAGExpandedFunctionCallPtr& predicate, TAGEvaluation& evaluation);
    TAGPValueAndStatic evaluateMacroReferenceWithCycleDetection(const std::string& macroName, TAGEvaluation& evaluation);
    TAGPValueAndStatic expandItems(const tagp::TAGPValue& value, TAGEvaluation& evaluation);
    TAGPValueAndStatic expandMacroReferenceValue(const tagp::TAGPValue& value, TAGEvaluation& evaluation);
    void runTags(const std::string& eventName);
    TAGEvaluation startEvaluation() const;
    void pushUnevaluatedValueToDataLayer(const TAGPValuePtr& value, TAGEvaluation& evaluation);

    const TAGExpandedResourcePtr resource_;
    const std::shared_ptr<TAGDataLayer> dataLayer_;
    std::vector<TAGExpandedRulePtr> rules_;
    TAGImplementationMap trackingTagMap_;
    TAGImplementationMap predicateMap_;
    TAGImplementationMap macroMap_;
    std::map<std::string, TAGMacroInfo> macroLookup_;
    std::unique_ptr<Caches> caches_;
    mutable platform::Mutex eventNameLock_;
    std::optional<std::string> currentEventName_ WT_GUARDED_BY(eventNameLock_);
    TAGEvaluationBudget budget_ = TAGEvaluationBudget::standard();
    std::optional<int64_t> runDeadline_; // of the outermost tag run, touched in the data layer's turn only
};
