/*
 * Builds a JSON picture of the view tree by walking it from the top. dumpWindows starts at the
 * application's windows and hands each to dumpView, which writes the view's own state and then
 * calls itself for the subviews. Small helpers find what depends on the view's class by
 * dynamic_cast, and return something empty when there is nothing to tell. Keys such as text,
 * images, gestures and subviews are then left out, so a reader must take a missing key as empty.
 */
#include "platform/ui/detail/ViewTreeDump.h"

#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

#include <nlohmann/json.hpp>

namespace platform::ui::detail {

using nlohmann::json;

namespace {
json rect(const Rect& r) { return json::array({r.minX(), r.minY(), r.width(), r.height()}); }

// A view of another class gives an empty string, as does one whose text is empty; dumpView treats
// both alike.
std::string textOf(const View& view) {
    if (auto* label = dynamic_cast<const Label*>(&view)) return label->text();
    if (auto* field = dynamic_cast<const TextField*>(&view)) return field->text();
    if (auto* button = dynamic_cast<const Button*>(&view)) return button->currentTitle();
    return {};
}

// Unset images are skipped, so a position does not tell which image it is: a button with only a
// foreground image gives a list of one, just as one with only a background does.
json images(const View& view) {
    json list = json::array();
    auto add = [&](const ImagePtr& image) {
        if (image) list.push_back(image->name());
    };
    if (auto* imageView = dynamic_cast<const ImageView*>(&view)) {
        add(imageView->image());
        add(imageView->highlightedImage());
    } else if (auto* button = dynamic_cast<const Button*>(&view)) {
        add(button->currentBackgroundImage());
        add(button->currentImage());
    }
    return list;
}

// The recognizers on a view, with what decides whether a touch makes their gesture.
json gestures(const View& view) {
    json list = json::array();
    for (const auto& recognizer : view.gestureRecognizers()) {
        json entry = {{"class", recognizer->className()}, {"enabled", recognizer->isEnabled()}};
        if (auto* tap = dynamic_cast<const TapGestureRecognizer*>(recognizer.get()))
            entry["taps"] = tap->numberOfTapsRequired;
        if (auto* swipe = dynamic_cast<const SwipeGestureRecognizer*>(recognizer.get())) {
            // The direction is a set of bits, so one recognizer may name several: Right and Left
            // together give ["right", "left"], in this table's order whatever order they were set
            // in.
            static constexpr std::pair<unsigned, const char*> kDirections[] = {
                {SwipeGestureRecognizer::Right, "right"}, {SwipeGestureRecognizer::Left, "left"},
                {SwipeGestureRecognizer::Up, "up"}, {SwipeGestureRecognizer::Down, "down"}};
            json directions = json::array();
            for (const auto& [bit, name] : kDirections)
                if (swipe->direction & bit) directions.push_back(name);
            entry["directions"] = directions;
        }
        if (auto* press = dynamic_cast<const LongPressGestureRecognizer*>(recognizer.get()))
            entry["minimumPressDuration"] = press->minimumPressDuration;
        list.push_back(entry);
    }
    return list;
}
} // namespace

// Hidden views are dumped too, with their subviews; the "hidden" key is the view's own flag and
// says nothing of its ancestors.
json dumpView(const View& view) {
    json node = {{"class", view.className()}, {"frame", rect(view.frame())}, {"hidden", view.isHidden()},
                 {"alpha", view.alpha()}, {"userInteraction", view.isUserInteractionEnabled()}};
    if (!view.accessibilityIdentifier().empty()) node["id"] = view.accessibilityIdentifier();
    if (const std::string text = textOf(view); !text.empty()) node["text"] = text;
    if (auto list = images(view); !list.empty()) node["images"] = list;
    if (auto list = gestures(view); !list.empty()) node["gestures"] = list;
    // Written for controls alone, whatever the values, so a node without "enabled" is not a
    // control.
    if (auto* control = dynamic_cast<const Control*>(&view)) {
        node["enabled"] = control->isEnabled();
        node["highlighted"] = control->isHighlighted();
        node["selected"] = control->isSelected();
    }
    json animations = json::array();
    for (const auto& running : view.layer().runningAnimations()) {
        json entry = {{"key", running.key}, {"kind", running.animation->kind()}};
        if (auto* property = dynamic_cast<const PropertyAnimation*>(running.animation.get()))
            entry["keyPath"] = property->keyPath();
        animations.push_back(entry);
    }
    if (!animations.empty()) node["animations"] = animations;
    json subviews = json::array();
    for (const auto& subview : view.subviews()) subviews.push_back(dumpView(*subview));
    if (!subviews.empty()) node["subviews"] = subviews;
    return node;
}

json dumpWindows() {
    json windows = json::array();
    for (const auto& window : Application::shared().windows()) {
        // A window is a view, so its node is a view's node with two more keys.
        json node = dumpView(*window);
        node["level"] = window->windowLevel();
        node["key"] = window->isKeyWindow();
        windows.push_back(node);
    }
    // Indexed by the state's numeric value: the names must keep the order of the enumerators, with
    // one for each.
    static constexpr const char* states[] = {"active", "inactive", "background"};
    return {{"state", states[static_cast<int>(Application::shared().state())]}, {"windows", windows}};
}

} // namespace platform::ui::detail
