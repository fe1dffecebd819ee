/*
 * Selects calls by rule and runs them. A tag run enters at evaluateTags, decides the rules through
 * their predicates and then runs the chosen calls; a macro read enters at evaluateMacroReference
 * and settles on one call for the name. Both meet in executeFunction, which expands a call's
 * properties, and that expansion may lead back into further macro reads. One TAGEvaluation is
 * passed down the whole recursion and carries its bounds and the chain of names being expanded. A
 * step that cannot finish returns the shared default result, which callers recognise with
 * isFailure and pass upward.
 */
#include "TagManager/Runtime/TAGRuntime.h"

#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/Format/TAGMessageDescription.h"
#include "TagManager/Format/TAGResourceUtil.h"
#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Format/TAGValueEscapeUtil.h"
#include "TagManager/Runtime/TAGAnalyticsHitTag.h"
#include "TagManager/Runtime/TAGCustomFunctionCall.h"
#include "TagManager/Runtime/TAGEncode.h"
#include "TagManager/Runtime/TAGExperimentMacroHelper.h"
#include "TagManager/Runtime/TAGHashMacro.h"
#include "TagManager/Runtime/TAGJoinerMacro.h"
#include "TagManager/Runtime/TAGPredicates.h"
#include "TagManager/Runtime/TAGRandom.h"
#include "TagManager/Runtime/TAGRegexGroup.h"
#include "TagManager/Runtime/TAGTrackingTags.h"
#include "TagManager/Util/TAGLog.h"
#include "TagManager/Util/TAGRegularExpression.h"

#include "platform/foundation/Exception.h"
#include "platform/foundation/Utf16.h"

#include "serving.pb.h"

#include <algorithm>
#include <deque>

namespace {

using tagp::TAGPValue;

// Calls are compared by pointer, so two separate calls with equal contents both stay. The first
// position is kept, which decides the order tags run in and which macro wins.
void addOnce(TAGCallSet& set, const TAGExpandedFunctionCallPtr& call) {
    if (std::find(set.begin(), set.end(), call) == set.end()) set.push_back(call);
}

size_t encodedSize(const TAGPValuePtr& value) { return value ? value->ByteSizeLong() : 0; }

// A thread-safe map whose entries each have a cost; above the limit the
// oldest entries are dropped. A dropped entry is simply computed again.
template <class T> std::shared_ptr<TAGFunctionCallImplementation> make() { return std::make_shared<T>(); }

} // namespace

// Named, not internal: the runtime's caches hold them.
namespace tag_runtime_detail {

// Eviction goes by the time of insertion, not of use: get does not move an entry, so a busy old
// entry is dropped before an idle newer one. Values are returned as copies, so they stay valid
// after the lock is released and the entry is gone.
template <class Key, class Entry> class CostBoundedCache {
public:
    explicit CostBoundedCache(size_t limit) : limit_(limit) {}

    std::optional<Entry> get(const Key& key) const {
        platform::MutexLock guard(lock_);
        auto found = entries_.find(key);
        if (found == entries_.end()) return std::nullopt;
        return found->second.first;
    }
    void set(const Key& key, Entry entry, size_t cost) {
        // An entry above the whole limit would empty the cache and still not fit, so it is refused
        // before anything is dropped. An earlier entry for the same key then stays.
        if (cost > limit_) return;
        platform::MutexLock guard(lock_);
        // The old entry goes first: emplace would not overwrite it, its cost would be counted
        // twice and its key would stand twice in order_.
        if (auto found = entries_.find(key); found != entries_.end()) {
            total_ -= found->second.second;
            entries_.erase(found);
            order_.erase(std::find(order_.begin(), order_.end(), key));
        }
        // With a limit of 100, a total of 90 and a new cost of 30, entries are dropped until the
        // total is 70 or less. The cost is at most the limit, so the loop ends with room for the
        // entry, at the latest when the cache is empty.
        while (total_ + cost > limit_ && !order_.empty()) {
            auto oldest = entries_.find(order_.front());
            total_ -= oldest->second.second;
            entries_.erase(oldest);
            order_.pop_front();
        }
        entries_.emplace(key, std::make_pair(std::move(entry), cost));
        order_.push_back(key);
        total_ += cost;
    }

private:
    const size_t limit_;
    mutable platform::Mutex lock_;
    // entries_ and order_ hold the same keys, and total_ is the sum of the costs in entries_. Each
    // change must update all three under one hold of the lock.
    std::map<Key, std::pair<Entry, size_t>> entries_ WT_GUARDED_BY(lock_);
    std::deque<Key> order_ WT_GUARDED_BY(lock_);
    size_t total_ WT_GUARDED_BY(lock_) = 0;
};

// The push value is kept beside the result because a cache hit must repeat the push that a full
// evaluation would have made. It is stored unexpanded, so its references are read afresh each
// time.
struct CachedMacro {
    TAGPValueAndStatic valueAndStatic;
    TAGPValuePtr pushAfterEvaluate;
};

} // namespace tag_runtime_detail

class TAGRuntime::Caches {
public:
    // The key is the call's address and does not keep the call alive, so an entry is meaningful
    // only as long as that call object exists.
    tag_runtime_detail::CostBoundedCache<const TAGExpandedFunctionCall*, TAGPValueAndStatic> functionCalls{kCacheCostLimit};
    tag_runtime_detail::CostBoundedCache<std::string, tag_runtime_detail::CachedMacro> macros{kCacheCostLimit};
};

const TAGPValueAndStatic& TAGRuntime::defaultResult() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* result = new TAGPValueAndStatic{TAGTypes::defaultValue(), true};
    return *result;
}

// Compares pointers, not contents: only the shared default object counts as a failure. Code that
// reports a failure must therefore return that object and not a copy of it.
bool TAGRuntime::isFailure(const TAGPValueAndStatic& result) { return result.object == TAGTypes::defaultValue(); }

std::shared_ptr<TAGRuntime> TAGRuntime::create(TAGExpandedResourcePtr resource, std::shared_ptr<TAGDataLayer> dataLayer,
                                               std::shared_ptr<TAGCustomEvaluator> macroEvaluator,
                                               std::shared_ptr<TAGCustomEvaluator> tagEvaluator,
                                               std::shared_ptr<TAGHitSender> hitSender) {
    if (!resource) {
        TAGLog::error("resource cannot be nil");
        return nullptr;
    }
    // Construction has two stages because registerFunctions calls shared_from_this, which needs a
    // shared_ptr that already owns the runtime and would throw inside the constructor. The
    // constructor is private, so make_shared cannot be used here.
    std::shared_ptr<TAGRuntime> runtime(new TAGRuntime(std::move(resource), std::move(dataLayer)));
    runtime->registerFunctions(std::move(macroEvaluator), std::move(tagEvaluator), std::move(hitSender));
    runtime->buildMacroLookup();
    return runtime;
}

TAGRuntime::TAGRuntime(TAGExpandedResourcePtr resource, std::shared_ptr<TAGDataLayer> dataLayer)
    : resource_(std::move(resource)),
      dataLayer_(dataLayer ? std::move(dataLayer) : TAGDataLayer::create()),
      caches_(std::make_unique<Caches>()) {
    // A rule listed twice counts once.
    for (const auto& rule : resource_->rules())
        if (rule && std::find(rules_.begin(), rules_.end(), rule) == rules_.end()) rules_.push_back(rule);
}

TAGRuntime::~TAGRuntime() = default;

void TAGRuntime::addFunctionImplToDict(TAGImplementationMap& map,
                                       std::shared_ptr<TAGFunctionCallImplementation> implementation) {
    const std::string& id = implementation->instanceFunctionId();
    if (id.empty()) platform::Exception::raise("IllegalArgumentException", "instanceFunctionId should be set");
    if (map.count(id)) platform::Exception::raise("IllegalArgumentException", "Duplicate function type name: " + id);
    map.emplace(id, std::move(implementation));
}

// Fills three separate maps, so a function id must be unique within its map but may occur in more
// than one, as the custom function call does with a different evaluator for tags and for macros.
void TAGRuntime::registerFunctions(std::shared_ptr<TAGCustomEvaluator> macroEvaluator,
                                   std::shared_ptr<TAGCustomEvaluator> tagEvaluator,
                                   std::shared_ptr<TAGHitSender> hitSender) {
    for (auto tag : std::vector<std::shared_ptr<TAGFunctionCallImplementation>>{
             std::make_shared<TAGCustomFunctionCall>(std::move(tagEvaluator)),
             std::make_shared<TAGArbitraryPixel>(std::move(hitSender)),
             std::make_shared<TAGDataLayerWrite>(dataLayer_),
             std::make_shared<TAGAnalyticsHitTag>(dataLayer_),
         })
        addFunctionImplToDict(trackingTagMap_, std::move(tag));
    for (auto predicate : {make<TAGContains>(), make<TAGEndsWith>(), make<TAGEquals>(), make<TAGGreaterEquals>(),
                           make<TAGGreaterThan>(), make<TAGLessEquals>(), make<TAGLessThan>(), make<TAGRegex>(),
                           make<TAGStartsWith>()})
        addFunctionImplToDict(predicateMap_, std::move(predicate));
    // The event macro gets a weak pointer to the runtime. The runtime owns this map, so a strong
    // pointer would form a cycle and neither would be destroyed.
    for (auto macro : std::vector<std::shared_ptr<TAGFunctionCallImplementation>>{
             make<TAGAdvertiserId>(), make<TAGAdvertiserIdFixed>(), make<TAGAdvertisingTrackingEnabledMacro>(),
             make<TAGAdwordsClickReferrer>(), make<TAGAppId>(), make<TAGAppName>(), make<TAGAppVersion>(),
             make<TAGConstantMacro>(), std::make_shared<TAGContainerVersionMacro>(resource_->version()),
             std::make_shared<TAGCustomFunctionCall>(std::move(macroEvaluator)),
             std::make_shared<TAGDataLayerMacro>(dataLayer_), make<TAGDeviceName>(), make<TAGEncode>(),
             std::make_shared<TAGEventMacro>(std::weak_ptr<const TAGEventNameSource>(shared_from_this())),
             make<TAGTmVersionMacro>(), make<TAGHashMacro>(), make<TAGJoinerMacro>(), make<TAGLanguage>(),
             make<TAGMobileAdwordsUniqueIdMacro>(), make<TAGOsVersion>(), make<TAGPlatform>(), make<TAGRandom>(),
             make<TAGRegexGroup>(), make<TAGResolution>(), make<TAGRuntimeVersion>(), make<TAGSdkVersion>(),
             make<TAGTime>()})
        addFunctionImplToDict(macroMap_, std::move(macro));
}

// A call without a readable instance name gives the empty string, so all such calls share one
// lookup entry.
std::string TAGRuntime::functionNameFromFunctionCall(const TAGExpandedFunctionCall& call) {
    return TAGTypes::valueToString(call.propertyForKey(TAGExpandedFunctionCall::kInstanceNameKey)).value_or("");
}

// Turns the rules' lists of calls into an index by macro name, so that a read only decides the
// rules that mention the name. It needs rules_ to be complete, and the maps inside use rule
// addresses that rules_ keeps alive.
void TAGRuntime::buildMacroLookup() {
    auto note = [this](const TAGExpandedRulePtr& rule, const TAGExpandedFunctionCallPtr& call, bool adding) {
        TAGMacroInfo& info = macroLookup_[functionNameFromFunctionCall(*call)];
        // A rule may add several calls of one name, or both add and remove; it is still listed
        // once, so its predicates are evaluated once for each read.
        if (std::find(info.rules.begin(), info.rules.end(), rule) == info.rules.end()) info.rules.push_back(rule);
        addOnce((adding ? info.addMacros : info.removeMacros)[rule.get()], call);
    };
    for (const auto& rule : rules_) {
        for (const auto& call : rule->addMacros()) note(rule, call, true);
        for (const auto& call : rule->removeMacros()) note(rule, call, false);
    }
    // Only names already noted from a rule are visited. A name the resource has no calls for keeps
    // a null default, which later reads as a failure.
    for (auto& [name, info] : macroLookup_)
        if (const TAGFunctionCallList* calls = resource_->macrosByName(name)) info.defaultFunctionCall = defaultCall(*calls);
}

TAGExpandedFunctionCallPtr TAGRuntime::defaultCall(const TAGFunctionCallList& calls) {
    TAGExpandedFunctionCallPtr chosen;
    for (const auto& call : calls) {
        const TAGPValuePtr notDefault = call->propertyForKey(TAGExpandedFunctionCall::kNotDefaultMacroKey);
        // A missing or unreadable mark counts as not marked. The loop has no early exit, so later
        // calls replace earlier ones: with marks false, true and absent, the third call is chosen.
        if (!notDefault || !TAGTypes::valueToBoolean(notDefault).value_or(false)) chosen = call;
    }
    return chosen;
}

void TAGRuntime::setSupplementals(const std::vector<tagp::TAGPSupplemental>& supplementals) {
    for (const auto& supplemental : supplementals) {
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test. Supplementals with another prefix are passed over.
        if (supplemental.name().rfind("anlExperiment:", 0) == 0)
            TAGExperimentMacroHelper::handleExperimentSupplemental(*dataLayer_, supplemental);
    }
}

std::optional<std::string> TAGRuntime::currentEventName() const {
    platform::MutexLock guard(eventNameLock_);
    return currentEventName_;
}

void TAGRuntime::evaluateTags(const std::string& eventName) {
    // The run may be carried out later on the thread that holds the turn, so the callback owns a
    // reference to the runtime and a copy of the name rather than relying on the caller's.
    dataLayer_->runWhilePushing([self = shared_from_this(), eventName] { self->runTags(eventName); });
}

void TAGRuntime::runTags(const std::string& eventName) {
    std::optional<std::string> outer;
    {
        // The name has a lock of its own because macro reads on other threads ask for it during a
        // run. The lock is released before any rule or tag is evaluated, as those may read the
        // name themselves.
        platform::MutexLock guard(eventNameLock_);
        outer = std::exchange(currentEventName_, eventName);
    }
    // A nested run (a tag's handler asked for one on this thread) gives the
    // outer run its event name back when it ends, and spends the outer run's
    // time budget rather than starting one of its own.
    const bool outermost = !runDeadline_;
    if (outermost) runDeadline_ = budget_.clock() + budget_.nanos;
    // A destructor does the restoring so that the name and the deadline are also put back when a
    // tag throws. Otherwise later runs would take the stale deadline for that of an outer run and
    // stop at once.
    struct Restore {
        TAGRuntime& runtime;
        std::optional<std::string> outer;
        bool outermost;
        ~Restore() {
            if (outermost) runtime.runDeadline_.reset();
            platform::MutexLock guard(runtime.eventNameLock_);
            runtime.currentEventName_ = std::move(outer);
        }
    } restore{*this, std::move(outer), outermost};
    const int64_t deadline = *runDeadline_;
    // The lambda holds copies of the clock and the deadline, so it does not depend on
    // runDeadline_, which is reset when the outermost run ends.
    TAGRegularExpression::InterruptScope interrupt(
        [clock = budget_.clock, deadline] { return clock() > deadline; });
    TAGEvaluation selection(budget_, deadline);
    // The whole selection is made before the first tag runs, so data pushed by one tag cannot
    // change which tags follow. It can still change the values they read, since properties are
    // expanded when each tag is executed.
    const TAGSetAndStatic tags = calculateGenericToRunForRules(rules_, selection, nullptr, nullptr);
    for (const auto& tag : tags.object) {
        // The push has held its thread long enough: the rest are dropped.
        if (!selection.withinTime()) break;
        // Each tag gets a fresh evaluation, so the work and bytes used by one do not count against
        // the next; only the deadline is shared.
        TAGEvaluation evaluation(budget_, deadline);
        executeFunction(tag, trackingTagMap_, evaluation);
    }
}

TAGEvaluation TAGRuntime::startEvaluation() const { return TAGEvaluation(budget_, budget_.clock() + budget_.nanos); }

TAGSetAndStatic TAGRuntime::calculateTagsToRunForRules(const std::vector<TAGExpandedRulePtr>& rules) {
    TAGEvaluation evaluation = startEvaluation();
    return calculateGenericToRunForRules(rules, evaluation, nullptr, nullptr);
}

// Serves both tags and macros. With both maps null it gathers the tags of the rules that pass;
// with maps it gathers the calls listed there under each passing rule. The result is static only
// if each rule's decision is, including those that did not pass, since such a rule may pass next
// time.
TAGSetAndStatic TAGRuntime::calculateGenericToRunForRules(const std::vector<TAGExpandedRulePtr>& rules,
                                                          TAGEvaluation& evaluation, const TAGRuleCalls* addMacros,
                                                          const TAGRuleCalls* removeMacros) {
    TAGCallSet add, remove;
    bool allStatic = true;
    for (const auto& rule : rules) {
        const TAGBooleanAndStatic passed = evaluatePredicatesInRule(*rule, evaluation);
        if (passed.object) {
            if (addMacros || removeMacros) {
                // The same collecting step is run for additions and then removals; a null map is
                // skipped.
                for (const auto& [map, target] : {std::pair{addMacros, &add}, std::pair{removeMacros, &remove}}) {
                    if (!map) continue;
                    if (auto found = map->find(rule.get()); found != map->end())
                        for (const auto& call : found->second) addOnce(*target, call);
                }
            } else {
                for (const auto& call : rule->addTags()) addOnce(add, call);
                for (const auto& call : rule->removeTags()) addOnce(remove, call);
            }
        }
        allStatic = allStatic && passed.isStatic;
    }
    // Removal waits until all rules are decided, so it wins whatever the order: if the first rule
    // removes A and the second adds A and B, only B is left.
    std::erase_if(add, [&](const TAGExpandedFunctionCallPtr& call) {
        return std::find(remove.begin(), remove.end(), call) != remove.end();
    });
    return {std::move(add), allStatic};
}

TAGBooleanAndStatic TAGRuntime::evaluatePredicate(const TAGExpandedFunctionCallPtr& predicate,
                                                  TAGEvaluation& evaluation) {
    const TAGPValueAndStatic result = executeFunction(predicate, predicateMap_, evaluation);
    // A result with no boolean reading counts as false. As a positive predicate that stops the
    // rule, but as a negative one it lets the rule go on.
    return {TAGTypes::valueToBoolean(result.object).value_or(false), result.isStatic};
}

// The rule passes when no negative predicate is true and all positive ones are; a rule without
// predicates passes and is static. Time is checked after each predicate and before its answer is
// used.
TAGBooleanAndStatic TAGRuntime::evaluatePredicatesInRule(const TAGExpandedRule& rule, TAGEvaluation& evaluation) {
    // Past the time budget a rule is not decided, so it does not pass; a
    // predicate that was running when the budget ran out may have been cut
    // short (a regular expression stops), so its answer is not trusted
    // either. Neither outcome is static: the next push decides afresh.
    const TAGBooleanAndStatic undecided{false, false};
    if (!evaluation.withinTime()) return undecided;
    bool allStatic = true;
    for (const auto& predicate : rule.negativePredicates()) {
        const TAGBooleanAndStatic result = evaluatePredicate(predicate, evaluation);
        if (!evaluation.withinTime()) return undecided;
        // The deciding predicate alone settles whether the outcome is static: if it can never
        // change, the rule can never pass, whatever earlier changeable predicates say next time.
        if (result.object) return {false, result.isStatic};
        allStatic = allStatic && result.isStatic;
    }
    for (const auto& predicate : rule.positivePredicates()) {
        const TAGBooleanAndStatic result = evaluatePredicate(predicate, evaluation);
        if (!evaluation.withinTime()) return undecided;
        if (!result.object) return {false, result.isStatic};
        allStatic = allStatic && result.isStatic;
    }
    return {true, allStatic};
}

// Entry point for reads from outside a tag run, with a full time budget of its own. The interrupt
// refers to the local evaluation, which is declared first and so outlives it.
TAGPValueAndStatic TAGRuntime::evaluateMacroReference(const std::string& macroName) {
    TAGEvaluation evaluation = startEvaluation();
    TAGRegularExpression::InterruptScope interrupt([&evaluation] { return evaluation.timeSpent(); });
    return evaluateMacroReferenceWithCycleDetection(macroName, evaluation);
}

// Looks in the cache, then lets the rules choose a call, then falls back to the default call, and
// runs what was chosen. The caller must have checked the name against the pending chain, as
// nothing here does.
TAGPValueAndStatic TAGRuntime::evaluateMacroReferenceWithCycleDetection(const std::string& macroName,
                                                                        TAGEvaluation& evaluation) {
    if (std::optional<tag_runtime_detail::CachedMacro> cached = caches_->macros.get(macroName)) {
        pushUnevaluatedValueToDataLayer(cached->pushAfterEvaluate, evaluation);
        return cached->valueAndStatic;
    }
    TAGSetAndStatic selected{{}, true};
    TAGExpandedFunctionCallPtr call;
    if (auto found = macroLookup_.find(macroName); found != macroLookup_.end()) {
        const TAGMacroInfo& info = found->second;
        // The two maps are passed even when empty, which is what keeps the selection from
        // gathering tags instead of macro calls.
        selected = calculateGenericToRunForRules(info.rules, evaluation, &info.addMacros, &info.removeMacros);
        // Rules left undecided by a spent budget would silently give the
        // default call (a tag would fire with a value its rules replace): fail.
        if (!evaluation.withinTime()) return defaultResult();
        if (selected.object.size() > 1) TAGLog::warning("Multiple macros active for macroName " + macroName);
        // When several calls remain, the first one added by the earliest passing rule is used. The
        // default call serves only when the rules leave nothing.
        call = selected.object.empty() ? info.defaultFunctionCall : selected.object.front();
    } else if (const TAGFunctionCallList* calls = resource_->macrosByName(macroName)) {
        call = defaultCall(*calls); // no rule names it: its default is all there is
    } else {
        TAGLog::error("Invalid macro: " + macroName);
        return defaultResult();
    }
    // Null here means that every call of the name is marked as not default, or that the resource
    // has none.
    if (!call) return defaultResult();
    const TAGPValueAndStatic executed = executeFunction(call, macroMap_, evaluation);
    // The push belongs to the call and not to its success, so it is made on this path too.
    if (isFailure(executed)) {
        // A failure is never cached: it may come from inputs that change.
        pushUnevaluatedValueToDataLayer(call->pushAfterEvaluate(), evaluation);
        return defaultResult();
    }
    // Both halves must be static: a constant call picked by a rule on changing data may be
    // replaced by another call on the next read.
    const TAGPValueAndStatic result{executed.object, selected.isStatic && executed.isStatic};
    if (result.isStatic && !evaluation.timeSpent()) {
        const TAGPValuePtr push = call->pushAfterEvaluate();
        // The cost is the name's length plus the encoded sizes of the result and the push value: 5
        // for "price", 12 for the result and 0 for a null push make 17.
        caches_->macros.set(macroName, tag_runtime_detail::CachedMacro{result, push},
                            platform::utf16Length(macroName) + encodedSize(result.object) + encodedSize(push));
    }
    // The push comes after the value has been computed, so the call's own reads of the data layer
    // do not see it.
    pushUnevaluatedValueToDataLayer(call->pushAfterEvaluate(), evaluation);
    return result;
}

// Finds the implementation, expands the properties, checks the required keys and evaluates. Any
// failure on the way gives the default result without calling the implementation.
TAGPValueAndStatic TAGRuntime::executeFunction(const TAGExpandedFunctionCallPtr& call,
                                               const TAGImplementationMap& implementations, TAGEvaluation& evaluation) {
    const TAGPValuePtr function = call->propertyForKey(TAGExpandedFunctionCall::kFunctionKey);
    if (!function) {
        TAGLog::error("No function id in properties");
        return defaultResult();
    }
    const std::string functionId = function->function_id();
    auto implementation = implementations.find(functionId);
    if (implementation == implementations.end()) {
        TAGLog::error(functionId + " has no backing implementation.");
        return defaultResult();
    }
    // The cache key is the call alone, without the map of implementations, so a given call must be
    // run against the same map each time.
    if (std::optional<TAGPValueAndStatic> cached = caches_->functionCalls.get(call.get())) return *cached;
    TAGParameters parameters;
    bool allStatic = true;
    for (const auto& [key, value] : call->properties()) {
        const TAGPValueAndStatic expanded = expandMacrosForValue(value, evaluation);
        // One failed property fails the whole call. A property that is itself the default value is
        // let through, since it expands to the same object without anything having gone wrong.
        if (isFailure(expanded) && value != TAGTypes::defaultValue()) return defaultResult();
        // Only static expansions are handed back to the call; a value that may differ next time
        // must not replace the reference it came from.
        if (expanded.isStatic) call->updateCacheablePropertyWithValue(expanded.object, key);
        else allStatic = false;
        parameters[key] = expanded.object;
    }
    std::set<std::string> keys;
    for (const auto& entry : parameters) keys.insert(entry.first);
    if (!implementation->second->hasRequiredKeys(keys)) {
        auto join = [](const std::set<std::string>& names) {
            std::string text = "{";
            for (const auto& name : names) text += (text.size() > 1 ? ", " : "") + name;
            return text + "}";
        };
        TAGLog::errorFormat("Incorrect keys for function %s required %s had %s", functionId.c_str(),
                            join(implementation->second->requiredKeys()).c_str(), join(keys).c_str());
        return defaultResult();
    }
    // Static inputs are not enough. A random draw with constant bounds has only static parameters,
    // but its isCacheable is false, so each execution draws again.
    const bool isStatic = allStatic && implementation->second->isCacheable();
    const TAGPValueAndStatic result{implementation->second->evaluate(parameters), isStatic};
    // A result reached after the budget ran out may have been cut short.
    if (isStatic && !isFailure(result) && !evaluation.timeSpent()) caches_->functionCalls.set(call.get(), result, encodedSize(result.object));
    return result;
}

TAGPValueAndStatic TAGRuntime::expandMacrosForValue(const TAGPValuePtr& value, TAGEvaluation& evaluation) {
    // A value without references is returned as the same object, uncopied, and costs no step of
    // the evaluation's work.
    if (!value || !value->contains_references()) return {value, true};
    if (!evaluation.step()) return defaultResult();
    switch (value->type()) {
    case TAGPValue::List:
    case TAGPValue::Map:
    case TAGPValue::Template:
        return expandItems(*value, evaluation);
    case TAGPValue::MacroReference:
        return expandMacroReferenceValue(*value, evaluation);
    default:
        TAGLog::errorFormat("Unknown type: %ld", static_cast<long>(value->type()));
        return defaultResult();
    }
}

TAGPValueAndStatic TAGRuntime::expandItems(const TAGPValue& value, TAGEvaluation& evaluation) {
    // Keys and values are parallel lists matched by index, so unequal counts leave an entry
    // without a partner.
    if (value.type() == TAGPValue::Map && value.map_key_size() != value.map_value_size()) {
        TAGLog::error("Invalid serving value" + TAGMessageDescription::of(value));
        return defaultResult();
    }
    if (!evaluation.enterValue()) return defaultResult();
    // Balances enterValue on each way out, including the early returns for a failed item, so the
    // depth stays right for the values expanded next.
    struct Leave {
        TAGEvaluation& evaluation;
        ~Leave() { evaluation.leaveValue(); }
    } leave{evaluation};
    std::shared_ptr<TAGPValue> expanded = TAGResourceUtil::valueBuilderBasedOnValue(value);
    // Items are parts of the value: shared pointers that keep the whole alive.
    auto source = std::make_shared<TAGPValue>(value);
    // Every item is copied into the new value: its bytes count against the
    // evaluation's bound before the copy is made.
    auto expand = [&](const TAGPValue& item, TAGPValue* into) {
        // The pointer shares ownership of source but points at the item. The loops must therefore
        // walk source and not value, whose lifetime is not controlled here.
        const TAGPValueAndStatic result = expandMacrosForValue(TAGPValuePtr(source, &item), evaluation);
        if (isFailure(result) || !evaluation.addBytes(result.object->ByteSizeLong())) return false;
        *into = *result.object;
        return true;
    };
    switch (value.type()) {
    case TAGPValue::List:
        for (const auto& item : source->list_item())
            if (!expand(item, expanded->add_list_item())) return defaultResult();
        break;
    case TAGPValue::Template:
        for (const auto& item : source->template_token())
            if (!expand(item, expanded->add_template_token())) return defaultResult();
        break;
    default:
        // Keys may hold references as well. Each key is expanded just before its value, so the two
        // new lists stay aligned.
        for (int i = 0; i < source->map_key_size(); ++i) {
            if (!expand(source->map_key(i), expanded->add_map_key()) ||
                !expand(source->map_value(i), expanded->add_map_value()))
                return defaultResult();
        }
    }
    // A rebuilt value is marked not static whatever its items were, so a call with such a property
    // is executed anew rather than kept in the cache.
    return {std::move(expanded), false};
}

TAGPValueAndStatic TAGRuntime::expandMacroReferenceValue(const TAGPValue& value, TAGEvaluation& evaluation) {
    const std::string& name = value.macro_reference();
    // Only names still being expanded are pending. A template that uses one macro twice in a row
    // is no cycle, because the first use has left before the second enters; a macro reached again
    // from within its own expansion is.
    if (evaluation.isPending(name)) {
        TAGLog::errorFormat("Macro cycle detected.  Current macro reference: %s.  Previous macro reference: %s.",
                            name.c_str(), evaluation.pendingDescription().c_str());
        return defaultResult();
    }
    if (!evaluation.enterMacro(name)) return defaultResult();
    TAGPValueAndStatic result = evaluateMacroReferenceWithCycleDetection(name, evaluation);
    // Escaping is applied after the macro's result has been cached, so the cache holds the plain
    // value and each reference can apply its own escapings.
    if (!isFailure(result) && value.escaping_size() > 0) {
        std::vector<int> escapings(value.escaping().begin(), value.escaping().end());
        result = TAGValueEscapeUtil::applyEscapings(escapings, result);
        // Escaping can lengthen the text, so the new size is counted too. The failure is assigned
        // rather than returned, so that leaveMacro below still runs.
        if (!evaluation.addBytes(result.object->ByteSizeLong())) result = defaultResult();
    }
    evaluation.leaveMacro();
    return result;
}

// Expands the value within the caller's evaluation, so its work counts against the same bounds and
// a push that refers back to its own macro ends at the pending check. Nothing is pushed if the
// expansion fails.
void TAGRuntime::pushUnevaluatedValueToDataLayer(const TAGPValuePtr& value, TAGEvaluation& evaluation) {
    if (!value) return;
    const TAGPValueAndStatic expanded = expandMacrosForValue(value, evaluation);
    if (isFailure(expanded)) return;
    const platform::Value object = TAGTypes::valueToObject(expanded.object);
    // A dictionary is one push, and an array pushes its dictionaries one by one in order, warning
    // about other elements. Any other kind of value is ignored without a message.
    if (object.isDictionary()) {
        dataLayer_->push(object);
    } else if (object.isArray()) {
        for (const platform::Value& element : *object.asArray()) {
            if (element.isDictionary()) dataLayer_->push(element);
            else TAGLog::warning("pushAfterEvaluate: value not a Map or List");
        }
    }
}
