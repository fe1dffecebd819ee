/*
 * Turns screen appearances and disappearances into pushes on a data layer. Both entry points go
 * through pushIfEnabled(), which tests their bit of the mask, takes the current layer and pushes
 * the dictionary built by the adapter. Mask and layer are shared by the whole process and start as
 * 0 and null, so nothing is pushed until both have been set.
 */
#include "TagManager/Container/TAGAutoEventTracking.h"
#include "platform/foundation/Mutex.h"

#include "TagManager/DataLayer/TAGDataLayer.h"

#include <atomic>
#include <mutex>

using platform::Value;

namespace {
std::atomic<uint32_t> gEventMask{0};
platform::Mutex gDataLayerLock;
std::shared_ptr<TAGDataLayer> gDataLayer WT_GUARDED_BY(gDataLayerLock);

void pushIfEnabled(uint32_t bit, const TAGScreenInfo& screen, const char* event) {
    // With mask 2, an appearance (bit 1) gives 2 & 1 = 0 and stops here, while a disappearance
    // goes on; mask 3 lets both through.
    if ((gEventMask.load() & bit) == 0) return;
    // dataLayer() returns a copy and releases gDataLayerLock, so the push runs without that lock
    // and the layer stays alive even if it is replaced meanwhile.
    if (auto dataLayer = TAGAutoEventTracking::dataLayer())
        dataLayer->push(TAGAutoEventDataLayerAdapter::dictionaryForScreen(screen, event));
}
} // namespace

void TAGAutoEventTracking::setEventMask(uint32_t mask) { gEventMask = mask; }
uint32_t TAGAutoEventTracking::eventMask() { return gEventMask; }

void TAGAutoEventTracking::setDataLayer(std::shared_ptr<TAGDataLayer> dataLayer) {
    platform::MutexLock guard(gDataLayerLock);
    gDataLayer = std::move(dataLayer);
}

std::shared_ptr<TAGDataLayer> TAGAutoEventTracking::dataLayer() {
    platform::MutexLock guard(gDataLayerLock);
    return gDataLayer;
}

void TAGAutoEventTracking::screenDidAppear(const TAGScreenInfo& screen) {
    pushIfEnabled(kAppearanceBit, screen, "tm.activity_started");
}

void TAGAutoEventTracking::screenDidDisappear(const TAGScreenInfo& screen) {
    pushIfEnabled(kDisappearanceBit, screen, "tm.activity_ended");
}

Value TAGAutoEventDataLayerAdapter::dictionaryForScreen(const TAGScreenInfo& screen, const std::string& event) {
    return Value::makeDictionary(
        {{Value("event"), Value(event)},
         {Value("tm"), Value::makeDictionary({{Value("activity_screen_name"), Value(screen.title)},
                                              {Value("activity_class_name"), Value(screen.className)}})}});
}
