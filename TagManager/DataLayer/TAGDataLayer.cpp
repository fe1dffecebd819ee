/*
 * Keeps a nested model built from pushed updates, tells listeners of each update and saves those
 * that carry a lifetime. Pushes and blocks go into one queue that a single thread at a time works
 * off, which is its turn: an update is merged, then heard, then saved, before the next begins.
 * Pushes from outside wait until the saved values are restored. The queue, the model, the listener
 * list and the restore state have a lock each, and listeners are called with none of them held.
 */
#include "TagManager/DataLayer/TAGDataLayer.h"

#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Util/TAGLog.h"

#include <algorithm>
#include <cctype>
#include <limits>

using platform::Value;

namespace {

// The list-element marker is compared by identity.
class NotPresentMarker : public platform::Object {};

// Empty parts are kept: "a..b" gives "a", "", "b", and an empty key gives one empty part. The
// result thus has at least one element, which expandKey relies on when it takes the last.
std::vector<std::string> splitAtDots(const std::string& key) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t dot = key.find('.', start);
        parts.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

// Top-level model keys are made text so that get(), which looks up text, can find a key pushed as
// another type.
std::string keyText(const Value& key) { return key.isString() ? *key.asString() : key.description(); }

bool isNotPresent(const Value& element) {
    // Only the one shared marker counts, not another object that looks like it.
    return element.isObject() && element.asObject() == TAGDataLayer::objectNotPresent().asObject();
}

// Declared ahead because lists and dictionaries can hold each other, so the two merge functions
// call one another.
void mergeList(const Value& from, const Value& to);

// Pushed containers are copied element by element into containers of the
// model's own, so a caller that keeps changing what it pushed changes nothing here.
Value mergedInto(const Value& element, const Value& existing) {
    if (element.isArray()) {
        // An existing list is changed in place; a value of another kind gives way to a new list.
        Value target = existing.isArray() ? existing : Value::makeArray();
        mergeList(element, target);
        return target;
    }
    if (element.isDictionary()) {
        Value target = existing.isDictionary() ? existing : Value::makeDictionary();
        // Keys that the update does not name survive: {a: 1, b: 2} merged with {b: 3, c: 4} gives
        // {a: 1, b: 3, c: 4}.
        for (const auto& [key, item] : *element.asDictionary()) target.set(key, mergedInto(item, target.get(key)));
        return target;
    }
    // Anything else, null included, replaces what was there.
    return element;
}

void mergeList(const Value& from, const Value& to) {
    auto& source = *from.asArray();
    auto& target = *to.asArray();
    while (target.size() < source.size()) target.push_back(Value::null());
    for (size_t i = 0; i < source.size(); ++i) {
        // A marked place keeps its old element: [1, 2, 3] merged with [marker, 9] gives [1, 9, 3],
        // the longer tail staying. A marked place past the old end keeps the null it was padded
        // with.
        if (isNotPresent(source[i])) continue;
        target[i] = mergedInto(source[i], target[i]);
    }
}

// Turns nesting into dotted paths: {a: {b: 1}, c: [2]} gives a.b = 1 and c = [2]. Lists stay whole
// and an empty dictionary leaves no pair. "tm.lifetime" is left out, as restoring it would make
// savePersistentlyIfNeeded save again and renew the lifetime.
void flattenHelper(const Value& map, const std::string& prefix, std::vector<TAGKeyValue>& accumulated) {
    for (const auto& [key, item] : *map.asDictionary()) {
        std::string path = prefix.empty() ? keyText(key) : prefix + "." + keyText(key);
        if (item.isDictionary())
            flattenHelper(item, path, accumulated);
        else if (path != "tm.lifetime")
            accumulated.push_back({path, item});
    }
}

uint64_t saturatingProduct(uint64_t n, uint64_t multiplier) {
    // Tested by division, since the product itself could wrap; the multiplier must not be 0. With
    // 86400000 the largest n that fits is 213,503,982,334, and one more gives the maximum.
    if (n > std::numeric_limits<uint64_t>::max() / multiplier) return std::numeric_limits<uint64_t>::max();
    return n * multiplier;
}

} // namespace

// A missing store becomes one that does nothing, so store_ can be used without a null check.
TAGDataLayer::TAGDataLayer(std::shared_ptr<TAGDataLayerPersistentStore> store)
    : model_(Value::makeDictionary()),
      store_(store ? std::move(store) : std::make_shared<TAGNoopDataLayerPersistentStore>()) {}

std::shared_ptr<TAGDataLayer> TAGDataLayer::create(std::shared_ptr<TAGDataLayerPersistentStore> store) {
    std::shared_ptr<TAGDataLayer> dataLayer(new TAGDataLayer(std::move(store)));
    // Not done in the constructor, because shared_from_this() works only once a shared pointer
    // owns the object.
    dataLayer->loadSavedMaps();
    return dataLayer;
}

const Value& TAGDataLayer::objectNotPresent() {
    // Never destroyed: read on any thread until the process ends.
    static const auto& marker = *new Value(std::make_shared<NotPresentMarker>());
    return marker;
}

// The store must call back even when it has nothing saved, since pushes from other threads block
// until onKeyValuesLoaded has run.
void TAGDataLayer::loadSavedMaps() {
    // The store holds the data layer until it has delivered, as the restore must finish.
    store_->loadSaved([self = shared_from_this()](std::vector<TAGKeyValue> keyValues) {
        self->onKeyValuesLoaded(keyValues);
    });
}

void TAGDataLayer::onKeyValuesLoaded(const std::vector<TAGKeyValue>& keyValues) {
    // Lets listeners that push while hearing a restored value get through waitForRestore(); they
    // would otherwise wait for the very restore they are part of.
    restoringThread_ = std::this_thread::get_id();
    try {
        for (const auto& pair : keyValues) pushWithoutWaitingForSaved(expandKey(pair.key, pair.value));
    } catch (...) {
        // A failed restore must not leave every later push waiting.
        TAGLog::error("Restoring saved data-layer values failed");
    }
    restoringThread_ = std::thread::id();
    platform::MutexLock guard(loadedLock_);
    // Set under the lock, so a waiter cannot miss the wake-up between testing the flag and going
    // to sleep.
    loaded_ = true;
    loadedCondition_.notify_all();
}

void TAGDataLayer::waitForRestore() {
    if (loaded_ || restoringThread_.load() == std::this_thread::get_id()) return;
    platform::UniqueLock lock(loadedLock_);
    loadedCondition_.wait(lock, [this] { return loaded_.load(); });
}

void TAGDataLayer::push(const Value& update) {
    waitForRestore();
    // May return before the update is merged, if a turn is running on this or another thread.
    pushWithoutWaitingForSaved(update);
}

void TAGDataLayer::runWhilePushing(std::function<void()> block) {
    waitForRestore();
    bool inTurn = false;
    {
        platform::MutexLock guard(queueLock_);
        // On the turn's own thread the block runs at once. Otherwise it is queued like a push, and
        // if another thread has the turn it runs there, possibly after this call has returned.
        inTurn = turnThread_ == std::this_thread::get_id();
    }
    // A listener's work is part of the update in progress.
    if (inTurn) block();
    else perform({Value(), std::move(block)});
}

// Listeners see the expanded form: value 1 under "a.b" is pushed as {a: {b: 1}}.
void TAGDataLayer::pushValue(const Value& value, const std::string& key) { push(expandKey(key, value)); }

void TAGDataLayer::pushWithoutWaitingForSaved(const Value& update) { perform({update, nullptr}); }

void TAGDataLayer::perform(Work work) {
    int droppedDepth = 0;
    {
        platform::MutexLock guard(queueLock_);
        const std::thread::id self = std::this_thread::get_id();
        if (turnThread_ == self) {
            // Made while the turn's work is heard: queued behind it, one deeper.
            work.depth = turnDepth_ + 1;
            // Depth measures the chain and not the number of pushes: ten pushes made while hearing
            // one update at depth 3 all get depth 4.
            if (work.depth <= kMaximumPushDepth) {
                queue_.push_back(std::move(work));
                return;
            }
            // Remembered and logged after the lock is released, so a logger that pushes does not
            // block on it.
            droppedDepth = work.depth;
        } else {
            queue_.push_back(std::move(work));
            // A turn in progress on another thread takes it, in order, and this returns at once.
            if (turnThread_ != std::thread::id()) return;
            // Claimed under the same lock that queued the work, so two threads cannot both start a
            // turn.
            turnThread_ = self;
        }
    }
    if (droppedDepth) {
        TAGLog::error("Seems like an infinite loop of pushing to the data layer? A push " +
                      std::to_string(droppedDepth) + " deep, made while the one before it was heard, is dropped");
        return;
    }
    // This thread may also work off what other threads queue meanwhile, so the call can outlast
    // its own update.
    runTurn();
}

namespace {

// A listener's or a block's exception is its own: logged here, it neither
// ends the turn nor reaches the thread whose push the turn runs on.
template <typename Call>
void runContained(const char* what, Call&& call) {
    try {
        call();
    } catch (const std::exception& exception) {
        TAGLog::error(std::string("A data-layer ") + what + " threw: " + exception.what());
    } catch (...) {
        TAGLog::error(std::string("A data-layer ") + what + " threw");
    }
}

} // namespace

void TAGDataLayer::runTurn() {
    // The turn ends when the queue is empty, decided under the lock a push
    // queues under (nothing is left behind). Should the model or the store
    // throw, the turn ends and whatever is queued waits for the next push.
    struct EndOnException {
        TAGDataLayer& layer;
        bool ended = false;
        ~EndOnException() {
            // After a normal end the turn may already belong to another thread, and clearing the
            // id again would take it away.
            if (ended) return;
            platform::MutexLock guard(layer.queueLock_);
            layer.turnThread_ = std::thread::id();
        }
    } end{*this};
    while (true) {
        Work work;
        {
            platform::MutexLock guard(queueLock_);
            if (queue_.empty()) {
                turnThread_ = std::thread::id();
                end.ended = true;
                return;
            }
            // Taken off the queue before it is run, so work that throws is not run again by the
            // next turn.
            work = std::move(queue_.front());
            queue_.pop_front();
            // Pushes made during this work take their depth from here.
            turnDepth_ = work.depth;
        }
        if (work.block) {
            runContained("block", work.block);
        } else {
            // Saved last: if merging throws, the update does not reach the store.
            processUpdate(work.update);
            savePersistentlyIfNeeded(work.update);
        }
    }
}

void TAGDataLayer::processUpdate(const Value& update) {
    if (update.isDictionary()) {
        // Held for the whole update, so get() does not see half of one.
        platform::MutexLock guard(modelLock_);
        for (const auto& [key, item] : *update.asDictionary()) {
            // Expanding first lets dotted keys merge with nested ones: {"a.b": 1} pushed onto {a:
            // {c: 2}} gives {a: {c: 2, b: 1}}.
            const auto& expanded = expandKey(keyText(key), item);
            for (const auto& [topKey, topItem] : *expanded.asDictionary())
                model_.set(topKey, mergedInto(topItem, model_.get(topKey)));
        }
    }
    // Told after the model's lock is released, so a listener can call get() and see the new
    // values. An update that is not a dictionary changes nothing in the model but is still heard.
    notifyListeners(update);
}

void TAGDataLayer::notifyListeners(const Value& update) {
    std::vector<std::shared_ptr<TAGDataLayerListener>> listeners;
    {
        platform::MutexLock guard(listenersLock_);
        // Working from a copy lets a listener register or unregister during the call; the change
        // counts from the next update.
        listeners = listeners_;
    }
    for (const auto& listener : listeners) runContained("listener", [&] { listener->changed(update); });
}

Value TAGDataLayer::get(const std::string& key) const {
    platform::MutexLock guard(modelLock_);
    // Does not wait for the restore, so saved values may still be absent early on.
    Value current = model_;
    for (const auto& component : splitAtDots(key)) {
        if (!current.isDictionary()) return {};
        current = current.get(Value(component));
        // A stored null ends the walk and is returned as null, even with parts left: with a =
        // null, "a.b" gives null, while a missing key gives nil.
        if (current.isNull()) return current;
        if (current.isNil()) return {};
    }
    // Copied under the lock, so neither the caller's changes nor later pushes reach through the
    // result.
    return current.deepCopy();
}

void TAGDataLayer::registerListener(const std::shared_ptr<TAGDataLayerListener>& listener) {
    if (!listener) return;
    platform::MutexLock guard(listenersLock_);
    // A listener registered twice still hears an update once.
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void TAGDataLayer::unregisterListener(const std::shared_ptr<TAGDataLayerListener>& listener) {
    platform::MutexLock guard(listenersLock_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void TAGDataLayer::clearPersistentKeysWithPrefix(const std::string& prefix) {
    // Null replaces everything under the prefix in the model. As push() waits for the restore,
    // values still being loaded are covered too.
    push(Value::makeDictionary({{Value(prefix), Value::null()}}));
    store_->clearKeysWithPrefix(prefix);
}

Value TAGDataLayer::expandKey(const std::string& key, const Value& value) {
    auto parts = splitAtDots(key);
    Value result = Value::makeDictionary();
    Value current = result;
    // For "a.b.c" and 5 this runs twice, making a and b, and c is set after the loop. A dictionary
    // can be filled after it is put into its parent because both handles share it.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        Value next = Value::makeDictionary();
        current.set(Value(parts[i]), next);
        current = next;
    }
    current.set(Value(parts.back()), value);
    return result;
}

void TAGDataLayer::savePersistentlyIfNeeded(const Value& update) {
    // Read from the nested form {tm: {lifetime: ...}}, which is also what pushValue makes of the
    // key "tm.lifetime".
    Value lifetime = update.isDictionary() ? update.get(Value("tm")) : Value();
    lifetime = lifetime.isDictionary() ? lifetime.get(Value("lifetime")) : Value();
    if (lifetime.isNil()) return;
    auto milliseconds = parseLifetime(lifetime.description());
    if (!milliseconds) return;
    store_->saveKeyValues(flattenMap(update), *milliseconds);
}

std::optional<uint64_t> TAGDataLayer::parseLifetime(std::string_view text) {
    // ^(\d+)\s*([smhd]?)$
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view digits = text.substr(0, i);
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    char unit = 0;
    // At most one lower-case unit is taken, so "2H" and "1.5h" leave text over and are refused
    // below, while "5 m" passes.
    if (i < text.size() && std::string_view("smhd").find(text[i]) != std::string_view::npos) unit = text[i++];
    if (digits.empty() || i != text.size()) {
        TAGLog::info("unknown lifetime: " + std::string(text));
        return std::nullopt;
    }
    Value number = TAGTypes::numberWithString(digits);
    // Digits alone do not ensure this: the conversion must also yield an integer.
    if (!number.isInteger()) {
        TAGLog::warning("illegal number in lifetime value: " + std::string(text));
        return std::nullopt;
    }
    int64_t n = number.integerValue();
    // No sign gets past the digit scan, so it is a zero such as "0s" that is refused here; saving
    // is then skipped.
    if (n <= 0) {
        TAGLog::warning("non-positive lifetime: " + std::string(text));
        return std::nullopt;
    }
    // Without a unit the number is in milliseconds: "90" gives 90 and "2h" gives 2 * 3600000 =
    // 7200000.
    uint64_t multiplier = unit == 's' ? 1000 : unit == 'm' ? 60000 : unit == 'h' ? 3600000 : unit == 'd' ? 86400000 : 1;
    return saturatingProduct(static_cast<uint64_t>(n), multiplier);
}

std::vector<TAGKeyValue> TAGDataLayer::flattenMap(const Value& update) {
    std::vector<TAGKeyValue> pairs;
    // An update that is not a dictionary gives an empty list.
    if (update.isDictionary()) flattenHelper(update, "", pairs);
    return pairs;
}
