#pragma once
// Automatic screen events: when the event mask asks for it and a data layer
// is set, every screen appearance pushes "tm.activity_started" and every
// disappearance "tm.activity_ended", with the screen's title and class name.
// The view-controller layer calls screenDidAppear()/screenDidDisappear()
// from its appearance hook, once per appearance, after the controller's own
// handling has run.

#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <string>

class TAGDataLayer;

// The screen an event is about.
struct TAGScreenInfo {
    std::string title;     // empty when the screen has none
    std::string className; // the view controller's class name
};

class TAGAutoEventTracking {
public:
    TAGAutoEventTracking() = delete;

    static constexpr uint32_t kAppearanceBit = 1;
    static constexpr uint32_t kDisappearanceBit = 2;

    static void setEventMask(uint32_t mask);
    static uint32_t eventMask();
    static void setDataLayer(std::shared_ptr<TAGDataLayer> dataLayer);
    static std::shared_ptr<TAGDataLayer> dataLayer();

    static void screenDidAppear(const TAGScreenInfo& screen);
    static void screenDidDisappear(const TAGScreenInfo& screen);
};

class TAGAutoEventDataLayerAdapter {
public:
    TAGAutoEventDataLayerAdapter() = delete;

    // {event: <event>, tm: {activity_screen_name: <title>, activity_class_name: <class>}}
    static platform::Value dictionaryForScreen(const TAGScreenInfo& screen, const std::string& event);
};
